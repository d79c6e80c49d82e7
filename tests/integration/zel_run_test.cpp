// zel as a user runs it: a data folder, the controller simulator on a pseudo-terminal, message
// boxes seen through ZEL_UI_LOG / ZEL_UI_AUTO.
#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/data_files.h"
#include "core/file_io.h"
#include "core/file_set.h"
#include "core/time_calc.h"
#include "device/macro.h"
#include "support/file_watch.h"
#include "support/reservations.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "support/zel_process.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using test::ReadHistory;
using test::SimProcess;
using test::WaitFor;
using test::ZelProcess;

DTNum Now() { return ToDT(SystemClock().Now()); }

// An every-day reservation as the entry forms store it.
Pgm& Everyday(Schedule& s, int sys, DTNum start, DTNum end, int count, int ch,
              const std::string& comment) {
  return test::AddReservation(s, sys, 1, start, end, count, "1111111", comment, ch);
}

Schedule ReadBack(const fs::path& home) {
  Schedule s;
  s.Resize(LoadSysMax(home), LoadPgmMax(home));
  ReadPgmFiles(home, s);
  return s;
}

bool HistoryHas(const fs::path& home, const std::string& head, const std::string& tail) {
  for (const auto& l : ReadHistory(home))
    if (l.rfind(head, 0) == 0 && l.size() >= tail.size() &&
        l.compare(l.size() - tail.size(), tail.size(), tail) == 0)
      return true;
  return false;
}

TEST(ZelRun, ReservationRunsItsMacrosAgainstTheControllerAndRollsForward) {
  test::TempDir tmp;
  const fs::path home = tmp.path();
  SimProcess sim({});
  ASSERT_FALSE(sim.path().empty());
  SavePortNo(home, 1);

  // System 1: due about ten seconds after start (start-up takes about seven), eight seconds long
  // so that a busy machine still starts it within its window, two runs.
  // System 2: was running when zel stopped and its window passed: ended at the first pass.
  // System 3: idle, its window passed: rolled forward without a history line.
  Schedule s;
  s.Resize(kDefaultSysMax, kDefaultPgmMax);
  const DTNum t0 = AddSeconds(Now(), 12);
  Everyday(s, 1, t0, AddSeconds(t0, 8), 2, 37, "ニュース");
  Everyday(s, 2, SubSeconds(Now(), 7200), SubSeconds(Now(), 3600), 5, 4, "走行中");
  s.at(2, 1).PgmRunning = 1;
  Everyday(s, 3, SubSeconds(Now(), 7200), SubSeconds(Now(), 3600), 3, 5, "過ぎた予約");
  ASSERT_TRUE(SavePgmFiles(home, s));
  MacroTable macros;
  SizeMacroTable(macros, kDefaultSysMax);
  macros.Step(1, kMacroStart, 0) = {1, 5, 300, 0, "電源"};
  macros.Step(1, kMacroEnd, 0) = {2, 3, 300, 0, "停止"};
  macros.Step(2, kMacroEnd, 0) = {3, 7, 300, 0, "切"};
  ASSERT_TRUE(WriteMacros(home, macros));

  ZelProcess zel(home, {"ZEL_COM1=" + sim.path(), "ZEL_UI_LOG=1"});
  // The passed running reservation ends first: its end macro reaches the controller.
  ASSERT_TRUE(WaitFor([&] { return HistoryHas(home, "終了", "走行中"); }, 40))
      << zel.Err() << [&] {
           std::string out;
           for (auto& e : sim.Events()) out += std::to_string(e.ms) + " " + e.what + "\n";
           return out;
         }();
  EXPECT_FALSE(sim.Events("SIGNAL 2,6").empty());
  // The start, then the end of system 1.
  ASSERT_TRUE(WaitFor([&] { return HistoryHas(home, "開始", "ニュース"); }, 40)) << zel.Err();
  EXPECT_FALSE(sim.Events("SIGNAL 0,4").empty());
  // (The history is saved just before the reservation files.)
  EXPECT_TRUE(WaitFor([&] { return ReadBack(home).at(1, 1).PgmRunning == 1; }, 3));
  ASSERT_TRUE(WaitFor([&] { return HistoryHas(home, "終了", "ニュース"); }, 30)) << zel.Err();
  EXPECT_FALSE(sim.Events("SIGNAL 1,2").empty());

  // Counted down and rolled forward to tomorrow, on disk.
  ASSERT_TRUE(WaitFor([&] { return ReadBack(home).at(1, 1).PgmStart > t0; }, 3));
  Schedule after = ReadBack(home);
  EXPECT_EQ(after.at(1, 1).PgmRunning, 0);
  EXPECT_EQ(after.at(1, 1).PgmCount, 1);
  EXPECT_EQ(after.at(1, 1).PgmStart, MakeDT(AddDays(DatePart(t0), 1), TimePart(t0)));
  EXPECT_EQ(after.at(2, 1).PgmCount, 4);
  EXPECT_EQ(after.at(2, 1).PgmRunning, 0);
  EXPECT_EQ(after.at(3, 1).PgmCount, 3);
  EXPECT_GT(after.at(3, 1).PgmStart, Now());
  // The passed one never started: its only line tells that it was lost, and why.
  for (const auto& l : ReadHistory(home))
    if (l.find("過ぎた予約") != std::string::npos)
      EXPECT_NE(l.find("予約が実行されませんでした"), std::string::npos) << l;

  zel.Signal(SIGTERM);
  EXPECT_EQ(zel.Wait(10), 0);
  EXPECT_TRUE(fs::exists(home / "Wind_Pos.DAT"));
  EXPECT_TRUE(fs::exists(home / "Wind_Sta.DAT"));
}

