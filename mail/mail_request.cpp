/*
 * Turns the text of a reservation mail into an entry of the Schedule and into the reply for the
 * sender. CheckMailRequest finds the header, splits off eight lines, checks them in a fixed order
 * and stops at the first fault with a refusal that quotes the request. Only when all checks and
 * the optional overlap search have passed does it write slot 1 of the system. ParseMailRequest
 * wraps it with a copy of the schedule and the save, putting the copy back if the save fails. The
 * schedule's NowDT must be current beforehand, since "0000" as the date is taken from it.
 */
#include "mail/mail_request.h"

#include <array>
#include <cstdio>
#include <optional>
#include <vector>

#include "core/data_files.h"
#include "core/list_lines.h"
#include "core/overlap.h"
#include "core/text.h"
#include "core/time_calc.h"

namespace zel {
namespace {

constexpr std::string_view kCrLf = "\r\n";

// An empty text gives 0, and a text with any other character gives 1000000, the same as a number
// that is too large.
int Number(std::string_view digits) {
  // Digit strings only; long ones are capped so that every range check still fails them.
  long v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 1000000;
    v = v * 10 + (c - '0');
    // Tested after each digit, so `v` is at most 1000000 before the next multiplication and cannot
    // overflow.
    if (v > 1000000) return 1000000;
  }
  return static_cast<int>(v);
}

// 93005 gives 9, 930 % 100 = 30 and 5: "09:30:05".
std::string Hms(int hhmmss) {
  char b[16];
  std::snprintf(b, sizeof b, "%02d:%02d:%02d", hhmmss / 10000, hhmmss / 100 % 100, hhmmss % 100);
  return b;
}

// Brings 3 to 6 digits to hhmmss: "930" and "0930" become "093000", "93005" becomes "093005". The
// caller has checked the length; other lengths come back unchanged.
std::string NormaliseTime(const std::string& t) {
  switch (t.size()) {
    case 3: return "0" + t + "00";
    case 4: return t + "00";
    case 5: return "0" + t;
    default: return t;
  }
}

// A "1" in place k (1..7, Sunday first) sets weekday k; nothing else sets a flag.
std::array<int16_t, 8> MaskFlags(std::string_view mask) {
  // Index 0 stays unused. "1000001" sets w[1] and w[7]; a shorter mask leaves the remaining days
  // at 0, and places after the seventh are ignored.
  std::array<int16_t, 8> w{};
  for (size_t k = 0; k < 7 && k < mask.size(); ++k) w[k + 1] = mask[k] == '1';
  return w;
}

// `written` is repeated as given, so a sender's "05" is answered with "Repeat=05".
std::string CountText(bool endless, std::string_view written) {
  return "Repeat=" + (endless ? std::string("EL") : std::string(written));
}

// Describes one reservation that is in the way. The block opens with an empty line, which
// separates it from the request or from the block before it; the comment line is left out when
// there is no comment.
std::string ConflictBlock(const Schedule& sched, const OverlapHit& hit) {
  const Pgm& g = sched.at(hit.sys, hit.pgm);
  const DateNum d = DatePart(g.PgmStart);
  char date[32];
  std::snprintf(date, sizeof date, "%04d/%02d/%02d", d / 10000, d / 100 % 100, d % 100);
  std::string b(kCrLf);
  b += std::to_string(hit.sys) + ":" + sched.SystemName[hit.sys] + "\r\n";
  b += std::string(date) + "\r\n";
  b += WeekMarks(g.PgmWeek) + "\r\n";
  b += Hms(TimePart(g.PgmStart)) + "-" + Hms(TimePart(g.PgmEnd)) + "\r\n";
  if (hit.kind == OverlapKind::Widened) b += "F/O\r\n";
  b += CountText(g.PgmCount == kCountEndless, std::to_string(g.PgmCount)) + "\r\n";
  if (!g.PgmComment.empty()) b += g.PgmComment + "\r\n";
  return b;
}

// The request as X of the overlap walk: its first occurrence from `date` on.
std::optional<OverlapRun> RequestRun(const Schedule& sched, int sys, DateNum date, int ts, int te,
                                     int count, const std::array<int16_t, 8>& week) {
  // Seven days in a row cover every weekday once, so nullopt means that the mask sets no day at
  // all; the caller then skips the overlap search.
  for (int k = 0; k < 7; ++k) {
    const DateNum d = AddDays(date, k);
    if (week[WeekdayOf(d)] != 1) continue;
    OverlapRun x;
    x.start = MakeDT(d, ts);
    // An end not later than the start belongs to the next day: 23:00 to 01:00 lasts two hours, and
    // equal times last a full day.
    x.end = MakeDT(te > ts ? d : AddDays(d, 1), te);
    x.count = count;
    x.week = week;
    x.fryingSec = sched.FryingSec[sys];
    x.overRunSec = sched.OverRunSec[sys];
    x.fryStart = SubSeconds(x.start, x.fryingSec);
    x.overEnd = AddSeconds(x.end, x.overRunSec);
    return x;
  }
  return std::nullopt;
}

// `text` without control characters (C0 but CR and LF, DEL, C1 in UTF-8): a mail's =00 or ESC
// must not reach the reservation files or the screen.
std::string WithoutControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\r' && c != '\n') || c == 0x7F) continue;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8. Both bytes must go, or a stray half would
    // leave invalid text; C2 A0 and above are kept.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

}  // namespace

