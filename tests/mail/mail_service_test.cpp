// The mail worker with the real servers of scripts/services: checks, answers, forwards, the
// nothing-lost files and a hung server that never delays a start.
#include "mail/mail_service.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <cctype>
#include <chrono>
#include <thread>

#include "core/data_files.h"
#include "core/file_io.h"
#include "core/rireki.h"
#include "mail/mail_reader.h"
#include "scheduler/scheduler.h"
#include "support/fakes.h"
#include "support/mail_services.h"
#include "support/reservations.h"
#include "support/wait_for.h"

namespace zel {
namespace {

// Builds a complete request mail for system 1 on 16 March, 19:00-20:00, channel 12, once. The
// greeting before the header line has to be skipped by the parser. Tests that register the same
// window twice pass "9990", which turns the overlap check off.
std::string Request(const std::string& pass, const std::string& from,
                    const std::string& header = "9999") {
  return "From: Taro <" + from + ">\r\nSubject: " + pass +
         "\r\nMessage-ID: <req@example.jp>\r\n"
         "Content-Type: text/plain; charset=UTF-8\r\n\r\nこんにちは\r\n" + header +
         "\r\n1\r\n0316\r\n\r\n"
         "1900\r\n2000\r\nニュース\r\n12\r\n1\r\n";
}

class MailWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    ZEL_NEED_MAIL_SERVICES(svc);
    user = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : user) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    user += std::to_string(::getpid());
    sched.Resize(3, 4);
    sched.NowDT = clock.Get();
    opts.pauseMs = 50;
    opts.bounds = kRoomy;
    opts.keyPath = fs::path(config.path().toStdString()) / "mail.key";
    settings.Pop3Server = svc.Pop3();
    settings.SmtpServer = svc.Smtp();
    settings.MailUser = user;
    settings.MailPass = svc.Password();
    settings.MailAddress = "zel@example.jp";
    settings.ReservPass = "pw";
    settings.ForwardAddress = "fw" + user + "@example.jp";
    taro = "taro" + user + "@example.jp";
    settings.MailEnable = true;
  }
  // Roomy for a loaded machine; the cases with a silent server set their own.
  static constexpr MailBounds kRoomy{10000, 5, 15000};
  std::unique_ptr<MailService> Start() {
    auto m = std::make_unique<MailService>(
        Dir(), saver, clock, sched, rireki, [this](int s) { shown = s; }, opts);
    m->Apply(settings);
    return m;
  }
  fs::path Dir() const { return dir.path().toStdString(); }
  bool HistoryHas(const std::string& text) const {
    for (const std::string& l : rireki)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  test::MailServices svc;
  std::string user, taro;
  QTemporaryDir dir, config;
  test::FakeClock clock{20240315120000};
  Schedule sched;
  PgmSaver saver;
  std::vector<std::string> rireki = std::vector<std::string>(kRirekiMax);
  MailOptions opts;
  MailSettings settings;
  int shown = -1;
};

TEST_F(MailWorker, RequestIsRegisteredAndAnsweredOnce) {
  svc.Deliver(user, Request(" pw ", taro));
  auto mail = Start();
  // True means that nothing is waiting to be sent. The restart test below gets false while a
  // stored answer is being sent and true again afterwards.
  ASSERT_TRUE(mail->SendPendingMail());
  mail->PollMailbox();
  // The check runs on the worker, so the schedule, the history and the servers are looked at only
  // after it has gone idle.
  ASSERT_TRUE(mail->WaitIdle(20000));
  EXPECT_EQ(sched.at(1, 1).PgmStart, 20240316190000);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(svc.Waiting(user), 0);
  std::vector<std::string> sent = svc.Sent(taro);
  ASSERT_FALSE(sent.empty());
  std::optional<ReadMessage> r = ReadMail(sent.back());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->subject, "予約受理");
  EXPECT_EQ(r->body.rfind("2024/03/15 12:00:00\r\n予約完了\r\n\r\n1:システム１\r\n03/16\r\n", 0), 0u)
      << r->body;
  EXPECT_EQ(r->fromAddr, "zel@example.jp");
  EXPECT_NE(sent.back().find("In-Reply-To: <req@example.jp>"), std::string::npos);
  EXPECT_TRUE(HistoryHas("予約受理通知を送信"));
  // Both files exist only while work is unfinished: the spool until the message has been handled,
  // the pending file until its answer is out.
  EXPECT_FALSE(ReadFileBytes(Dir(), kMailSpoolFile));
  EXPECT_FALSE(ReadFileBytes(Dir(), kMailPendingFile));
  // Neither password in clear in the data folder.
  for (const auto& e : fs::directory_iterator(Dir())) {
    std::string bytes = *ReadFileBytes(Dir(), e.path().filename().string());
    EXPECT_EQ(bytes.find(svc.Password()), std::string::npos) << e.path();
  }
}

