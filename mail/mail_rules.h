#pragma once
// The pure rules of the mail work: when a check may run, what a start notice says, and whether
// a fetched message is answered or forwarded (no mail loops, no storms).

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/schedule.h"
#include "mail/mail_reader.h"
#include "mail/mail_settings.h"

namespace zel {

// History texts.
inline constexpr std::string_view kRirekiForwardSent = "転送メールを送信";
inline constexpr std::string_view kRirekiSentPending = "送信を実施：";
inline constexpr std::string_view kRirekiDiscard = "破棄:";
inline constexpr std::string_view kRirekiNoAutoReply = "自動送信メールには返信しません";
inline constexpr std::string_view kRirekiNoForward = "転送しません：";
inline constexpr std::string_view kRirekiNoForwardAddress = "転送先が無いので転送しません。";
inline constexpr std::string_view kRirekiReplyLimit = "送信数が上限のため返信しません";

// True when no reservation starts or ends within `minutes` of sched.NowDT.
bool MailQuietAhead(const Schedule& sched, int minutes);

struct Mail {
  std::string to, subject, body;
  std::string inReplyTo;
  std::string autoSubmitted = "auto-generated";
  bool operator==(const Mail&) const = default;
};

// "%ch$": below 100 and 200..899 plain, 100..199 "BS" + n-100, 900.. "L" + n-900.
std::string ChannelText(int ch);
// The start notice that `comment` asks for, with the placeholders of reservation (sys, pgm)
// filled; nullopt when the comment asks for none.
std::optional<Mail> BuildStartNotice(const Schedule& sched, int sys, int pgm,
                                     const std::string& comment);
// The same for reservation `g` of `sys`.
std::optional<Mail> BuildStartNotice(const Schedule& sched, int sys, const Pgm& g,
                                     const std::string& comment);
// The notice to the start notice's address that `g` passed `times` occurrences unstarted for
// reason `why`: the subject marked "【未実行】", the reason before the notice's own body.
std::optional<Mail> BuildMissedNotice(const Schedule& sched, int sys, const Pgm& g, int times,
                                      const std::string& why);

// Replies to one address within an hour, at most kReplyLimit.
inline constexpr int kReplyLimit = 10;
class ReplyLimiter {
 public:
  // Counts a reply to `address` at `now` unless the limit is reached; false then.
  bool Take(const std::string& address, DTNum now);

 private:
  std::map<std::string, std::deque<DTNum>> sent_;
};

// What to do with one fetched message.
struct MailDecision {
  bool request = false;        // the subject is the reservation password: register it
  std::optional<Mail> answer;  // the reply or forward to send
  std::string sentText;        // history text when it has gone
  std::string history;         // history text when nothing is sent
};

// `replyBody` is the reply text of the registration (requests only); `now` the time of the
// decision. Applies the loop and storm rules.
MailDecision DecideMail(const ReadMessage& m, const MailSettings& s, bool isRequest,
                        const std::string& replyBody, DTNum now, ReplyLimiter& limiter);
// The subject compared with the reservation password (blanks around it removed; an empty
// password never matches).
bool IsRequest(const ReadMessage& m, const MailSettings& s);
// "2024/03/15 19:00:05".
std::string MailDateTime(DTNum now);

}  // namespace zel