TEST(ZelRun, SecondInstanceRefusesAndTheFirstRunsOnAndSavesOnSigterm) {
  test::TempDir tmp;
  const fs::path home = tmp.path();
  SavePortNo(home, -1);
  Schedule s;
  s.Resize(kDefaultSysMax, kDefaultPgmMax);
  Everyday(s, 0, AddSeconds(Now(), 86400), AddSeconds(Now(), 90000), 3, 1, "明日");
  ASSERT_TRUE(SavePgmFiles(home, s));

  // A place beyond the right edge of the screen (offscreen: 800 x 600), as after a smaller screen.
  ASSERT_TRUE(SaveWindowPos(home, {99990, 30}));
  test::FileWatch watch(home);
  ZelProcess first(home, {"ZEL_UI_LOG=1"});
  ASSERT_TRUE(WaitFor([&] { return fs::exists(home / ".zel.lock"); }, 10));
  ZelProcess second(home, {"ZEL_UI_AUTO=1"});
  EXPECT_EQ(second.Wait(10), 1);
  EXPECT_NE(second.Err().find("注意！\tＺＥＬは既に動いています"), std::string::npos) << second.Err();
  EXPECT_TRUE(first.Running());

  // Let the first one finish its start-up: the window's place is the last file it reads, after
  // the reservations. Then stop it the orderly way.
  ASSERT_TRUE(WaitFor([&] { return watch.Read("Wind_Pos.DAT"); }, 30));
  fs::remove(home / "PGM0.DAT");
  fs::remove(home / "Wind_Pos.DAT");
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(10), 0) << first.Err();
  EXPECT_EQ(ReadBack(home).at(0, 1).PgmComment, "明日");
  // Saved again at exit: moved left so that its right edge touches the screen's (15 twips a
  // pixel at 96 dpi), the top kept.
  WindowPos pos;
  ASSERT_TRUE(LoadWindowPos(home, pos));
  EXPECT_GT(pos.left, 0);
  EXPECT_LE(pos.left, (800 - 600) * 15);
  EXPECT_EQ(pos.top, 30);
  int state = -1;
  ASSERT_TRUE(LoadWindowState(home, state));
  EXPECT_EQ(state, 0);
  EXPECT_FALSE(fs::exists(home / ".zel.lock"));
}

