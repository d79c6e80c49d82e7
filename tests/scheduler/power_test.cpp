// The sleep lock and the wake file on a fake clock, against logind (python3-dbusmock) on a
// private bus.
#include "scheduler/power.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "scheduler/logind_inhibitor.h"
#include "scheduler/wake.h"
#include "support/fakes.h"
#include "support/logind_mock.h"
#include "support/qt_app.h"
#include "support/reservations.h"
#include "support/scheduler_fakes.h"
#include "support/temp_dir.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using test::FakeClock;

// Waits for `done` while the event loop delivers the bus's replies and signals.
bool Eventually(const std::function<bool()>& done, double seconds = 15) {
  // Bus replies reach Qt objects only through the event loop, so events are processed before each
  // look at the condition. False means that the time ran out.
  return test::WaitFor([&] {
    QCoreApplication::processEvents();
    return done();
  }, seconds);
}

TEST(SleepHold, WhenAndWhy) {
  Schedule sched;
  sched.Resize(3, 5);
  // System 2 gets a lead of 600 s and the others the usual one, which is 180 s: a start at
  // 19:10:00 holds from 19:07:00 and not at 19:06:59.
  const auto lead = [](int sys) { return sys == 2 ? 600 : kSleepLeadSec; };
  EXPECT_EQ(SleepHoldReason(sched, 20240315190000, false, lead), std::nullopt);
  EXPECT_EQ(SleepHoldReason(sched, 20240315190000, true, lead), "録音を保存しています");
  // The comment has a second line; the reason shown to the user names only the first.
  test::AddReservation(sched, 1, 1, 20240315191000, 20240315192000, 1, "0000000", "ニュース\r\nmailto:a@b");
  EXPECT_EQ(SleepHoldReason(sched, 20240315190659, false, lead), std::nullopt);
  EXPECT_EQ(SleepHoldReason(sched, 20240315190700, false, lead),
            "システム1の予約「ニュース」の開始を待っています");
  // A longer lead (a long start macro) holds earlier; the nearer start names the lock.
  test::AddReservation(sched, 2, 1, 20240315191500, 20240315193000, 1, "0000000", "");
  // At 19:05:00 the start of system 2 is exactly 600 s away, while system 1 has two minutes to go
  // before its own lead begins. At 19:08:00 both hold, and system 1 is named because it starts at
  // 19:10.
  EXPECT_EQ(SleepHoldReason(sched, 20240315190500, false, lead),
            "システム2の予約「（コメントなし）」の開始を待っています");
  EXPECT_EQ(SleepHoldReason(sched, 20240315190800, false, lead),
            "システム1の予約「ニュース」の開始を待っています");
  // A running reservation is named before one that is still waiting, even though system 1 is
  // within its lead.
  sched.at(2, 1).PgmRunning = 1;
  EXPECT_EQ(SleepHoldReason(sched, 20240315190800, false, lead),
            "システム2の予約「（コメントなし）」を実行中です");
  sched.at(2, 1).PgmRunning = 0;
  sched.at(2, 1).PgmCount = 0;
  // A window that has passed without a run holds nothing.
  EXPECT_EQ(SleepHoldReason(sched, 20240315192000, false, lead), std::nullopt);
}

TEST(SleepHold, MacroSecondsCountsStepsUpToTheEnd) {
  Macro m;
  EXPECT_EQ(MacroSeconds(m), 0);
  m.steps[0] = {1, 5, 500, 2000, ""};
  m.steps[1] = {1, 6, 20, 3000, ""};
  m.steps[2] = {1, 7, 1000, 0, ""};   // no interval: the last step
  m.steps[3] = {1, 8, 9000, 9000, ""};
  // In milliseconds that is 500 + 2000 + 50 + 3000 + 1000 = 6550, the 20 ms step counting as 50.
  // The step after the last one would have added 18 s.
  EXPECT_EQ(MacroSeconds(m), 7);  // 0.5 + 2 + 0.05 + 3 + 1 s, rounded up
}

