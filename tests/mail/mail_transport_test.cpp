// The transport against real servers on 127.0.0.1 (scripts/services).
#include "mail/mail_transport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <thread>

#include <unistd.h>

#include "mail/mail_reader.h"
#include "support/mail_services.h"

namespace zel {
namespace {

using test::MailServices;

// Gives each test a mailbox of its own, named after the test and the process, so messages left by
// one test cannot change the counts of another.
class Transport : public ::testing::Test {
 protected:
  void SetUp() override {
    ZEL_NEED_MAIL_SERVICES(svc);
    // Dovecot and the SMTP files know users in lower case.
    user = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char& c : user) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    user += std::to_string(::getpid());  // a rerun starts with an empty mailbox
  }
  MailLogin Pop(const std::string& server) { return {server, user, svc.Password()}; }
  MailServices svc;
  std::string user;
  MailBounds bounds;
};

TEST_F(Transport, Pop3StatUidlRetrieveDelete) {
  svc.Deliver(user, "From: a@example.jp\r\nSubject: one\r\n\r\nfirst\r\n.dot\r\n");
  svc.Deliver(user, "From: a@example.jp\r\nSubject: two\r\n\r\nsecond\r\n");
  {
    // The block ends this session before the next one opens. POP3 removes messages marked for
    // deletion only when the session closes properly, so a second session inside the block could
    // still count two.
    Pop3Session s(Pop(svc.Pop3()), {}, bounds, nullptr);
    int n = -1;
    std::string text;
    ASSERT_TRUE(s.Stat(&n, &text).ok);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(text.rfind("2 ", 0), 0u) << text;
    std::string uid, raw;
    ASSERT_TRUE(s.Uidl(1, &uid).ok);
    EXPECT_FALSE(uid.empty());
    ASSERT_TRUE(s.Retrieve(1, &raw).ok);
    std::optional<ReadMessage> m = ReadMail(raw);
    ASSERT_TRUE(m);
    // POP3 doubles a dot at the start of a line on the wire, since a lone dot ends the message.
    // The body must come back with the single dot it was delivered with.
    EXPECT_EQ(m->body, "first\r\n.dot\r\n");
    ASSERT_TRUE(s.Delete(1).ok);
  }
  Pop3Session s(Pop(svc.Pop3()), {}, bounds, nullptr);
  int n = -1;
  ASSERT_TRUE(s.Stat(&n).ok);
  EXPECT_EQ(n, 1);
  MailOutcome bad = Pop3Session({svc.Pop3(), user, "wrong"}, {}, bounds, nullptr).Stat(&n);
  EXPECT_FALSE(bad.ok);
  EXPECT_FALSE(bad.error.empty());
}

TEST_F(Transport, SelfSignedServersOnlyByTheirPin) {
  int n = -1;
  // Unverifiable: refused, and the key to ask about is reported.
  MailOutcome o = Pop3Session(Pop(svc.Pop3s()), {}, bounds, nullptr).Stat(&n);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.untrustedPin, svc.Pin());
  // Pins are stored under host and port, so the reported key can be used directly for the entry
  // below.
  EXPECT_EQ(o.untrustedKey, "127.0.0.1:" + svc.Get("POP3S_PORT"));
  // A SHA-256 digest has 32 bytes: two hex digits each and 31 separators give 95 characters.
  EXPECT_EQ(PinFingerprint(svc.Pin()).size(), 32u * 3 - 1);
  // Pinned: accepted; a wrong pin is refused.
  Pins pins{{o.untrustedKey, svc.Pin()}};
  EXPECT_TRUE(Pop3Session(Pop(svc.Pop3s()), pins, bounds, nullptr).Stat(&n).ok);
  // The entry stays under the same key, so the refusal comes from the mismatch and not from a
  // missing pin.
  pins[o.untrustedKey] = "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
  EXPECT_FALSE(Pop3Session(Pop(svc.Pop3s()), pins, bounds, nullptr).Stat(&n).ok);
  // A pinned loopback server must speak STARTTLS.
  Pins stls{{"127.0.0.1:" + svc.Get("POP3_PORT"), svc.Pin()}};
  EXPECT_TRUE(Pop3Session(Pop(svc.Pop3()), stls, bounds, nullptr).Stat(&n).ok);
  // SMTP with STARTTLS required by the server: only with the pin.
  OutMail m{"bob@example.jp", "zel@example.jp", "s", "b", "", "auto-generated"};
  EXPECT_FALSE(SendMail({svc.SmtpTls(), "", ""}, {}, bounds, nullptr, m, 20240315190000).ok);
  Pins smtpPin{{svc.SmtpTls(), svc.Pin()}};
  EXPECT_TRUE(SendMail({svc.SmtpTls(), "", ""}, smtpPin, bounds, nullptr, m, 20240315190000).ok);
}