TEST(ZelRun, FirstStartAsksForTheControllerAndAMissingPortIsRefused) {
  test::TempDir tmp;
  const fs::path home = tmp.path();
  {
    // No ComPort.DAT: the question comes (ZEL_UI_AUTO answers Yes), then the port choice waits.
    ZelProcess zel(home, {"ZEL_UI_AUTO=1"});
    ASSERT_TRUE(WaitFor([&] {
      return zel.Err().find("選択して下さい！\t学習リモコンで外部機器を制御しますか？\t?Y") !=
             std::string::npos;
    }, 10)) << zel.Err();
    zel.Signal(SIGTERM);
    EXPECT_EQ(zel.Wait(10), 1);  // ended during start-up: nothing to save
  }
  // Port 1 names a device that does not exist: waited for, then the port error, then the port
  // choice again.
  SavePortNo(home, 1);
  ZelProcess zel(home, {"ZEL_UI_AUTO=1", "ZEL_COM1=/nonexistent/tty", "ZEL_PORT_WAIT_SEC=1"});
  ASSERT_TRUE(WaitFor([&] {
    return zel.Err().find("エラー発生\t指定のＣＯＭポートは、他のソフトが使用中か存在しません。") !=
           std::string::npos;
  }, 10)) << zel.Err();
  EXPECT_TRUE(zel.Running());
  // The stored number stays until somebody chooses another one.
  int portNo = 9;
  LoadPortNo(home, portNo);
  EXPECT_EQ(portNo, 1);
  zel.Signal(SIGTERM);
  EXPECT_EQ(zel.Wait(10), 1);
}

// Lines of the ZEL_UI_LOG output that contain `text`.
size_t Count(const std::string& err, const std::string& text) {
  size_t n = 0;
  for (size_t p = err.find(text); p != std::string::npos; p = err.find(text, p + text.size())) ++n;
  return n;
}

TEST(ZelRun, ControllerPulledInOneMacroAndNobodyThereTheOtherSystemStillStarts) {
  test::TempDir tmp;
  const fs::path home = tmp.path();
  SimProcess sim({"--exit-after-signals", "1"});
  ASSERT_FALSE(sim.path().empty());
  SavePortNo(home, 1);
  Schedule s;
  s.Resize(kDefaultSysMax, kDefaultPgmMax);
  const DTNum t0 = AddSeconds(Now(), 14);
  Everyday(s, 1, t0, AddSeconds(t0, 480), 3, 1, "消える機器");
  Everyday(s, 2, AddSeconds(t0, 20), AddSeconds(t0, 500), 3, 2, "後の予約");
  ASSERT_TRUE(SavePgmFiles(home, s));
  MacroTable macros;
  SizeMacroTable(macros, kDefaultSysMax);
  for (int sys : {1, 2}) {
    for (int i = 0; i < 4; ++i) macros.Step(sys, kMacroStart, i) = {1, static_cast<int16_t>(1 + i), 200, 500, "信号"};
    macros.Step(sys, kMacroStart, 4) = {1, 9, 200, 0, "最後"};
  }
  ASSERT_TRUE(WriteMacros(home, macros));

  // Nobody answers: ZEL_UI_LOG only, every box closes after its idle time (five seconds here in
  // place of 65: what closes them is the same).
  ZelProcess zel(home, {"ZEL_COM1=" + sim.path(), "ZEL_UI_LOG=1", "ZEL_IDLE_MS=5000"});
  const std::string portBox = "エラー発生\tＣＯＭポートが異常です！";
  const std::string silentBox = "エラー発生\tトルバン２の応答がありません";
  ASSERT_TRUE(WaitFor([&] { return !sim.running(); }, 60)) << zel.Err();
  // The first run shows each of its two boxes once and does not wait for them.
  ASSERT_TRUE(WaitFor([&] { return HistoryHas(home, "開始", "消える機器"); }, 30)) << zel.Err();
  std::string err = zel.Err();
  EXPECT_EQ(Count(err, portBox), 1u) << err;
  EXPECT_EQ(Count(err, silentBox), 1u) << err;
  EXPECT_EQ(Count(err, "(idle close)\tエラー発生"), 0u) << "the boxes close by themselves later";
  EXPECT_TRUE(HistoryHas(home, "◆応", "消える機器"));
  // The second run meets the vanished port too: with its box open, SIGTERM ends zel the orderly
  // way within 5 s, and its start is in the history.
  ASSERT_TRUE(WaitFor([&] { return Count(zel.Err(), portBox) == 2; }, 30)) << zel.Err();
  const auto t = std::chrono::steady_clock::now();
  zel.Signal(SIGTERM);
  EXPECT_EQ(zel.Wait(10), 0) << zel.Err();
  EXPECT_LT(std::chrono::steady_clock::now() - t, std::chrono::seconds(5));
  EXPECT_TRUE(HistoryHas(home, "開始", "後の予約")) << zel.Err();
  Schedule after = ReadBack(home);
  EXPECT_EQ(after.at(1, 1).PgmRunning, 1);
  EXPECT_EQ(after.at(2, 1).PgmRunning, 1);
  EXPECT_TRUE(fs::exists(home / "Wind_Pos.DAT"));
}