// The lock as the watch asks for it, passed on to logind.
class CountingInhibitor final : public SleepInhibitor {
 public:
  // Only refers to the real inhibitor, which must outlive it. The requests are noted at once, so a
  // test can check them without waiting for the bus.
  explicit CountingInhibitor(SleepInhibitor& real) : real_(real) {}
  void Hold(const std::string& why) override {
    holds.push_back(why);
    real_.Hold(why);
  }
  void Release() override {
    ++releases;
    real_.Release();
  }
  bool Lost() const override { return real_.Lost(); }
  std::vector<std::string> holds;
  int releases = 0;

 private:
  SleepInhibitor& real_;
};

// The scheduler runs on fakes while the lock goes to the mock logind. Members are declared in the
// order they depend on each other: mock, logind, counting wrapper, scheduler, and last the power
// watch that uses them.
class PowerOnBus : public ::testing::Test {
 protected:
  PowerOnBus() {
    test::QtApp();
    sched.Resize(11, 20);
  }
  // Runs a pass directly, without the check for a new second that Tick makes.
  void Pass() { scheduler.SchedulerPass(); }
  std::vector<test::LogindMock::Inhibitor> Locks() { return mock.Inhibitors(); }

  test::LogindMock mock;
  std::ostringstream log;
  LogindInhibitor logind{mock.Connection("zel-under-test"), log};
  CountingInhibitor inhibitor{logind};
  test::TempDir tmp;
  Schedule sched;
  std::vector<std::string> rireki = std::vector<std::string>(kRirekiMax);
  FakeClock clock{20240315190000};
  NowReader now{clock};
  test::FakeHost host;
  test::FakeRunner runner{clock, host};
  test::FakeRecording recording;
  test::FakeMail mail;
  PgmSaver saver;
  Scheduler scheduler{sched, rireki, tmp.path(), saver, clock, now, host, runner, recording, mail};
  fs::path wakeFile = tmp / "zellomat-test.next-wake";
  PowerWatch power{{sched, scheduler, inhibitor,
                    [this] { return scheduler.InMacro() || recording.recording; },
                    [](int) { return kSleepLeadSec; }, [] { return true; }, wakeFile}};
};

TEST_F(PowerOnBus, LockIsTakenBeforeTheStartAndReleasedOnceTheRecordingIsSaved) {
  ASSERT_TRUE(mock.Up());
  test::AddReservation(sched, 1, 1, 20240315191000, 20240315192000, 2, "1111111", "ニュース");
  // The lock and the wake file are brought up to date by this hook, so they change only when a
  // pass runs.
  scheduler.SetAfterPass([this] { power.AfterPass(); });
  clock.Set(20240315190659);
  Pass();
  EXPECT_TRUE(inhibitor.holds.empty());
  EXPECT_TRUE(Locks().empty());
  // The wake time is two minutes before the start, 19:08:00 for 19:10:00. The lock begins a minute
  // earlier, at 19:07:00, if the machine is up by then.
  EXPECT_EQ(test::Slurp(wakeFile), WakeLine(FirstMomentAt(20240315190800)) + "\n");

  clock.AdvanceSeconds(1);  // 19:07:00, three minutes before the start
  Pass();
  ASSERT_EQ(inhibitor.holds.size(), 1u);
  // The request was counted during the pass, but the lock at logind appears only when the bus has
  // answered, hence the wait.
  ASSERT_TRUE(Eventually([&] { return Locks().size() == 1; }));
  const auto lock = Locks()[0];
  EXPECT_EQ(lock.what, "sleep:idle");
  EXPECT_EQ(lock.mode, "block");
  EXPECT_EQ(lock.who, "Zellomat");
  EXPECT_EQ(lock.why, "システム1の予約「ニュース」の開始を待っています");

  // The start: the lock now names the run, with no moment unlocked in between.
  clock.Set(20240315191000);
  recording.recording = true;
  Pass();
  ASSERT_EQ(runner.runs.size(), 1u);
  ASSERT_TRUE(Eventually([&] {
    auto l = Locks();
    return l.size() == 1 && l[0].why == "システム1の予約「ニュース」を実行中です";
  }));
  // The new reason came by another Hold and not by a Release followed by a Hold, which would have
  // left a gap in which the machine could sleep.
  EXPECT_EQ(inhibitor.releases, 0);
  // Running, nothing else due: no wake time (the lock keeps the machine up).
  EXPECT_FALSE(fs::exists(wakeFile));

  // The end macro has run, the recording is still being saved: held.
  clock.Set(20240315192000);
  Pass();
  ASSERT_EQ(runner.runs.size(), 2u);
  // The next start is 19:10 on the following day, so the wake time moves to 19:08 of that day.
  EXPECT_EQ(test::Slurp(wakeFile), WakeLine(FirstMomentAt(20240316190800)) + "\n");  // tomorrow's run
  ASSERT_TRUE(Eventually([&] {
    auto l = Locks();
    return l.size() == 1 && l[0].why == "録音を保存しています";
  }));
  clock.AdvanceSeconds(1);
  Pass();
  // This pass still found the recording unfinished, so nothing was released. The release comes
  // with the first pass after it ends.
  EXPECT_EQ(inhibitor.releases, 0);
  recording.recording = false;
  clock.AdvanceSeconds(1);
  Pass();
  EXPECT_EQ(inhibitor.releases, 1);
  EXPECT_TRUE(Eventually([&] { return Locks().empty(); }));
  EXPECT_FALSE(logind.Holding());
  EXPECT_EQ(log.str(), "");
}