TEST_F(MailWorker, ForwardOtherMail_MalformedRequestGetsItsReason) {
  svc.Deliver(user, "From: hanako@example.jp\r\nSubject: hello\r\n\r\nbody\r\n");
  auto mail = Start();
  mail->PollMailbox();
  ASSERT_TRUE(mail->WaitIdle(20000));
  std::vector<std::string> fw = svc.Sent(settings.ForwardAddress);
  ASSERT_EQ(fw.size(), 1u);
  std::optional<ReadMessage> f = ReadMail(fw[0]);
  EXPECT_EQ(f->subject, "Fw: hello");
  EXPECT_EQ(f->body, "from: hanako@example.jp\r\nreply-to:\r\ndate: \r\nbody\r\n");
  EXPECT_EQ(f->autoSubmitted, "auto-generated");
  EXPECT_TRUE(HistoryHas("転送メールを送信"));

  // The body ends after the system line, so the first thing missing is the start date, which is
  // the reason expected in the answer.
  svc.Deliver(user, "From: jiro" + user + "@example.jp\r\nSubject: pw\r\n\r\n9999\r\n1\r\n");
  mail->PollMailbox();
  ASSERT_TRUE(mail->WaitIdle(20000));
  std::vector<std::string> ng = svc.Sent("jiro" + user + "@example.jp");
  ASSERT_EQ(ng.size(), 1u);
  std::optional<ReadMessage> n = ReadMail(ng[0]);
  EXPECT_EQ(n->subject, "予約失敗");
  EXPECT_NE(n->body.find("NG\r\n開始日の指定が無い\r\n"), std::string::npos) << n->body;
}

TEST_F(MailWorker, NothingLostAcrossARestart) {
  // The answer cannot go: it stays pending, in a file, and survives the restart.
  settings.SmtpServer = svc.Silent();
  opts.bounds = {1000, 1, 1000};
  svc.Deliver(user, Request("pw", taro, "9990"));
  {
    auto mail = Start();
    mail->PollMailbox();
    ASSERT_TRUE(mail->WaitIdle(60000));
    EXPECT_TRUE(mail->HasPending());
  }
  EXPECT_EQ(sched.at(1, 1).PgmCount, 1);
  EXPECT_TRUE(ReadFileBytes(Dir(), kMailPendingFile));
  EXPECT_TRUE(svc.Sent(taro).empty());
  // The servers answer from here on.
  settings.SmtpServer = svc.Smtp();
  opts.bounds = kRoomy;
  auto mail = Start();
  EXPECT_TRUE(mail->HasPending());
  EXPECT_FALSE(mail->SendPendingMail());
  ASSERT_TRUE(mail->WaitIdle(20000));
  EXPECT_EQ(svc.Sent(taro).size(), 1u);
  EXPECT_TRUE(HistoryHas("送信を実施：予約受理"));
  EXPECT_TRUE(mail->SendPendingMail());

  // Killed after the spool write: the message is handled at start, the copy left on the server
  // (its deletion lost) is deleted at the next check, not answered twice.
  svc.Deliver(user, Request("pw", taro, "9990"));
  std::string uid;
  {
    Pop3Session pop({svc.Pop3(), user, svc.Password()}, {}, opts.bounds, nullptr);
    ASSERT_TRUE(pop.Uidl(1, &uid).ok);
  }
  mail.reset();
  std::string raw = Request("pw", taro, "9990");
  ASSERT_TRUE(WriteFileAtomic(Dir(), kMailSpoolFile,
                              SealText(*LoadUserKey(opts.keyPath, false), uid + "\n" + raw)));
  mail = Start();
  ASSERT_TRUE(mail->WaitIdle(20000));
  EXPECT_EQ(sched.at(1, 2).PgmCount, 1);  // the second reservation, from the spool
  EXPECT_EQ(svc.Sent(taro).size(), 2u);
  mail->PollMailbox();
  ASSERT_TRUE(mail->WaitIdle(20000));
  EXPECT_EQ(svc.Waiting(user), 0);
  EXPECT_EQ(svc.Sent(taro).size(), 2u);
  EXPECT_EQ(sched.at(1, 3).PgmCount, 0);
}