TEST(ZelRun, SavedPortsDeviceAppearingLateIsWaitedForWithoutAQuestion) {
  test::TempDir tmp;
  const fs::path home = tmp.path();
  const fs::path link = home / "torvan-link";
  SavePortNo(home, 1);
  Schedule s;
  s.Resize(kDefaultSysMax, kDefaultPgmMax);
  Everyday(s, 0, SubSeconds(Now(), 5), AddSeconds(Now(), 600), 2, 3, "再接続");
  ASSERT_TRUE(SavePgmFiles(home, s));
  ZelProcess zel(home, {"ZEL_COM1=" + link.string(), "ZEL_UI_LOG=1"});
  // The adapter comes up ten seconds after zel (after a power cut, say).
  std::this_thread::sleep_for(std::chrono::seconds(10));
  SimProcess sim({"--link", link.string()});
  // Checked without a question, then the schedule runs with the controller.
  ASSERT_TRUE(WaitFor([&] { return HistoryHas(home, "開始", "再接続"); }, 40)) << zel.Err();
  EXPECT_GE(sim.Events("CHECK").size(), 2u);  // the start-up check and the macro's
  zel.Signal(SIGTERM);
  EXPECT_EQ(zel.Wait(10), 0) << zel.Err();
  const std::string err = zel.Err();
  EXPECT_EQ(err.find("指定のＣＯＭポート"), std::string::npos) << err;
  EXPECT_EQ(err.find("選択して下さい"), std::string::npos) << err;
  int portNo = 0;
  LoadPortNo(home, portNo);
  EXPECT_EQ(portNo, 1);
}

TEST(ZelRun, WithoutTheDeviceAndNobodyThereTheScheduleRunsAfterTheBound) {
  test::TempDir tmp;
  const fs::path home = tmp.path();
  SavePortNo(home, 1);
  Schedule s;
  s.Resize(kDefaultSysMax, kDefaultPgmMax);
  Everyday(s, 0, SubSeconds(Now(), 5), AddSeconds(Now(), 600), 2, 3, "待たずに");
  ASSERT_TRUE(SavePgmFiles(home, s));
  ZelProcess zel(home, {"ZEL_COM1=" + (home / "no-such-tty").string(), "ZEL_UI_LOG=1",
                        "ZEL_PORT_WAIT_SEC=2", "ZEL_IDLE_MS=1500"});
  // The wait, the port box, the unanswered port dialog, then the schedule without the
  // controller: one history line says so.
  ASSERT_TRUE(WaitFor([&] { return HistoryHas(home, "開始", "待たずに"); }, 40)) << zel.Err();
  const std::string err = zel.Err();
  EXPECT_NE(err.find("エラー発生\t指定のＣＯＭポートは、他のソフトが使用中か存在しません。"),
            std::string::npos) << err;
  size_t notes = 0;
  for (const auto& l : ReadHistory(home))
    if (l.find("応答がないためトルバン２を使わずに起動しました") != std::string::npos) ++notes;
  EXPECT_EQ(notes, 1u);
  int portNo = 0;
  LoadPortNo(home, portNo);
  EXPECT_EQ(portNo, 1);  // asked again at the next start
  zel.Signal(SIGTERM);
  EXPECT_EQ(zel.Wait(10), 0) << zel.Err();
}

TEST(ZelRun, FirstStartWithNobodyToAnswerTheQuestionRunsTheScheduleWithoutTheController) {
  test::TempDir tmp;
  const fs::path home = tmp.path();
  Schedule s;
  s.Resize(kDefaultSysMax, kDefaultPgmMax);
  Everyday(s, 0, SubSeconds(Now(), 5), AddSeconds(Now(), 600), 2, 3, "初回");
  ASSERT_TRUE(SavePgmFiles(home, s));
  ZelProcess zel(home, {"ZEL_UI_LOG=1", "ZEL_IDLE_MS=1500"});
  ASSERT_TRUE(WaitFor([&] { return HistoryHas(home, "開始", "初回"); }, 30)) << zel.Err();
  EXPECT_NE(zel.Err().find("(idle close)\t選択して下さい！"), std::string::npos) << zel.Err();
  EXPECT_FALSE(fs::exists(home / "ComPort.DAT"));  // the question comes again next time
  zel.Signal(SIGTERM);
  EXPECT_EQ(zel.Wait(10), 0) << zel.Err();
}