TEST_F(PowerOnBus, SuspendWithoutALockGoesAheadAndAResumeRunsAPassAtOnce) {
  ASSERT_TRUE(mock.Up());
  test::AddReservation(sched, 3, 1, 20240315191000, 20240315192000, 1, "0000000", "深夜便");
  scheduler.SetAfterPass([this] { power.AfterPass(); });
  logind.onResumed = [this] { power.Resumed(); };
  std::vector<std::string> lockedAtRun;
  // Copies the requests made so far at the moment the macro runs, which shows whether the lock
  // came before it.
  runner.onRun = [&] { lockedAtRun = inhibitor.holds; };
  Pass();
  // At 19:00 the start is ten minutes away, outside the lead, so nothing stands in the way of the
  // suspend.
  EXPECT_TRUE(inhibitor.holds.empty());
  ASSERT_TRUE(mock.Suspend());
  EXPECT_EQ(mock.Calls("Suspend"), 1);
  ASSERT_TRUE(mock.PrepareForSleep(true));
  // Asleep; the wall clock jumps into the window while the monotonic one stands.
  clock.Set(20240315191005);
  ASSERT_TRUE(mock.PrepareForSleep(false));
  ASSERT_TRUE(Eventually([&] { return runner.runs.size() == 1; }));
  EXPECT_EQ(runner.runs[0].sys, 3);
  // Locked before its macro ran, not only after.
  EXPECT_EQ(lockedAtRun, std::vector<std::string>{"システム3の予約「深夜便」の開始を待っています"});
  // The timer's tick in the same second makes no second pass.
  const int passes = host.passes;
  scheduler.Tick();
  // The resume already made the pass for 19:10:05, and a tick within a second that has had its
  // pass does nothing more.
  EXPECT_EQ(host.passes, passes);
  EXPECT_TRUE(Eventually([&] { return Locks().size() == 1; }));
  EXPECT_EQ(mock.Calls("Suspend"), 1);
}

// The resume arrives inside a Tick, while the mail is being fetched. A pass started there would be
// nested in the running one, so Resumed must leave the due start to a later tick.
TEST_F(PowerOnBus, AResumeDuringAMailCheckLeavesThePassToTheNextTick) {
  test::AddReservation(sched, 3, 1, 20240315191000, 20240315192000, 1, "0000000", "深夜便");
  mail.settings.enabled = true;
  mail.settings.intervalSec = 0;
  // A value no run count reaches here, so the check also fails if the mail check never took place.
  size_t runsInPoll = 99;
  mail.onPoll = [&] {
    clock.Set(20240315191005);
    power.Resumed();
    runsInPoll = runner.runs.size();
  };
  scheduler.Tick();
  clock.AdvanceSeconds(1);
  scheduler.Tick();
  ASSERT_EQ(mail.polls, 1);
  EXPECT_EQ(runsInPoll, 0u);
  clock.AdvanceSeconds(1);
  scheduler.Tick();
  // The tick at 19:10:06 makes up for the start left waiting at 19:10:05.
  EXPECT_EQ(runner.runs.size(), 1u);
}

