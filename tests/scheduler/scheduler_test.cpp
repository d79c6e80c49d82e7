// The scheduler tick on a fake clock: starts, ends, peers, bookkeeping, the mail steps.
#include "scheduler/scheduler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "core/data_files.h"
#include "core/file_io.h"
#include "core/system_holds.h"
#include "scheduler/sleep_timer.h"
#include "support/fakes.h"
#include "support/file_watch.h"
#include "support/scheduler_fakes.h"
#include "support/reservations.h"
#include "support/temp_dir.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using test::FakeClock;

using test::FakeHost;
using test::FakeMail;
using test::FakeRecording;
using test::FakeRunner;

class SchedulerTest : public ::testing::Test {
 protected:
  SchedulerTest() { sched.Resize(11, 20); }

  // An every-day reservation from `start` to `end` (DTNum) in (s, p).
  Pgm& Add(int s, int p, DTNum start, DTNum end, int count = 5, int ch = 8) {
    return test::AddReservation(sched, s, p, start, end, count, "1111111",
                                "番組" + std::to_string(s) + "-" + std::to_string(p), ch);
  }
  void Pass() { scheduler.SchedulerPass(); }

  test::TempDir tmp;
  fs::path dir = tmp.path();
  Schedule sched;
  std::vector<std::string> rireki = std::vector<std::string>(kRirekiMax);
  FakeClock clock{20240315190000};
  NowReader now{clock};
  FakeHost host;
  FakeRunner runner{clock, host};
  FakeRecording recording;
  FakeMail mail;
  PgmSaver saver;
  Scheduler scheduler{sched, rireki, dir, saver, clock, now, host, runner, recording, mail};
};

TEST_F(SchedulerTest, EqualStartsInUnrelatedSystemsStartOnePerPass) {
  Add(3, 1, 20240315190000, 20240315200000);
  Add(0, 1, 20240315190000, 20240315200000);
  Pass();
  ASSERT_EQ(runner.runs.size(), 1u);
  EXPECT_EQ(runner.runs[0].sys, 0);
  EXPECT_EQ(runner.runs[0].kind, 0);
  EXPECT_EQ(sched.at(0, 1).PgmRunning, 1);
  EXPECT_TRUE(runner.timersOffDuringRun);
  EXPECT_TRUE(host.schedulerOn && host.clockOn);  // ResumeTimers after the pass
  clock.AdvanceSeconds(1);
  Pass();
  ASSERT_EQ(runner.runs.size(), 2u);
  EXPECT_EQ(runner.runs[1].sys, 3);
  EXPECT_EQ(rireki[0].substr(0, 6), "開始");
  EXPECT_EQ(rireki[1].substr(0, 6), "開始");
}

TEST_F(SchedulerTest, PeerInGroupWaitsForTheRunningOneThenStartsOrRollsForward) {
  sched.SysGroup[1] = 2;  // B
  sched.SysGroup[2] = 2;
  Add(1, 1, 20240315185000, 20240315191000);
  Add(2, 1, 20240315190000, 20240315193000, 4);
  Add(2, 2, 20240315190500, 20240315190800, 3);
  Pass();
  ASSERT_EQ(runner.runs.size(), 1u);
  EXPECT_EQ(runner.runs[0].sys, 1);
  clock.AdvanceSeconds(60);
  Pass();
  EXPECT_EQ(runner.runs.size(), 1u);  // system 2 waits while its peer runs
  clock.Set(20240315191000);
  Pass();  // the end of system 1
  ASSERT_EQ(runner.runs.size(), 2u);
  EXPECT_EQ(runner.runs[1].kind, 1);
  // Slot 2 of system 2 (19:05-19:08) has passed meanwhile: rolled to tomorrow, count kept.
  const Pgm& passed = sched.at(2, 2);
  EXPECT_EQ(passed.PgmStart, 20240316190500);
  EXPECT_EQ(passed.PgmCount, 3);
  clock.AdvanceSeconds(1);
  Pass();
  ASSERT_EQ(runner.runs.size(), 3u);
  EXPECT_EQ(runner.runs[2].sys, 2);
  EXPECT_EQ(runner.runs[2].pgm, 1);
  EXPECT_EQ(runner.runs[2].kind, 0);
}

