/*
 * Turns reservations and fetched messages into mail decisions, without touching the network or
 * files. A notice is built from a reservation's comment: its first line is the subject, its second
 * the address, the rest the body; the missed-start notice wraps one built that way. For a fetched
 * message the caller first asks whether it is a request, then passes that answer and the
 * registration's reply text to the decision, which yields either a mail to send or a history text.
 * The only state kept between calls is the reply limiter's lists of send times.
 */
#include "mail/mail_rules.h"

#include <cctype>
#include <cstdio>

#include "core/text.h"
#include "core/time_calc.h"

namespace zel {
namespace {

// The cast to unsigned char is needed because tolower is undefined for negative values, which
// bytes outside ASCII can be.
std::string Lower(std::string_view s) {
  std::string o(s);
  for (char& c : o) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return o;
}

std::string Ymd(DateNum d) {
  char b[16];
  std::snprintf(b, sizeof b, "%08d", d);
  return b;
}

// Drops the seconds from the HHMMSS number: 19:05:30 is 190530, and divided by 100 gives "1905".
std::string Hm(DTNum t) {
  char b[8];
  std::snprintf(b, sizeof b, "%04d", TimePart(t) / 100);
  return b;
}

// A missing header and the value "no" both count as written by a person; any other value counts as
// automatic.
bool FromAutomaton(const ReadMessage& m) {
  const std::string as = Lower(TrimBlanks(m.autoSubmitted));
  return !as.empty() && as != "no";
}

}  // namespace

bool MailQuietAhead(const Schedule& sched, int minutes) {
  const DTNum t = AddMinutes(sched.NowDT, minutes);
  for (int s = 0; s <= sched.SysMax; ++s)
    for (int p = 1; p <= sched.PgmMax; ++p) {
      const Pgm& g = sched.at(s, p);
      // There is no lower bound: a start time already past also gives false while PgmCount is
      // above 0 and nothing runs among s.
      if (g.PgmCount > 0 && g.PgmFryStart < t && !sched.AnyRunningAmong(s)) return false;
      if (g.PgmRunning == 1 && g.PgmOverEnd < t) return false;
    }
  return true;
}

std::string ChannelText(int ch) {
  if (ch >= 100 && ch <= 199) return "BS" + std::to_string(ch - 100);
  if (ch >= 900) return "L" + std::to_string(ch - 900);
  return std::to_string(ch);
}

std::optional<Mail> BuildStartNotice(const Schedule& sched, int sys, int pgm,
                                     const std::string& comment) {
  return BuildStartNotice(sched, sys, sched.at(sys, pgm), comment);
}

std::optional<Mail> BuildMissedNotice(const Schedule& sched, int sys, const Pgm& g, int times,
                                      const std::string& why) {
  // Address and placeholders come from the start notice, so a comment without a mailto line gives
  // no missed notice either.
  std::optional<Mail> m = BuildStartNotice(sched, sys, g, g.PgmComment);
  if (!m) return m;
  m->subject = "【未実行】" + m->subject;
  m->body = "次の予約は開始されませんでした（" + why + "・" + std::to_string(times) +
            "回分）。\r\n" + sched.SystemName[sys] + " " + Ymd(DatePart(g.PgmStart)) + " " +
            Hm(g.PgmStart) + "-" + Hm(g.PgmEnd) + "\r\n\r\n" + m->body;
  return m;
}

std::optional<Mail> BuildStartNotice(const Schedule& sched, int sys, const Pgm& g,
                                     const std::string& comment) {
  const DateNum day = DatePart(g.PgmFryStart);
  // Placeholders are filled before the lines are split, so they work in the subject and address
  // lines too.
  std::string t = comment;
  t = ReplaceAll(t, "%today$", Ymd(day));
  t = ReplaceAll(t, "%tomorrow$", Ymd(AddDays(day, 1)));
  t = ReplaceAll(t, "%nextweek$", Ymd(AddDays(day, 7)));
  t = ReplaceAll(t, "%start$", Hm(g.PgmFryStart));
  t = ReplaceAll(t, "%end$", Hm(g.PgmOverEnd));
  t = ReplaceAll(t, "%system$", sched.SystemName[sys]);
  t = ReplaceAll(t, "%ch$", ChannelText(g.PgmCh));
  const size_t e1 = t.find("\r\n");
  if (t.empty() || e1 == std::string::npos) return std::nullopt;
  const std::string line1 = t.substr(0, e1);
  if (e1 + 2 >= t.size()) return std::nullopt;
  const size_t e2 = t.find("\r\n", e1 + 2);
  const std::string line2 =
      TrimBlanks(t.substr(e1 + 2, e2 == std::string::npos ? std::string::npos : e2 - e1 - 2));
  if (line2.rfind("mailto:", 0) != 0) return std::nullopt;
  Mail m;
  m.to = line2.substr(7);
  m.subject = line1;
  m.body = e2 == std::string::npos ? std::string() : t.substr(e2 + 2);
  // %title$ comes last because it needs the finished subject line; it is filled in the body only.
  m.body = ReplaceAll(m.body, "%title$", line1);
  return m;
}

// A sliding window for each address, upper and lower case alike. Ten replies sent one a minute
// from 19:00:00 block an eleventh at 19:30; at 20:00:00 the first is exactly an hour old, drops
// out and frees one place. A refused reply is not counted.
bool ReplyLimiter::Take(const std::string& address, DTNum now) {
  std::deque<DTNum>& q = sent_[Lower(address)];
  const DTNum hourAgo = SubSeconds(now, 3600);
  while (!q.empty() && q.front() <= hourAgo) q.pop_front();
  if (static_cast<int>(q.size()) >= kReplyLimit) return false;
  q.push_back(now);
  return true;
}

bool IsRequest(const ReadMessage& m, const MailSettings& s) {
  return !s.ReservPass.empty() && TrimBlanks(m.subject) == s.ReservPass;
}

std::string MailDateTime(DTNum now) {
  const DateNum d = DatePart(now);
  const int t = TimePart(now);
  char b[32];
  std::snprintf(b, sizeof b, "%04d/%02d/%02d %02d:%02d:%02d", d / 10000, d / 100 % 100, d % 100,
                t / 10000, t / 100 % 100, t % 100);
  return b;
}

MailDecision DecideMail(const ReadMessage& m, const MailSettings& s, bool isRequest,
                        const std::string& replyBody, DTNum now, ReplyLimiter& limiter) {
  MailDecision d;
  d.request = isRequest;
  const std::string self = Lower(TrimBlanks(s.MailAddress));
  if (isRequest) {
    const std::string to = m.ReplyAddress();
    const bool loop = FromAutomaton(m) ||
                      [&] {
                        const std::string p = Lower(TrimBlanks(m.precedence));
                        return p == "bulk" || p == "list" || p == "junk";
                      }() ||
                      !m.listId.empty() || (m.returnPath && m.returnPath->empty()) ||
                      to.empty() || Lower(to) == self;
    if (loop) {
      d.history = kRirekiNoAutoReply;
      return d;
    }
    // Asked last, so that a message already refused as a loop uses up no place in the hour's
    // limit.
    if (!limiter.Take(to, now)) {
      d.history = kRirekiReplyLimit;
      return d;
    }
    Mail a;
    a.to = to;
    a.subject = replyBody.rfind("NG", 0) == 0 ? "予約失敗" : "予約受理";
    a.body = MailDateTime(now) + "\r\n" + replyBody;
    a.inReplyTo = m.messageId;
    a.autoSubmitted = "auto-replied";
    d.sentText = a.subject + "通知を送信";
    d.answer = a;
    return d;
  }
  const std::string fw = TrimBlanks(s.ForwardAddress);
  if (fw.empty()) {
    d.history = kRirekiNoForwardAddress;
    return d;
  }
  const bool ownComingBack = FromAutomaton(m) && Lower(m.fromAddr) == self;
  if (Lower(fw) == self || (m.returnPath && m.returnPath->empty()) ||
      Lower(m.fromAddr) == Lower(fw) || ownComingBack) {
    d.history = std::string(kRirekiNoForward) + m.subject;
    return d;
  }
  Mail f;
  f.to = fw;
  f.subject = "Fw: " + m.subject;
  f.body = "from: " + m.from + "\r\n" + (m.hasReplyTo ? "reply-to: " + m.replyTo : "reply-to:") +
           "\r\ndate: " + m.date + "\r\n" + m.body;
  f.inReplyTo = m.messageId;
  d.sentText = kRirekiForwardSent;
  d.answer = f;
  return d;
}

}  // namespace zel
