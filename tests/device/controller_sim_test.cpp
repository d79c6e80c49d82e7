// The real termios port against the controller simulator on a pseudo-terminal: whole macros run
// through the runner window, with times checked loosely enough for a busy machine.

#include <QApplication>
#include <gtest/gtest.h>

#include "device/rs232c_window.h"
#include "support/fakes.h"
#include "support/qt_app.h"
#include "support/sim_process.h"
#include "support/wait_for.h"

namespace zel {
namespace {

using test::FakeUi;
using test::MonoMs;
using test::SimProcess;

// Timers fire late, never early; the machine may be busy with other tests.
constexpr double kEarly = 25, kLate = 200;

// Stands in for the sender of start notices and keeps each text, so a test can tell a macro that
// went through (one notice) from an abandoned one (none).
class NoticeLog final : public StartNotice {
 public:
  void SendStartNotice(const std::string& c) override { sent.push_back(c); }
  std::vector<std::string> sent;
};

struct ControllerSim : ::testing::Test {
  static void SetUpTestSuite() { test::QtApp(); }

  SystemClock clock;
  FakeUi ui;
  TermiosPort port;
  Torvan torvan{port, ui, clock};
  SerialTransmitter tx{torvan};
  Schedule sched;
  MacroTable macros;
  RecState rec;
  NoRecorder recorder;
  NoticeLog notice;
  std::vector<std::string> history;

  // Programme 1 of system 1 is the current one and its start macro is the one run. Its channel 37
  // is what a kSigChTens step resolves against: the tens digit 3 is sent as signal 3.
  ControllerSim() {
    sched.Resize(2, 3);
    SizeMacroTable(macros, 2);
    sched.CurSys = 1;
    sched.CurPgm = 1;
    sched.MacroKind = kMacroStart;
    sched.NowDT = 20240315190000;
    sched.at(1, 1).PgmCh = 37;
    sched.at(1, 1).PgmCount = 1;
    sched.at(1, 1).PgmComment = "ニュース";
  }
  MacroStep& Step(int i) { return macros.Step(1, kMacroStart, i); }

  // Runs the macro in its window; returns when the window has closed.
  void RunWindow() {
    RunMacroWindow({sched, macros, rec, recorder, notice, tx, ui,
                    [this](const std::string& e) { history.push_back(e); }, true, {}});
  }