TEST_F(SchedulerTest, LastRunEndsEmptiesTheSlotAndSavesEverything) {
  Add(4, 1, 20240315185000, 20240315190000, 1).PgmRunning = 1;
  Add(4, 2, 20240316210000, 20240316215400, 7);
  Pass();
  ASSERT_EQ(runner.runs.size(), 1u);
  EXPECT_EQ(runner.runs[0].kind, 1);
  EXPECT_EQ(sched.at(4, 1).PgmComment, "番組4-2");  // the gap is closed
  EXPECT_EQ(sched.at(4, 2).PgmCount, 0);
  EXPECT_EQ(rireki[0].substr(0, 6), "終了");
  EXPECT_GE(host.listRefreshes, 1);

  Schedule back;
  back.Resize(11, 20);
  ReadPgmFiles(dir, back);
  EXPECT_EQ(back.at(4, 1).PgmComment, "番組4-2");
  EXPECT_EQ(back.at(4, 2).PgmCount, 0);
  std::vector<std::string> lines;
  LoadRireki(dir, lines);
  EXPECT_EQ(lines.at(0), rireki[0]);
}

// A start, a roll forward and an end write the files of their own systems, and those alone, each
// once: an end whose reservation rolls forward is one save, not two.
TEST_F(SchedulerTest, EachPassWritesTheFilesOfTheSystemsItChangedAndNoOthers) {
  Add(2, 1, 20240315190000, 20240315200000);
  Add(5, 1, 20240316210000, 20240316215400);
  Add(7, 1, 20240315180000, 20240315183000);  // passed: rolls forward
  ASSERT_TRUE(saver.Save(dir, sched));
  test::FileWatch replaced(dir, IN_MOVED_TO);
  auto expectWritten = [&](std::map<std::string, int> written) {
    std::map<std::string, int> seen = replaced.Take();
    std::erase_if(seen, [](const auto& e) { return e.first.starts_with('.'); });  // set journal
    EXPECT_EQ(seen, written);
    for (int s = 0; s <= sched.SysMax; ++s)
      EXPECT_EQ(ReadFileBytes(dir, PgmFileName(s)), PgmFile(sched, s).bytes) << "PGM" << s;
  };
  // The earliest pick has passed unstarted: this pass only rolls it forward and tells so.
  Pass();
  ASSERT_GT(sched.at(7, 1).PgmStart, 20240315183000);
  expectWritten({{"PGM7.DAT", 1}, {"RIREKI.DAT", 1}});
  clock.AdvanceSeconds(1);
  Pass();
  ASSERT_EQ(sched.at(2, 1).PgmRunning, 1);
  expectWritten({{"PGM2.DAT", 1}, {"RIREKI.DAT", 1}});
  clock.Set(20240315200001);
  Pass();
  ASSERT_EQ(sched.at(2, 1).PgmCount, 4);
  ASSERT_EQ(sched.at(2, 1).PgmStart, 20240316190000);
  expectWritten({{"PGM2.DAT", 1}, {"RIREKI.DAT", 1}});
  std::vector<std::string> lines;
  LoadRireki(dir, lines);
  EXPECT_EQ(lines.at(0), rireki[0]);
}

// The scheduler saves through the saver the other savers of the schedule use: a change another
// one committed but could not finish, then undid in memory (a mail registration answered as
// failed), is written back by the scheduler's next save, not passed over as already on disk.
TEST_F(SchedulerTest, AChangeUndoneAfterAnotherSaversUnfinishedSetIsPutRightByTheNextEnd) {
  Add(2, 1, 20240315190000, 20240315193000);
  Add(5, 1, 20240316210000, 20240316215400);
  Pass();  // the start: every file saved once
  ASSERT_EQ(sched.at(2, 1).PgmRunning, 1);
  const std::string before5 = PgmFile(sched, 5).bytes;
  ASSERT_EQ(ReadFileBytes(dir, PgmFileName(5)), before5);

  const Pgm kept = sched.at(5, 1);
  sched.at(5, 1).PgmComment = "取り消される登録";
  SetFaults noRename;
  noRename.allow = [](SetStep step, int) { return step != SetStep::Rename; };
  const SetResult half = saver.Save(dir, sched, {}, &noRename);
  ASSERT_FALSE(half.ok);
  ASSERT_TRUE(half.committed);
  sched.at(5, 1) = kept;

  clock.Set(20240315193001);
  Pass();  // the end finishes the pending set and saves
  ASSERT_EQ(sched.at(2, 1).PgmRunning, 0);
  EXPECT_EQ(ReadFileBytes(dir, PgmFileName(5)), before5);
  EXPECT_EQ(ReadFileBytes(dir, PgmFileName(2)), PgmFile(sched, 2).bytes);
}