bool IsDigits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool IsValidMonthDay(const Schedule& sched, std::string_view mmdd) {
  if (mmdd.size() != 4 || !IsDigits(mmdd)) return false;
  const int m = Number(mmdd.substr(0, 2)), d = Number(mmdd.substr(2, 2));
  if (m < 1 || m > 12 || d < 1) return false;
  // The year decides whether "0229" exists. The month's range is checked first, so YearForDate is
  // asked only about months 1 to 12.
  return IsValidDate(YearForDate(sched, m, d), m, d);
}

bool IsValidTime(std::string_view t) {
  if (t.size() != 6 || !IsDigits(t)) return false;
  return Number(t.substr(0, 2)) <= 23 && Number(t.substr(2, 2)) <= 59 &&
         Number(t.substr(4, 2)) <= 59;
}

// `mmdd` must already have passed IsValidMonthDay, as nothing is checked here. WeekdayOf counts
// from 1 for Sunday, so a Sunday sets mask[0].
std::string WeekdayMask(const Schedule& sched, std::string_view mmdd) {
  const int m = Number(mmdd.substr(0, 2)), d = Number(mmdd.substr(2, 2));
  const int wd = WeekdayOf(YearForDate(sched, m, d) * 10000 + m * 100 + d);
  std::string mask(7, '0');
  mask[wd - 1] = '1';
  return mask;
}

std::string MailRefusal(std::string_view reason, std::string_view body) {
  return std::string(kMailNg) + "\r\n" + std::string(reason) + "\r\n" + std::string(body);
}

MailRequestResult ParseMailRequest(Schedule& sched, const std::filesystem::path& dir,
                                   PgmSaver& saver, std::string_view body) {
  // Copied before the check because a successful one has already changed `sched`; a failed save
  // then restores the whole schedule, not just the one slot.
  const Schedule before = sched;
  MailRequestResult res = CheckMailRequest(sched, body);
  if (!res.registered) return res;
  // Undone only if the save failed and was not committed. When `committed` is set in spite of an
  // error, the registration stands, so that memory is not rolled back behind the files.
  if (const SetResult r = saver.Save(dir, sched); !r && !r.committed) {
    sched = before;
    res.reply = MailRefusal(kMailSaveFailed, body);
    res.registered = false;
    res.saved = false;
  }
  return res;
}

