#pragma once
// A reservation request by mail: the subject is the reservation password, the body holds a header
// line "9999" (check overlaps) or "9990" (do not) and eight lines: system, start date MMDD,
// weekday mask, start time, end time, comment, channel, count. ParseMailRequest checks every
// field, registers the reservation and returns the text that answers the sender.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/schedule.h"

namespace zel {

class PgmSaver;

inline constexpr std::string_view kMailOk = "予約完了";
inline constexpr std::string_view kMailNg = "NG";

// Every character a half-width digit (an empty text counts as digits).
bool IsDigits(std::string_view s);
// MMDD names a day of the year YearForDate gives for it.
bool IsValidMonthDay(const Schedule& sched, std::string_view mmdd);
// hhmmss with hours <= 23, minutes and seconds <= 59.
bool IsValidTime(std::string_view hhmmss);
// "1000000" (Sunday) .. "0000001" (Saturday) for the weekday of MMDD in the year YearForDate gives.
std::string WeekdayMask(const Schedule& sched, std::string_view mmdd);

struct MailRequestResult {
  std::string reply;    // begins with "NG" when refused, else with "予約完了"
  bool registered = false;
  int sys = -1;         // the system written to, when registered
  bool saved = true;    // false: registered in memory, but the files could not be written
};

// The reason of a refusal whose registration could not be saved.
inline constexpr std::string_view kMailSaveFailed = "予約を保存できなかった";

// Checks the request in `body` (UTF-8, lines ended by CRLF) and registers it in `sched` only; the
// caller saves the reservation files. Today is the date of sched.NowDT (refresh it first). A
// refusal leaves `sched` untouched.
MailRequestResult CheckMailRequest(Schedule& sched, std::string_view body);
// The refusal of `body` for `reason`: "NG", the reason, the request as received.
std::string MailRefusal(std::string_view reason, std::string_view body);

// CheckMailRequest, then the reservation files written into `dir` by `saver`. A registration that
// cannot be saved is undone and refused with kMailSaveFailed (saved false).
MailRequestResult ParseMailRequest(Schedule& sched, const std::filesystem::path& dir,
                                   PgmSaver& saver, std::string_view body);

}  // namespace zel