// A message an earlier version had fetched and spooled: stopped before it was handled, it stays
// for the next start, which registers and answers it once.
TEST_F(MailWorker, ASpooledMessageIsHandledOnceEvenAfterAStop) {
  Start().reset();  // the user key
  ASSERT_TRUE(WriteFileAtomic(Dir(), kMailSpoolFile,
                              SealText(*LoadUserKey(opts.keyPath, false),
                                       "uid-1\n" + Request("pw", taro, "9999"))));
  {
    auto mail = Start();
    std::atomic<bool> busy{false};
    // Hung until the service stops (its pause wakes at once then).
    mail->Submit([&busy, m = mail.get()](const std::atomic<bool>& stop) {
      busy = true;
      while (m->Pause(stop)) {
      }
    });
    ASSERT_TRUE(test::WaitFor([&busy] { return busy.load(); }, 10));
    mail->BetweenPasses();  // the spooled request queues behind the busy job
    EXPECT_EQ(sched.at(1, 1).PgmCount, 0);
  }
  EXPECT_TRUE(ReadFileBytes(Dir(), kMailSpoolFile));
  for (int run = 0; run < 2; ++run) {
    auto mail = Start();
    ASSERT_TRUE(mail->WaitIdle(20000));
    EXPECT_FALSE(ReadFileBytes(Dir(), kMailSpoolFile));
    EXPECT_EQ(sched.at(1, 1).PgmCount, 1);
    EXPECT_EQ(sched.at(1, 2).PgmCount, 0) << "registered twice";
    EXPECT_EQ(svc.Sent(taro).size(), 1u);
  }
  std::optional<ReadMessage> r = ReadMail(svc.Sent(taro)[0]);
  EXPECT_EQ(r->subject, "予約受理") << r->body;
}