TEST_F(SchedulerTest, CountsAfterEnd) {
  struct {
    int count, after;
  } cases[] = {{5, 4}, {100, 100}, {1, 0}, {0, 0}, {-3, 0}, {150, 0}};
  for (auto c : cases) {
    SCOPED_TRACE(c.count);
    Add(5, 1, 20240315180000, 20240315185959, c.count).PgmRunning = 1;
    Pass();
    ASSERT_FALSE(runner.runs.empty());
    EXPECT_EQ(runner.runs.back().kind, 1);
    EXPECT_EQ(sched.at(5, 1).PgmRunning, 0);
    EXPECT_EQ(sched.at(5, 1).PgmCount, c.after);
    if (c.after > 0) {
      EXPECT_EQ(sched.at(5, 1).PgmStart, 20240316180000);  // next occurrence
    }
    sched.at(5, 1) = Pgm{};
  }
}

TEST_F(SchedulerTest, DeletedOrMovedRunningReservationEndsAtTheNextPass) {
  // Deleted while running: count 0, still flagged running.
  Pgm& del = Add(6, 1, 20240315183000, 20240315200000);
  del.PgmRunning = 1;
  del.PgmCount = 0;
  Pass();
  ASSERT_EQ(runner.runs.size(), 1u);
  EXPECT_EQ(runner.runs[0].kind, 1);
  EXPECT_EQ(rireki[0].substr(0, 6), "終了");

  // Edited into the future while running: ends (count down), then starts again in its window.
  Pgm& moved = Add(7, 1, 20240315191000, 20240315193000, 5);
  moved.PgmRunning = 1;
  clock.AdvanceSeconds(1);
  Pass();
  ASSERT_EQ(runner.runs.size(), 2u);
  EXPECT_EQ(runner.runs[1].sys, 7);
  EXPECT_EQ(runner.runs[1].kind, 1);
  EXPECT_EQ(sched.at(7, 1).PgmCount, 4);
  clock.Set(20240315191000);
  Pass();
  ASSERT_EQ(runner.runs.size(), 3u);
  EXPECT_EQ(runner.runs[2].kind, 0);
}

TEST_F(SchedulerTest, ClockSetBackUnderARunningReservationLetsItEndAtItsEndTime) {
  Add(3, 1, 20240315190000, 20240315200000);
  Pass();
  ASSERT_EQ(runner.runs.size(), 1u);
  clock.AdvanceSeconds(1800);
  Pass();
  clock.Set(20240315183000);  // the wall clock steps back an hour; the monotonic one does not
  Pass();
  EXPECT_EQ(runner.runs.size(), 1u) << "the run was cut when the clock stepped back";
  EXPECT_EQ(sched.at(3, 1).PgmRunning, 1);
  clock.AdvanceSeconds(5399);  // 19:59:59
  Pass();
  EXPECT_EQ(runner.runs.size(), 1u);
  clock.AdvanceSeconds(1);
  Pass();
  ASSERT_EQ(runner.runs.size(), 2u);
  EXPECT_EQ(runner.runs[1].kind, 1);
  EXPECT_EQ(sched.at(3, 1).PgmCount, 4);
}

TEST_F(SchedulerTest, EarliestOverEndEndsFirst) {
  Add(1, 1, 20240315180000, 20240315185000).PgmRunning = 1;
  Add(2, 1, 20240315180000, 20240315184000).PgmRunning = 1;
  Pass();
  ASSERT_EQ(runner.runs.size(), 1u);
  EXPECT_EQ(runner.runs[0].sys, 2);
}

TEST_F(SchedulerTest, LongMacroDoesNotLoseTheNextStart) {
  runner.secondsPerMacro = 5;
  Add(1, 1, 20240315190000, 20240315193000);
  Add(2, 1, 20240315190002, 20240315190010);  // opens while the first macro runs
  Pass();
  ASSERT_EQ(runner.runs.size(), 1u);
  EXPECT_EQ(clock.Get(), 20240315190005);
  Pass();  // the next pass reads the clock again and starts it late, within its window
  ASSERT_EQ(runner.runs.size(), 2u);
  EXPECT_EQ(runner.runs[1].sys, 2);
  EXPECT_EQ(sched.at(2, 1).PgmRunning, 1);
}