TEST(ZelRun, ReservationAcrossMidnightAtTheEndOfTheYear) {
  // libfaketime preloaded into zel itself (the faketime wrapper would stand between the test and
  // zel's process); "@" lets the clock run from there.
  const char* lib = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
  if (!fs::exists(lib)) GTEST_SKIP() << "faketime not installed";
  test::TempDir tmp;
  const fs::path home = tmp.path();
  SavePortNo(home, -1);
  Schedule s;
  s.Resize(kDefaultSysMax, kDefaultPgmMax);
  // Open from 23:59:47: the first pass starts it however long start-up takes on a busy machine.
  Everyday(s, 0, 20241231235947, 20250101000003, 1, 9, "年越し");
  ASSERT_TRUE(SavePgmFiles(home, s));
  ZelProcess zel(home, {"ZEL_UI_LOG=1", std::string("LD_PRELOAD=") + lib,
                        "FAKETIME=@2024-12-31 23:59:45", "FAKETIME_DONT_RESET=1"});
  ASSERT_TRUE(WaitFor([&] { return HistoryHas(home, "終了", "年越し"); }, 40)) << zel.Err();
  auto h = ReadHistory(home);
  ASSERT_GE(h.size(), 2u);
  EXPECT_EQ(h[1].rfind("開始 24-12-31 火 23:59:", 0), 0u) << h[1];
  EXPECT_EQ(h[0].rfind("終了 25-01-01 水  0:00:0", 0), 0u) << h[0];
  // The last run: emptied (the reservations are saved after the history).
  EXPECT_TRUE(WaitFor([&] { return ReadBack(home).at(0, 1).PgmCount == 0; }, 10));
  zel.Signal(SIGTERM);
  EXPECT_EQ(zel.Wait(10), 0);
}

// Start-up after a crash in the middle of a set save, with maxima lowered below what stored
// reservations need: the set is finished, its leftovers removed, and no reservation is lost.
TEST(ZelRun, StartUpFinishesAHalfSavedSetAndKeepsReservationsAboveLoweredMaxima) {
  test::TempDir tmp;
  const fs::path home = tmp.path();
  SavePortNo(home, -1);
  Schedule s;
  s.Resize(kDefaultSysMax, kDefaultPgmMax);
  const DTNum tomorrow = AddSeconds(Now(), 86400);
  const DTNum end = AddSeconds(tomorrow, 600);
  for (int p = 1; p <= 8; ++p) test::AddReservation(s, 2, p, tomorrow, end, 3, "1111111", "二", p);
  Everyday(s, 9, tomorrow, end, 3, 9, "九");
  ASSERT_TRUE(SavePgmFiles(home, s));
  ASSERT_TRUE(SaveMaxima(home, 4, 5));
  // The set had committed (its journal is in place) but PGM1.DAT was not yet renamed.
  Schedule next = s;
  Everyday(next, 1, tomorrow, end, 3, 1, "途中の保存");
  SetFaults killedBeforeRename;
  killedBeforeRename.crash = true;
  killedBeforeRename.allow = [](SetStep step, int) { return step != SetStep::Rename; };
  ASSERT_TRUE(SaveFileSet(home, {PgmFile(next, 1)}, &killedBeforeRename).committed);
  ASSERT_TRUE(WriteFileAtomic(home, ".zel-set.Groups.DAT.zzz999", "half"));

  ZelProcess zel(home, {"ZEL_UI_AUTO=1"});
  ASSERT_TRUE(WaitFor([&] { return HistoryHas(home, "◆ ", "予約数8"); }, 30)) << zel.Err();
  zel.Signal(SIGTERM);
  EXPECT_EQ(zel.Wait(10), 0) << zel.Err();
  EXPECT_EQ(LoadSysMax(home), 9);
  EXPECT_EQ(LoadPgmMax(home), 8);
  Schedule after = ReadBack(home);
  EXPECT_EQ(after.at(1, 1).PgmComment, "途中の保存");
  EXPECT_EQ(after.at(2, 8).PgmComment, "二");
  EXPECT_EQ(after.at(9, 1).PgmComment, "九");
  for (const auto& e : fs::directory_iterator(home))
    EXPECT_NE(e.path().filename().string().rfind(".zel-set.", 0), 0u) << e.path();
}

}  // namespace
}  // namespace zel