TEST(LogindLate, AFailedLockIsAskedForAgainByTheNextPass) {
  test::QtApp();
  // The bus runs at first without logind, which joins it only at StartLogind.
  test::LogindMock mock(false);
  ASSERT_TRUE(mock.Up());
  std::ostringstream log;
  LogindInhibitor logind(mock.Connection("zel-late-logind"), log);
  Schedule sched;
  sched.Resize(3, 5);
  test::AddReservation(sched, 1, 1, 20240315191000, 20240315192000, 1, "0000000", "ニュース");
  // No pass is made in this test, so the schedule's time is set by hand. 19:08:00 is within the
  // three minutes before the start.
  sched.NowDT = 20240315190800;
  std::vector<std::string> rireki = std::vector<std::string>(kRirekiMax);
  test::TempDir tmp;
  FakeClock clock{20240315190800};
  NowReader now{clock};
  test::FakeHost host;
  test::FakeRunner runner{clock, host};
  test::FakeRecording recording;
  test::FakeMail mail;
  PgmSaver saver;
  Scheduler scheduler{sched, rireki, tmp.path(), saver, clock, now, host, runner, recording, mail};
  PowerWatch power{{sched, scheduler, logind, [] { return false; },
                    [](int) { return kSleepLeadSec; }, [] { return true; }, std::nullopt}};
  power.AfterPass();
  ASSERT_TRUE(Eventually([&] { return logind.failures() == 1; }));
  EXPECT_TRUE(logind.Lost());
  ASSERT_TRUE(mock.StartLogind());
  // Nothing in the schedule has changed since the failure; the second request is made because the
  // lock is reported as lost.
  power.AfterPass();
  ASSERT_TRUE(Eventually([&] { return logind.Holding(); }));
  EXPECT_FALSE(logind.Lost());
  EXPECT_EQ(mock.Inhibitors().size(), 1u);
}

// Other tests drive suspends and locks, so the address of the system bus must be set, and set so
// that no connection to the real one is made.
TEST(SystemBus, TestRunsNeverReachTheMachinesOwn) {
  test::QtApp();
  ASSERT_NE(std::getenv("DBUS_SYSTEM_BUS_ADDRESS"), nullptr) << "run through ctest or scripts/test";
  EXPECT_FALSE(QDBusConnection::systemBus().isConnected());
}

TEST(LogindMissing, OneLineOnStandardErrorAndNoLock) {
  test::QtApp();
  test::LogindMock busOnly(false);
  ASSERT_TRUE(busOnly.Up());
  std::ostringstream log;
  LogindInhibitor logind(busOnly.Connection("zel-no-logind"), log);
  logind.Hold("a");
  ASSERT_TRUE(Eventually([&] { return !log.str().empty(); }));
  logind.Hold("b");
  logind.Release();
  // Three holds fail, but only the first failure writes a line. The Release in between does not
  // bring the message back.
  logind.Hold("c");
  ASSERT_TRUE(Eventually([&] { return logind.failures() == 3; }));
  const std::string told = log.str();
  EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
  EXPECT_NE(log.str().find("logind"), std::string::npos);
  EXPECT_FALSE(logind.Holding());

  std::ostringstream noBus;
  // A connection under a name that was never connected reports the trouble during Hold itself, so
  // no waiting is needed.
  LogindInhibitor none(QDBusConnection("zel-never-connected"), noBus);
  none.Hold("a");
  EXPECT_NE(noBus.str().find("no system bus"), std::string::npos);
}

}  // namespace
}  // namespace zel