// Nothing can be written while a request is handled (every file write fails with EFBIG): the
// registration is undone and answered as the failure it is, with a history line; the message
// stays on the server, since nothing of its handling is on disk.
TEST_F(MailWorker, ARegistrationThatCannotBeSavedIsUndoneAndAnsweredAsAFailure) {
  svc.Deliver(user, Request("pw", taro, "9990"));
  auto mail = Start();
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit was{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
  const rlimit none{0, was.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
  mail->PollMailbox();
  const bool idle = mail->WaitIdle(20000);
  ::setrlimit(RLIMIT_FSIZE, &was);
  ASSERT_TRUE(idle);
  EXPECT_EQ(sched.at(1, 1).PgmCount, 0);
  EXPECT_TRUE(HistoryHas("予約を保存できませんでした"));
  std::vector<std::string> sent = svc.Sent(taro);
  ASSERT_EQ(sent.size(), 1u);
  std::optional<ReadMessage> r = ReadMail(sent[0]);
  EXPECT_EQ(r->subject, "予約失敗");
  EXPECT_NE(r->body.find("\r\nNG\r\n予約を保存できなかった\r\n"), std::string::npos) << r->body;
  EXPECT_EQ(svc.Waiting(user), 1);
}

// A start notice still queued behind a hung check at exit is kept as the pending mail and goes
// at the next start.
TEST_F(MailWorker, ANoticeQueuedAtExitIsSentAtTheNextStart) {
  const std::string to = "notice" + user + "@example.jp";
  test::AddReservation(sched, 1, 1, 20240315, 210000, 220000, 1, "1111111", "");
  sched.CurSys = 1;
  sched.CurPgm = 1;
  {
    auto mail = Start();
    std::atomic<bool> busy{false};
    // Hung until the service stops (its pause wakes at once then).
    mail->Submit([&busy, m = mail.get()](const std::atomic<bool>& stop) {
      busy = true;
      while (m->Pause(stop)) {
      }
    });
    ASSERT_TRUE(test::WaitFor([&busy] { return busy.load(); }, 10));
    mail->SendStartNotice("queued\r\nmailto:" + to + "\r\nbody");
  }
  auto mail = Start();
  EXPECT_TRUE(mail->HasPending());
  EXPECT_FALSE(mail->SendPendingMail());
  ASSERT_TRUE(mail->WaitIdle(20000));
  std::vector<std::string> sent = svc.Sent(to);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(ReadMail(sent[0])->subject, "queued");
}

TEST_F(MailWorker, PermanentRefusalIsNotKeptPending) {
  // The server turns this recipient down for good. Trying again would not help, so the answer is
  // dropped with a history line, unlike the unreachable server above.
  svc.Deliver(user, "From: reject@example.jp\r\nSubject: pw\r\n\r\n9999\r\n");
  auto mail = Start();
  mail->PollMailbox();
  ASSERT_TRUE(mail->WaitIdle(20000));
  EXPECT_FALSE(mail->HasPending());
  EXPECT_TRUE(HistoryHas("破棄:予約失敗"));
}

TEST_F(MailWorker, StartNoticeIsQueued_AWaitingOneIsDiscardedWithItsLine) {
  settings.MailEnable = false;  // notices go out whether or not reservations by mail are on
  const std::string to = "notice" + user + "@example.jp";
  Pgm& g = sched.at(1, 1);
  g.PgmStart = 20240315210000;
  g.PgmEnd = 20240315220000;
  g.PgmCount = 1;
  g.PgmCh = 105;
  CalcWindow(sched, 1, 1);
  // The notice takes its placeholders from the current reservation, so system and slot must be
  // selected before it is sent.
  sched.CurSys = 1;
  sched.CurPgm = 1;
  // The first notice cannot go (a silent server): it stays pending.
  settings.SmtpServer = svc.Silent();
  opts.bounds = {1000, 1, 1000};
  auto mail = Start();
  mail->SendStartNotice("first\r\nmailto:" + to);
  EXPECT_TRUE(mail->Busy());  // queued; the caller did not wait
  ASSERT_TRUE(mail->WaitIdle(60000));
  EXPECT_TRUE(mail->HasPending());
  // The next notice: the waiting one fails again and is discarded with its line.
  mail->SendStartNotice("%system$ %ch$\r\n mailto:" + to + " \r\n%title$ %today$");
  ASSERT_TRUE(mail->WaitIdle(60000));
  EXPECT_TRUE(HistoryHas("破棄:first"));
  settings.SmtpServer = svc.Smtp();
  mail->Apply(settings);
  // False because the second notice was still waiting; with the new server applied, this call gets
  // it sent.
  EXPECT_FALSE(mail->SendPendingMail());
  ASSERT_TRUE(mail->WaitIdle(20000));
  std::vector<std::string> sent = svc.Sent(to);
  // One mail in total proves that the discarded first notice was not sent later together with the
  // second.
  ASSERT_EQ(sent.size(), 1u);
  std::optional<ReadMessage> m = ReadMail(sent[0]);
  EXPECT_EQ(m->subject, "システム１ BS5");
  EXPECT_EQ(m->body, "システム１ BS5 20240315");
  EXPECT_TRUE(HistoryHas("送信を実施：システム１ BS5"));
}

TEST_F(MailWorker, HungServerNeverDelaysAStart_ExitWithinTwoSeconds) {
  settings.Pop3Server = svc.Silent();
  opts.bounds = {2000, 30, 120000};
  opts.pauseMs = 5500;
  auto mail = Start();
  settings.MailIntervalSec = 0;
  mail->Apply(settings);
  struct Host : SchedulerHost {
    void PauseTimers() override {}
    void ResumeTimers() override {}
    void SchedulerTimerOff() override {}
    void ShowPgmList() override {}
    MainView View() const override { return MainView::Shown; }
  } host;
  struct Runner : MacroRunnerPort {
    std::vector<DTNum> at;
    const Schedule* s = nullptr;
    void RunMacro(Schedule& sc) override { at.push_back(sc.NowDT); }
  } runner;
  NoRecording rec;
  NowReader now(clock);
  Scheduler scheduler(sched, rireki, Dir(), saver, clock, now, host, runner, rec, *mail);
  sched.at(2, 1).PgmStart = 20240315120230;
  sched.at(2, 1).PgmEnd = 20240315123000;
  sched.at(2, 1).PgmCount = 1;
  sched.at(2, 1).PgmWeek = {0, 1, 1, 1, 1, 1, 1, 1};
  CalcWindow(sched, 2, 1);
  // The quiet-ahead rule keeps checks two minutes off a start: start the check first.
  for (int i = 0; i < 3; ++i) {
    clock.AdvanceSeconds(1);
    scheduler.Tick();
  }
  ASSERT_TRUE(scheduler.MailBusy());
  while (clock.Get() < 20240315120230) {
    clock.AdvanceSeconds(1);
    scheduler.Tick();
  }
  ASSERT_EQ(runner.at.size(), 1u);
  EXPECT_EQ(runner.at[0], 20240315120230);
  EXPECT_TRUE(scheduler.MailBusy());
  const auto t0 = std::chrono::steady_clock::now();
  mail.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

}  // namespace
}  // namespace zel