TEST_F(Transport, SendsUtf8WithReplyHeaders_RefusalIsPermanent) {
  const std::string to = user + "@example.jp";
  OutMail m{to, "zel@example.jp", "予約受理\r\nBcc: x@example.jp", "2024/03/15 19:00:05\r\n予約完了",
            "<req1@example.jp>", "auto-replied"};
  MailOutcome o = SendMail({svc.Smtp(), user, "x"}, {}, bounds, nullptr, m, 20240315190005);
  ASSERT_TRUE(o.ok) << o.error;
  std::vector<std::string> sent = svc.Sent(to);
  ASSERT_EQ(sent.size(), 1u);
  // The search includes the line feed because the words may still stand inside the subject; they
  // must not begin a header line.
  EXPECT_EQ(sent[0].find("\nBcc:"), std::string::npos);
  std::optional<ReadMessage> r = ReadMail(sent[0]);
  ASSERT_TRUE(r);
  // CR and LF each become a space, hence the two blanks, and the subject stays one header.
  EXPECT_EQ(r->subject, "予約受理  Bcc: x@example.jp");
  EXPECT_EQ(r->body, "2024/03/15 19:00:05\r\n予約完了");
  EXPECT_EQ(r->autoSubmitted, "auto-replied");
  EXPECT_NE(sent[0].find("In-Reply-To: <req1@example.jp>\r\n"), std::string::npos);
  EXPECT_NE(sent[0].find("X-Envelope-From: zel@example.jp"), std::string::npos);

  m.to = "reject@example.jp";
  o = SendMail({svc.Smtp(), "", ""}, {}, bounds, nullptr, m, 20240315190005);
  EXPECT_FALSE(o.ok);
  // The permanent flag tells a final refusal from a failure worth another try, so the caller knows
  // not to keep the mail.
  EXPECT_TRUE(o.permanent) << o.error;
  // The recipient is a single address. A list fails as a whole, and nothing goes out to part of
  // it.
  m.to = "a@example.jp, b@example.jp";
  EXPECT_FALSE(SendMail({svc.Smtp(), "", ""}, {}, bounds, nullptr, m, 20240315190005).ok);
  EXPECT_TRUE(svc.Sent("b@example.jp").empty());
}

TEST_F(Transport, SilentServerEndsByBoundOrStop) {
  // No stop flag is passed here, so only this limit can end the attempt.
  bounds.attemptMs = 1500;
  int n = -1;
  MailOutcome o = Pop3Session(Pop(svc.Silent()), {}, bounds, nullptr).Stat(&n);
  EXPECT_FALSE(o.ok);
  std::atomic<bool> stop{false};
  // The limit is raised to a minute so that it cannot be what ends the second attempt; the flag
  // set after 300 ms has to.
  bounds.attemptMs = 60000;
  auto t0 = std::chrono::steady_clock::now();
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = true;
  });
  OutMail m{"bob@example.jp", "zel@example.jp", "s", "b", "", "auto-generated"};
  o = SendMail({svc.Silent(), "", ""}, {}, bounds, &stop, m, 20240315190000);
  // The thread refers to the local flag and must be joined before it goes away; destroying a
  // joinable thread would also end the program.
  stopper.join();
  EXPECT_FALSE(o.ok);
  // Ended by the stop, far inside the 60 s bound.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

TEST(ServerField, Forms) {
  struct Case {
    const char* field;
    bool smtp;
    const char* url;
    bool tls, loopback;
  } cases[] = {
      {"mail.example.jp", false, "pop3://mail.example.jp:110/", false, false},
      {"127.0.0.1:1110", false, "pop3://127.0.0.1:1110/", false, true},
      {"pop3s://mail.example.jp", false, "pop3s://mail.example.jp:995/", true, false},
      {"smtp://localhost:2525/", true, "smtp://localhost:2525/", false, true},
      {"smtps://mail.example.jp", true, "smtps://mail.example.jp:465/", true, false},
      {" mail.example.jp ", true, "smtp://mail.example.jp:587/", false, false},
      // A name that only looks like a loopback address must still use TLS.
      {"127.mail.example.jp", false, "pop3://127.mail.example.jp:110/", false, false},
      {"127.0.0.2:25", true, "smtp://127.0.0.2:25/", false, true},
  };
  // Without a scheme the flag picks POP3 or SMTP, and without a port the scheme picks it: 110 or
  // 995 for POP3, 587 or 465 for SMTP, the second of each with TLS from the start. Blanks around
  // the field are ignored.
  for (const Case& c : cases) {
    MailServer s = ParseServer(c.field, c.smtp);
    EXPECT_EQ(s.error, "") << c.field;
    EXPECT_EQ(s.url, c.url);
    EXPECT_EQ(s.implicitTls, c.tls) << c.field;
    EXPECT_EQ(s.loopback, c.loopback) << c.field;
  }
  // Ports must lie between 1 and 65535, so 0 and 99999 fail. A foreign scheme, a user name before
  // the host and a blank inside it are refused too.
  for (const char* bad : {"", "http://x", "user@host", "host:0", "host:99999", "host:ab", "a b"})
    EXPECT_NE(ParseServer(bad, false).error, "") << bad;
}

}  // namespace
}  // namespace zel