TEST_F(SchedulerTest, SleepTimerRunsOnlyTheEndMacroAndDisappears) {
  sched.OverRunSec[3] = 30;
  Add(3, 1, 20240316210000, 20240316215400, 5);
  clock.Set(20240315235020);
  SetSleepTimer(sched, 3, clock.Now(), 30);  // 23:50 - 00:20, running, no start macro
  Pass();
  EXPECT_TRUE(runner.runs.empty());
  clock.Set(20240316002029);
  Pass();
  EXPECT_TRUE(runner.runs.empty());  // the end is due with the overrun seconds
  clock.Set(20240316002030);
  Pass();
  ASSERT_EQ(runner.runs.size(), 1u);
  EXPECT_EQ(runner.runs[0].kind, 1);
  EXPECT_EQ(runner.runs[0].sys, 3);
  EXPECT_EQ(rireki[0].substr(0, 6), "終了");
  EXPECT_NE(rireki[0].find("スリープ・タイマー"), std::string::npos);
  EXPECT_EQ(sched.at(3, 1).PgmCount, 5);  // the sleep slot is gone; the other moved up
  EXPECT_EQ(sched.at(3, 2).PgmCount, 0);
}

TEST_F(SchedulerTest, TickActsOncePerClockSecond) {
  Add(1, 1, 20240315190000, 20240315193000);
  scheduler.Tick();
  scheduler.Tick();  // same hh:mm:ss: no pass
  EXPECT_EQ(runner.runs.size(), 1u);
  EXPECT_EQ(scheduler.SendMailCount(), 1);
  clock.AdvanceMs(300);
  scheduler.Tick();
  EXPECT_EQ(scheduler.SendMailCount(), 1);
  clock.AdvanceMs(700);
  scheduler.Tick();
  EXPECT_EQ(scheduler.SendMailCount(), 2);
}

TEST_F(SchedulerTest, HistoryTailFollowsTheWindow) {
  Add(1, 1, 20240315190000, 20240315193000);
  host.view = MainView::HiddenNotMinimised;
  Pass();
  EXPECT_NE(rireki[0].find("  送信テスト"), std::string::npos);
}

TEST(MailHours, WindowsAcrossMidnightAndWithinTheDay) {
  struct {
    int first, last, hour;
    bool in;
  } cases[] = {{22, 6, 23, true}, {22, 6, 3, true},  {22, 6, 12, false}, {22, 6, 22, true},
               {22, 6, 6, true},  {22, 6, 7, false}, {6, 22, 22, true},  {6, 22, 23, false},
               {6, 22, 5, false}, {0, 23, 0, true},  {5, 5, 5, true},    {5, 5, 6, false}};
  for (auto c : cases) EXPECT_EQ(InMailHours(c.first, c.last, c.hour), c.in) << c.first << "-" << c.last << " at " << c.hour;
}

TEST_F(SchedulerTest, MailCheckComesAfterTheIntervalOnlyWhenQuiet) {
  mail.settings = {true, 3, 0, 23, false};
  auto tickSeconds = [&](int n) {
    for (int i = 0; i < n; ++i) {
      clock.AdvanceSeconds(1);
      scheduler.Tick();
    }
  };
  tickSeconds(4);  // MailWaitCount 0..3 -> 4
  EXPECT_EQ(mail.polls, 0);
  mail.quiet = false;  // a window starts or ends within two minutes
  tickSeconds(3);
  EXPECT_EQ(mail.polls, 0);
  mail.quiet = true;
  {
    // A dialog holding a system: the check waits for it.
    SystemHold form;
    form.Add(3);
    tickSeconds(2);
    EXPECT_EQ(mail.polls, 0);
  }
  tickSeconds(1);
  EXPECT_EQ(mail.polls, 1);
  EXPECT_EQ(scheduler.MailWaitCount(), 0);
  // Interval + 2 passes later the next check.
  tickSeconds(4);
  EXPECT_EQ(mail.polls, 1);
  tickSeconds(1);
  EXPECT_EQ(mail.polls, 2);
  // Pending mail that could not all be sent: no poll.
  mail.nothingPending = false;
  tickSeconds(5);
  EXPECT_EQ(mail.polls, 2);
  // Recording with "録音中はメールチェックしない".
  mail.nothingPending = true;
  mail.settings.quietWhileRecording = true;
  recording.recording = true;
  tickSeconds(10);
  EXPECT_EQ(mail.polls, 2);
}

TEST_F(SchedulerTest, WaitingMailIsSentEverySixtyFirstPassEvenWithMailReservationsOff) {
  for (int i = 0; i < 61; ++i) {
    clock.AdvanceSeconds(1);
    scheduler.Tick();
  }
  EXPECT_EQ(mail.sends, 1);
  EXPECT_EQ(mail.polls, 0);
}

