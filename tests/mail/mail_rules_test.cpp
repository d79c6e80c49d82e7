/*
 * Checks the decisions about outgoing mail without any network. BuildStartNotice turns a comment
 * with placeholders into a mail, MailQuietAhead tells whether the next minutes are free of starts
 * and ends, and DecideMail chooses between a reply, a forward and silence. The decision tests pass
 * one ReplyLimiter through successive calls, so earlier replies count towards the hourly limit of
 * later ones. Times are given as fixed numbers.
 */
#include "mail/mail_rules.h"

#include <gtest/gtest.h>

#include "support/reservations.h"

namespace zel {
namespace {

TEST(StartNotice, PlaceholdersAndLayout) {
  Schedule s;
  s.Resize(2, 3);
  s.SystemName[1] = "ＢＳ";
  // Moves the start shown in the notice five minutes ahead: 21:00 less 300 seconds gives "2055",
  // while the end stays at "2355".
  s.FryingSec[1] = 300;
  Pgm& g = test::AddReservation(s, 1, 1, 20241231, 210000, 235500, 1, "1111111", "");
  g.PgmCh = 105;
  CalcWindow(s, 1, 1);
  // The first line is the subject and the second must be a mailto: line, otherwise there is no
  // mail. In the body, %title$ stands for the subject after its own placeholders were filled in,
  // so it expands to "ＢＳ 2055".
  struct Case {
    std::string comment;
    std::optional<Mail> mail;
  } cases[] = {
      {"one line", std::nullopt},
      {"", std::nullopt},
      {"subject\r\n", std::nullopt},
      {"subject\r\nnot mail", std::nullopt},
      {"%system$ %start$\r\n  mailto:a@example.jp  \r\n%title$ %ch$ %end$\r\n%today$ %tomorrow$ "
       "%nextweek$",
       Mail{"a@example.jp", "ＢＳ 2055", "ＢＳ 2055 BS5 2355\r\n20241231 20250101 20250107", "", "auto-generated"}},
      {"s\r\nmailto:b@example.jp", Mail{"b@example.jp", "s", "", "", "auto-generated"}},
  };
  for (const Case& c : cases) EXPECT_EQ(BuildStartNotice(s, 1, 1, c.comment), c.mail) << c.comment;
  EXPECT_EQ(ChannelText(12), "12");
  EXPECT_EQ(ChannelText(901), "L1");
  EXPECT_EQ(ChannelText(250), "250");
}

TEST(MailQuiet, StartsAndEndsWithinTheMinutes) {
  Schedule s;
  s.Resize(3, 3);
  s.NowDT = 20240315190000;
  EXPECT_TRUE(MailQuietAhead(s, 2));
  test::AddReservation(s, 1, 1, 20240315, 190130, 200000, 1, "1111111", "");
  EXPECT_FALSE(MailQuietAhead(s, 2));
  // Two minutes from 19:00:00 reach 19:02:00 and include the start at 19:01:30; one minute stops
  // at 19:01:00, before it.
  EXPECT_TRUE(MailQuietAhead(s, 1));
  // A grouped system whose group runs something cannot start: quiet.
  s.SysGroup[1] = s.SysGroup[2] = 1;
  test::AddReservation(s, 2, 1, 20240315, 180000, 220000, 1, "1111111", "").PgmRunning = 1;
  EXPECT_TRUE(MailQuietAhead(s, 2));
  // ... unless the running one ends within the minutes.
  s.at(2, 1).PgmOverEnd = 20240315190100;
  EXPECT_FALSE(MailQuietAhead(s, 2));
}

// Leaves Return-Path, Auto-Submitted, Precedence and List-Id at their defaults, so no loop rule
// applies until a test sets one of them.
ReadMessage Msg(std::string subject, std::string from) {
  ReadMessage m;
  m.subject = std::move(subject);
  m.from = m.fromAddr = std::move(from);
  m.messageId = "<r1@example.jp>";
  m.body = "9999\r\n";
  return m;
}

TEST(MailDecision, RepliesForwardsAndTheLoopRules) {
  MailSettings s;
  s.ReservPass = "pw";
  s.MailAddress = "zel@example.jp";
  s.ForwardAddress = "fw@example.jp";
  ReplyLimiter lim;
  const DTNum now = 20240315190005;

  ReadMessage req = Msg("  pw ", "taro@example.jp");
  ASSERT_TRUE(IsRequest(req, s));
  MailDecision d = DecideMail(req, s, true, "予約完了\r\nx", now, lim);
  ASSERT_TRUE(d.answer);
  EXPECT_EQ(d.answer->to, "taro@example.jp");
  EXPECT_EQ(d.answer->subject, "予約受理");
  EXPECT_EQ(d.answer->body, "2024/03/15 19:00:05\r\n予約完了\r\nx");
  EXPECT_EQ(d.answer->inReplyTo, "<r1@example.jp>");
  EXPECT_EQ(d.answer->autoSubmitted, "auto-replied");
  EXPECT_EQ(d.sentText, "予約受理通知を送信");
  req.hasReplyTo = true;
  req.replyToAddr = "r@example.jp";
  // The request flag is true as before and only the reply text differs, so it is the "NG" at its
  // start that changes the subject to a failure. The answer now goes to the Reply-To address
  // instead of the sender.
  d = DecideMail(req, s, true, "NG\r\nx", now, lim);
  EXPECT_EQ(d.answer->to, "r@example.jp");
  EXPECT_EQ(d.answer->subject, "予約失敗");

  // Requests never answered, still registered (request stays true).
  struct Loop {
    const char* name;
    std::function<void(ReadMessage&)> set;
  } loops[] = {
      {"auto-replied", [](ReadMessage& m) { m.autoSubmitted = "auto-replied"; }},
      {"bulk", [](ReadMessage& m) { m.precedence = "Bulk"; }},
      {"list-id", [](ReadMessage& m) { m.listId = "<l>"; }},
      {"empty return-path", [](ReadMessage& m) { m.returnPath = ""; }},
      {"to ourselves", [](ReadMessage& m) { m.fromAddr = "ZEL@example.jp"; }},
  };
  for (const Loop& l : loops) {
    ReadMessage m = Msg("pw", "taro@example.jp");
    l.set(m);
    d = DecideMail(m, s, true, "予約完了", now, lim);
    EXPECT_TRUE(d.request) << l.name;
    EXPECT_FALSE(d.answer) << l.name;
    EXPECT_EQ(d.history, kRirekiNoAutoReply) << l.name;
  }
  // "no" is the Auto-Submitted value for mail written by a person, and a Return-Path with an
  // address is no delivery report, so neither may suppress the answer.
  ReadMessage no = Msg("pw", "taro@example.jp");
  no.autoSubmitted = "no";
  no.returnPath = "taro@example.jp";
  EXPECT_TRUE(DecideMail(no, s, true, "予約完了", now, lim).answer);

  // Forwards.
  ReadMessage other = Msg(" hello", "hanako@example.jp");
  EXPECT_FALSE(IsRequest(other, s));
  d = DecideMail(other, s, false, "", now, lim);
  ASSERT_TRUE(d.answer);
  EXPECT_EQ(d.answer->to, "fw@example.jp");
  // The subject is forwarded untrimmed: its leading blank follows the one after "Fw:", which gives
  // two.
  EXPECT_EQ(d.answer->subject, "Fw:  hello");
  EXPECT_EQ(d.answer->body, "from: hanako@example.jp\r\nreply-to:\r\ndate: \r\n9999\r\n");
  EXPECT_EQ(d.sentText, kRirekiForwardSent);
  struct NoFw {
    const char* name;
    std::function<void(ReadMessage&, MailSettings&)> set;
    std::string history;
  } noFw[] = {
      {"no forward address", [](ReadMessage&, MailSettings& t) { t.ForwardAddress = " "; },
       std::string(kRirekiNoForwardAddress)},
      {"forward to ourselves", [](ReadMessage&, MailSettings& t) { t.ForwardAddress = "zel@example.jp"; },
       "転送しません： hello"},
      {"delivery report", [](ReadMessage& m, MailSettings&) { m.returnPath = ""; }, "転送しません： hello"},
      {"from the forward address", [](ReadMessage& m, MailSettings&) { m.fromAddr = "FW@example.jp"; },
       "転送しません： hello"},
      {"our own coming back",
       [](ReadMessage& m, MailSettings&) {
         m.fromAddr = "zel@example.jp";
         m.autoSubmitted = "auto-generated";
       },
       "転送しません： hello"},
  };
  for (const NoFw& n : noFw) {
    // Each case changes fresh copies, so one reason for not forwarding cannot hide a missing check
    // in the next.
    ReadMessage m = other;
    MailSettings t = s;
    n.set(m, t);
    d = DecideMail(m, t, false, "", now, lim);
    EXPECT_FALSE(d.answer) << n.name;
    EXPECT_EQ(d.history, n.history) << n.name;
  }
  // An empty reservation password matches nothing.
  s.ReservPass = "";
  // Without this rule, any mail with an empty subject would count as a request while no password
  // is set.
  EXPECT_FALSE(IsRequest(Msg("", "a@example.jp"), s));
}

TEST(MailDecision, TenRepliesToOneAddressAnHour) {
  MailSettings s;
  s.ReservPass = "pw";
  ReplyLimiter lim;
  DTNum now = 20240315190000;
  int answered = 0;
  for (int i = 0; i < 12; ++i) {
    MailDecision d = DecideMail(Msg("pw", "a@example.jp"), s, true, "予約完了", now, lim);
    if (d.answer) ++answered;
    else EXPECT_EQ(d.history, kRirekiReplyLimit);
    // Twelve requests a minute apart run from 19:00 to 19:11. The first ten use up the limit and
    // the last two are refused.
    now = AddSeconds(now, 60);
  }
  EXPECT_EQ(answered, 10);
  EXPECT_TRUE(DecideMail(Msg("pw", "b@example.jp"), s, true, "", now, lim).answer);
  now = AddSeconds(20240315190000, 3600);  // the first reply is an hour old
  // At 20:00:00 the reply of 19:00:00 is exactly 3600 seconds old and no longer counts, which
  // leaves nine. The two refused requests must not count either, or the total would still be above
  // ten.
  EXPECT_TRUE(DecideMail(Msg("pw", "a@example.jp"), s, true, "", now, lim).answer);
}

}  // namespace
}  // namespace zel