MailRequestResult CheckMailRequest(Schedule& sched, std::string_view body) {
  MailRequestResult res;
  // `res` is returned with `registered` still false; the reply carries the reason and the body as
  // received.
  auto refuse = [&](std::string_view reason) {
    res.reply = MailRefusal(reason, body);
    return res;
  };

  // 1. The header: the first "9999" or "9990" directly followed by CRLF.
  const size_t h1 = body.find("9999\r\n"), h0 = body.find("9990\r\n");
  // npos is the largest value, so min gives the earlier header, or the only one; it is npos only
  // when both are missing.
  const size_t h = std::min(h1, h0);
  if (h == std::string_view::npos) return refuse("ヘッダが無い");
  const bool checkOverlap = h == h1;

  // 2. Lines 1..7 must end with CRLF; line 8 may end the body. An empty system, start time,
  // end time or count line is missing; a line of blanks is read as an empty value.
  static const char* kMissing[] = {"システムの指定が無い", "開始日の指定が無い",
                                   "曜日の指定が無い",     "開始時間の指定が無い",
                                   "終了時間の指定が無い", "コメントの指定が無い",
                                   "チャンネルの指定が無い", "動作回数の指定が無い"};
  std::array<std::string, 9> raw;
  // Skips the four digits and the CRLF.
  size_t pos = h + 6;
  for (int k = 1; k <= 8; ++k) {
    size_t e = body.find(kCrLf, pos);
    if (e == std::string_view::npos) {
      if (k < 8) return refuse(kMissing[k - 1]);
      e = body.size();
    }
    raw[k] = std::string(body.substr(pos, e - pos));
    pos = std::min(body.size(), e + 2);
    if (raw[k].empty() && (k == 1 || k == 4 || k == 5)) return refuse(kMissing[k - 1]);
    if (k == 8 && TrimBlanks(raw[k]).empty()) return refuse(kMissing[k - 1]);
  }
  std::array<std::string, 9> line;
  for (int k = 1; k <= 8; ++k) line[k] = TrimBlanks(raw[k]);

  // 3.1 System.
  const std::string& sysText = line[1];
  // A line of blanks has been trimmed to "", which counts as digits and gives 0, so it selects
  // system 0.
  const int sys = Number(sysText);
  if (!IsDigits(sysText) || sys > sched.SysMax)
    return refuse("システムの指定が半角数字ではないか、範囲外");

  // 3.2 Start date: zeros on the left, the last four digits, "0000" today.
  std::string date = line[2];
  if (!IsDigits(date))
    return refuse("開始日の指定に半角数字以外の文字が含まれているか、存在しない日付");
  // "105" becomes "0105", and "20250105" keeps its last four digits, "0105".
  if (date.size() < 4) date.insert(0, 4 - date.size(), '0');
  date = date.substr(date.size() - 4);
  if (date == "0000") {
    char b[8];
    std::snprintf(b, sizeof b, "%04d", DatePart(sched.NowDT) % 10000);
    date = b;
  }
  if (!IsValidMonthDay(sched, date))
    return refuse("開始日の指定に半角数字以外の文字が含まれているか、存在しない日付");

  // 3.3 Weekdays: an empty line, "0" or "0000000" mean the start date's weekday.
  std::string mask = raw[3].empty() ? "0" : line[3];
  if (mask == "0" || mask == "0000000") mask = WeekdayMask(sched, date);
  if (!IsDigits(mask)) return refuse("曜日の指定に半角数字以外の文字が含まれている");

  // 3.4, 3.5 Times.
  std::string st = line[4], et = line[5];
  // The order matters: NormaliseTime relies on the length, and the range test relies on its six
  // digits.
  if (!IsDigits(st)) return refuse("開始時間の指定に半角数字以外の文字が含まれている");
  if (st.size() < 3 || st.size() > 6) return refuse("開始時間指定の文字数が不正");
  st = NormaliseTime(st);
  if (!IsValidTime(st)) return refuse("開始時間指定の数値が不正");
  if (!IsDigits(et)) return refuse("終了時間の指定に半角数字以外の文字が含まれている");
  if (et.size() < 3 || et.size() > 6) return refuse("終了時間指定の文字数が不正");
  et = NormaliseTime(et);
  if (!IsValidTime(et)) return refuse("終了時間指定の数値が不正");

  // 3.6 Comment, 3.7 channel, 3.8 count.
  std::string comment = TrimBlanks(WithoutControls(raw[6]));
  CutToBytes(comment, 18);
  std::string ch = line[7];
  if (!IsDigits(ch) || ch.size() > 3)
    return refuse("チャンネル指定に半角数字以外の文字が含まれているか３桁超");
  // "27" becomes "027", and an empty channel, which passes the test above, becomes "000".
  ch.insert(0, 3 - ch.size(), '0');
  const std::string& countText = line[8];
  const int count = Number(countText);
  if (!IsDigits(countText) || count < 1 || count > kCountEndless)
    return refuse("動作回数の指定に半角数字以外の文字が含まれているか指定回数が不正");

  if (sched.IsUnreadable(sys)) return refuse("指定のシステムの予約ファイルを読み込めません");
  // 3.9 Room: the last slot free (a deleted one still waiting for its end macro keeps it).
  const Pgm& last = sched.at(sys, sched.PgmMax);
  if (last.PgmCount != 0 || last.PgmRunning == 1) return refuse("指定のシステムは予約が満杯");

  // 4. The year.
  const int mm = Number(date.substr(0, 2)), dd = Number(date.substr(2, 2));
  const DateNum start = YearForDate(sched, mm, dd) * 10000 + mm * 100 + dd;
  // Plain integers in hhmmss form: "093000" is 93000.
  const int ts = Number(st), te = Number(et);
  const std::array<int16_t, 8> week = MaskFlags(mask);

  // 5. Overlaps (header "9999" only).
  if (checkOverlap) {
    if (auto x = RequestRun(sched, sys, start, ts, te, count, week)) {
      const std::vector<OverlapHit> hits = FindOverlaps(sched, sys, *x, 0);
      if (!hits.empty()) {
        // Lists every conflict, not just the first, after the request itself; nothing has been
        // registered yet.
        res.reply = std::string(kMailNg) + "\r\n予約重複\r\n" + std::string(body) + "\r\n";
        for (const OverlapHit& hit : hits) res.reply += ConflictBlock(sched, hit);
        return res;
      }
    }
  }

  // 6. Register as the new-reservation form does, in slot 1 of the requested system.
  sched.OpenSlotOne(sys);
  Pgm& g = sched.at(sys, 1);
  g = Pgm{};
  g.PgmWeek = week;
  g.PgmCount = static_cast<int16_t>(count);
  g.PgmStart = MakeDT(start, ts);
  // The end first gets the start's date, even for 23:00 to 01:00, so FixEndDate has to run before
  // the window is calculated.
  g.PgmEnd = MakeDT(start, te);
  FixEndDate(g);
  g.PgmCh = static_cast<int16_t>(Number(ch));
  g.PgmComment = comment;
  CalcWindow(sched, sys, 1);
  RollForwardSlot(sched, sys, 1);
  AlignWeekday(sched, sys, 1);
  // Calculated again so that the window fits the dates left by the roll forward and the weekday
  // alignment.
  CalcWindow(sched, sys, 1);
  sched.CompactSlots();
  res.registered = true;
  res.sys = sys;

  // 7. The answer.
  res.reply = std::string(kMailOk) + "\r\n\r\n" + sysText + ":" + sched.SystemName[sys] + "\r\n" +
              date.substr(0, 2) + "/" + date.substr(2, 2) + "\r\n" + WeekMarks(week) + "\r\n" +
              Hms(ts) + "-" + Hms(te) + "\r\n" + "Ch=" + ch + "\r\n" +
              CountText(countText == "100", countText) + "\r\n" + comment;
  return res;
}

}  // namespace zel