TEST_F(SchedulerTest, PassesGoOnWhileTheMailWorkerIsBusy_OnlyTheMailStepsWait) {
  struct WorkerMail : MailTickPort {
    MailTickSettings Settings() const override { return {true, 0, 0, 23, false}; }
    bool SendPendingMail() override {
      ++sends;
      return true;
    }
    bool MailQuietAhead(int) override { return true; }
    void PollMailbox() override {
      ++polls;
      busy = true;  // the check goes on on the worker
    }
    bool Busy() const override { return busy; }
    void BetweenPasses() override { ++drains; }
    bool busy = false;
    int sends = 0, polls = 0, drains = 0;
  } m;
  Scheduler s2(sched, rireki, dir, saver, clock, now, host, runner, recording, m);
  Add(1, 1, 20240315190005, 20240315193000);
  for (int i = 0; i < 2; ++i) {
    clock.AdvanceSeconds(1);
    s2.Tick();
  }
  ASSERT_EQ(m.polls, 1);
  EXPECT_TRUE(s2.MailBusy());
  const int sends = m.sends;
  // The reservation's second comes while the check hangs: it starts in that second.
  while (clock.Get() < 20240315190005) {
    clock.AdvanceSeconds(1);
    s2.Tick();
  }
  ASSERT_EQ(runner.runs.size(), 1u);
  EXPECT_EQ(runner.runs[0].sys, 1);
  EXPECT_EQ(m.sends, sends);  // no mail step while busy
  EXPECT_EQ(m.polls, 1);
  EXPECT_EQ(m.drains, 5);     // every pass takes what the worker handed back
  // The worker reports the end: the mail steps come back, the count starts again.
  m.busy = false;
  clock.AdvanceSeconds(1);
  s2.Tick();
  EXPECT_FALSE(s2.MailBusy());
  EXPECT_EQ(s2.MailWaitCount(), 1);
}

TEST_F(SchedulerTest, FirstMailCheckComesSoonAfterStartUp) {
  mail.settings = {true, 600, 0, 23, false};
  for (int i = 0; i < 11; ++i) {
    clock.AdvanceSeconds(1);
    scheduler.Tick();
  }
  EXPECT_EQ(mail.polls, 0);
  clock.AdvanceSeconds(1);
  scheduler.Tick();
  EXPECT_EQ(mail.polls, 1);
}

TEST_F(SchedulerTest, FreeSpaceWatchStopsARecordingOnAFullDisk) {
  scheduler.FreeSpaceWatch();
  EXPECT_EQ(recording.stops, 0);
  recording.recording = true;
  scheduler.FreeSpaceWatch();
  EXPECT_EQ(recording.stops, 0);
  recording.room = false;
  scheduler.FreeSpaceWatch();
  EXPECT_EQ(recording.stops, 1);
  EXPECT_EQ(rireki[0].substr(0, 6), "◆容");
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

// A silent recording asks for its start macro once more: it runs at the next pass, once, for
// the reservation running in that system, without a history line of its own; a system with
// nothing running runs nothing.
TEST_F(SchedulerTest, StartMacroAgainRunsOnceForTheRunningReservation) {
  Add(3, 1, 20240315185000, 20240315200000);
  Pass();
  ASSERT_EQ(runner.runs.size(), 1u);
  int ran = 0;
  scheduler.RunStartAgain(3, [&] { ++ran; });
  clock.AdvanceSeconds(1);
  Pass();
  ASSERT_EQ(runner.runs.size(), 2u);
  EXPECT_EQ(runner.agains, 1);
  EXPECT_EQ(runner.runs[1].sys, 3);
  EXPECT_EQ(runner.runs[1].pgm, 1);
  EXPECT_EQ(runner.runs[1].kind, 0);
  EXPECT_EQ(ran, 1);
  EXPECT_TRUE(host.schedulerOn && host.clockOn);
  EXPECT_FALSE(scheduler.InMacro());
  EXPECT_TRUE(rireki[1].empty()) << rireki[1];  // the start's line alone
  clock.AdvanceSeconds(1);
  Pass();
  EXPECT_EQ(runner.runs.size(), 2u);
  scheduler.RunStartAgain(2, [&] { ++ran; });
  clock.AdvanceSeconds(1);
  Pass();
  EXPECT_EQ(runner.runs.size(), 2u);
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace zel