  // The window is lopsided because timers run late: a wanted 350 ms passes from 325 to 550.
  static void Near(double got, double want, const char* what) {
    EXPECT_GE(got, want - kEarly) << what;
    EXPECT_LE(got, want + kLate) << what;
  }
};

TEST_F(ControllerSim, AMacroReachesTheControllerWithItsTiming) {
  SimProcess sim({});
  ASSERT_FALSE(sim.path().empty());
  ASSERT_TRUE(port.OpenPath(sim.path()).ok());
  Step(0) = {1, 5, 300, 600, "電源"};
  Step(1) = {2, kSigChTens, 200, 0, "Ch"};  // channel 37: signal 3

  double t0 = MonoMs();
  RunWindow();
  double took = MonoMs() - t0;
  ASSERT_TRUE(sim.WaitEvents("END", 2));  // the log may trail the window's close

  auto sig = sim.Events("SIGNAL");
  auto end = sim.Events("END");
  ASSERT_EQ(sig.size(), 2u);
  ASSERT_EQ(end.size(), 2u);
  EXPECT_EQ(sig[0].what, "SIGNAL 0,4");
  EXPECT_EQ(sig[1].what, "SIGNAL 1,2");
  Near(sig[0].ms - t0, 350, "first signal after the window shows");
  Near(end[0].ms - sig[0].ms, 300, "StepLength");
  Near(sig[1].ms - end[0].ms, 600, "StepInterval");
  Near(end[1].ms - sig[1].ms, 200, "StepLength of the last step");
  Near(took, 350 + 300 + 600 + 200, "whole macro");
  EXPECT_EQ(sim.Events("CHECK").size(), 2u);
  EXPECT_TRUE(sim.Events("JUNK").empty());
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_TRUE(history.empty());
  EXPECT_EQ(notice.sent, std::vector<std::string>{"ニュース"});
}

TEST_F(ControllerSim, UnansweredChecksAreRetriedEvery200ms) {
  SimProcess sim({"--bad-checks", "4"});
  ASSERT_TRUE(port.OpenPath(sim.path()).ok());
  Step(0) = {3, 1, 100, 0, ""};
  RunWindow();
  ASSERT_TRUE(sim.WaitEvents("SIGNAL", 1));
  auto checks = sim.Events("CHECK");
  ASSERT_EQ(checks.size(), 5u);
  for (size_t i = 1; i < checks.size(); ++i) Near(checks[i].ms - checks[i - 1].ms, 200, "retry");
  auto sig = sim.Events("SIGNAL");
  ASSERT_EQ(sig.size(), 1u);
  Near(sig[0].ms - checks.back().ms, 150, "signal after the good check");
  EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(ControllerSim, AGarbledAnswerAbandonsTheMacro) {
  SimProcess sim({"--garbage"});
  ASSERT_TRUE(port.OpenPath(sim.path()).ok());
  Step(0) = {3, 1, 100, 0, ""};
  RunWindow();
  EXPECT_TRUE(sim.Events("SIGNAL").empty());
  // The run gives up after five checks without sending a signal, leaving one history entry, one
  // box and no start notice.
  EXPECT_EQ(sim.Events("CHECK").size(), 5u);
  EXPECT_EQ(history, std::vector<std::string>{"◆応"});
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, "トルバン２の応答がありません");
  EXPECT_TRUE(notice.sent.empty());
}

TEST_F(ControllerSim, PullingTheDeviceMidMacroNeverHangs) {
  SimProcess sim({"--exit-after-signals", "1"});
  ASSERT_TRUE(port.OpenPath(sim.path()).ok());
  Step(0) = {1, 1, 300, 500, ""};
  Step(1) = {1, 2, 300, 500, ""};
  Step(2) = {1, 3, 300, 0, ""};
  double t0 = MonoMs();
  RunWindow();
  // Undisturbed, the three steps would take 350 + 300 + 500 + 300 + 500 + 300 = 2250 ms; the bound
  // leaves room for the retries after the device has gone.
  EXPECT_LT(MonoMs() - t0, 8000);
  EXPECT_FALSE(sim.running());
  EXPECT_EQ(sim.Events("SIGNAL").size(), 1u);
  EXPECT_EQ(history, std::vector<std::string>{"◆応"});
  // One box for the port however often it fails in the run, then the controller's silence.
  ASSERT_EQ(ui.boxes.size(), 2u);
  EXPECT_EQ(ui.boxes[0].text, "ＣＯＭポートが異常です！");
  EXPECT_EQ(ui.boxes[1].text, "トルバン２の応答がありません");
  EXPECT_TRUE(notice.sent.empty());
}

TEST_F(ControllerSim, InitialisationAfterGoInTwoPieces) {
  SimProcess sim({"--need-init", "--split-go", "--go-after", "300"});
  ASSERT_TRUE(port.OpenPath(sim.path()).ok());
  // Checks go unanswered until the block came; after the fourth the controller asks for it.
  for (int i = 1; i <= 4; ++i) {
    ASSERT_TRUE(torvan.SendCrCr().ok());
    ASSERT_TRUE(torvan.SendCheck().ok());
    ASSERT_TRUE(sim.WaitEvents("CHECK", static_cast<size_t>(i)));  // taken and left unanswered
  }
  EXPECT_TRUE(sim.Events("ANSWER").empty());
  // Everything that arrives until `want` has come (or 3 s have passed).
  auto readUntil = [&](const std::string& want) {
    std::string got;
    SerialStatus s;
    test::WaitFor([&] {
      got += torvan.ReadText(s);
      return !s.ok() || got.find(want) != std::string::npos;
    }, 3);
    EXPECT_TRUE(s.ok());
    return got;
  };
  ASSERT_EQ(readUntil("GO"), "GO");
  ASSERT_TRUE(torvan.SendInitBlock().ok());
  ASSERT_TRUE(sim.WaitEvents("INIT", 1));
  ASSERT_TRUE(torvan.SendCrCr().ok());
  ASSERT_TRUE(torvan.SendCheck().ok());
  EXPECT_EQ(readUntil("Ok\r\n"), "Ok\r\n");
  auto init = sim.Events("INIT");
  ASSERT_EQ(init.size(), 1u);
  EXPECT_EQ(init[0].what, "INIT ok");
}

}  // namespace
}  // namespace zel
