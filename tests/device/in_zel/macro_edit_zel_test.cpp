// The macro editor and the names dialog in the running zel: a dial renamed and a step added by
// keys (O, D, ...; O, M, ...) run at the next start against the controller simulator without a
// restart, and the macro file holds the step, byte for byte in the Windows program's format.
// With lircd chosen at the first start, a remote picked in the names dialog is what the next
// start sends.
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "core/clock.h"
#include "core/data_files.h"
#include "core/file_io.h"
#include "core/text.h"
#include "core/time_calc.h"
#include "device/macro.h"
#include "scheduler/zel_program.h"
#include "device/lirc.h"
#include "support/env_guard.h"
#include "support/fakes.h"
#include "support/lircd_process.h"
#include "support/process.h"
#include "support/qt_app.h"
#include "support/reservations.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "ui/event_pump.h"
#include "ui/qt_ui.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using test::EnvGuard;
using test::Later;
using test::WaitFor;

DTNum Now() { return ToDT(SystemClock().Now()); }

// The macro file as the Windows program writes it: the description, then 100 step lines.
std::string WindowsMacroFile(const std::vector<std::string>& stepLines) {
  std::string f = "\"\"\r\n";
  for (int i = 0; i < kMacroSteps; ++i)
    f += i < static_cast<int>(stepLines.size()) ? stepLines[i] + "\r\n" : "0,0,0,0,\"\"\r\n";
  return ToCp932(f);
}

// Runs `fn` on the modal dialog `name` once it is on top and active (polled, with a deadline).
void WhenOnTop(const QString& name, std::function<void(QWidget*)> fn, int triesLeft = 250) {
  Later([=] {
    QWidget* top = QApplication::activeModalWidget();
    if (top && top->objectName() == name && top->isActiveWindow()) {
      fn(top);
      return;
    }
    if (top && top->objectName() == name) top->activateWindow();
    if (triesLeft > 0) {
      WhenOnTop(name, fn, triesLeft - 1);
    } else {
      ADD_FAILURE() << "no dialog " << name.toStdString();
      if (top) top->close();
    }
  }, 20);
}

void Keys(const std::vector<int>& keys) {
  for (int k : keys) {
    QWidget* w = QApplication::focusWidget();
    if (!w) w = QApplication::activeModalWidget();
    QTest::keyClick(w, static_cast<Qt::Key>(k));
    QCoreApplication::processEvents();
  }
}

TEST(MacroEditInZel, AStepAddedByKeysRunsAtTheNextStartAndIsOnDisk) {
  test::QtApp();
  test::TempDir tmp;
  const fs::path home = tmp.Sub("home");
  test::SimProcess sim({});
  ASSERT_FALSE(sim.path().empty());
  ASSERT_TRUE(SavePortNo(home, 1));
  MacroTable macros;
  SizeMacroTable(macros, kDefaultSysMax);
  macros.Step(1, kMacroStart, 0) = {1, 3, 300, 1000, "old"};
  ASSERT_TRUE(WriteMacros(home, macros));
  EnvGuard com("ZEL_COM1", sim.path());
  EnvGuard autoUi("ZEL_UI_AUTO", "1");  // the notices of recorder steps would wait for OK

  QtUi ui;
  SystemClock clock;
  QtEventPump pump;
  ZelProgram program(home, clock, ui, pump);
  int code = 0;
  ASSERT_TRUE(program.StartUp(code)) << code;
  program.ShowWindow();
  MainWindow& w = program.window();
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  // The rest of start-up follows the first paint.
  QTRY_VERIFY_WITH_TIMEOUT(program.started(), 10000);

  // その他(O), ダイヤル名称と信号名称の設定(D): dial 2 becomes "Tuner" (Enter on the list, the
  // name over the old one, Enter; Tab to 戻る, Space).
  WhenOnTop("SetMain", [](QWidget*) { Keys({Qt::Key_D}); });
  WhenOnTop("DialName", [](QWidget*) {
    Keys({Qt::Key_Down, Qt::Key_Return});
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);  // the old name
    QTest::keyClicks(QApplication::focusWidget(), "Tuner");
    Keys({Qt::Key_Return, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Space});
  });
  QTest::keyClick(&w, Qt::Key_O);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(program.app().names.DialNames[2], "Tuner" + std::string(15, ' '));
  EXPECT_NE(ReadFileBytes(home, "DIALNAME.DAT").value_or("").find("\"Tuner\""), std::string::npos);
  EXPECT_TRUE(fs::exists(home / "SigName.DAT"));

  // その他(O), マクロ編集(M); system 1's start macro, after its step: dial 2, signal 7, 300 ms,
  // 250 ms; 戻る(Q). The new dial name is in the automatic comment.
  WhenOnTop("SetMain", [](QWidget*) { Keys({Qt::Key_M}); });
  WhenOnTop("MacroEdit", [](QWidget*) {
    Keys({Qt::Key_M, Qt::Key_Down, Qt::Key_L, Qt::Key_Down, Qt::Key_H, Qt::Key_Down, Qt::Key_S});
    for (int i = 0; i < 6; ++i) Keys({Qt::Key_Down});
    Keys({Qt::Key_W, Qt::Key_0, Qt::Key_0, Qt::Key_3, Qt::Key_0, Qt::Key_0});
    Keys({Qt::Key_N, Qt::Key_0, Qt::Key_0, Qt::Key_2, Qt::Key_5, Qt::Key_0, Qt::Key_I, Qt::Key_Q});
  });
  QTest::keyClick(&w, Qt::Key_O);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  ASSERT_EQ(program.app().macros.Step(1, kMacroStart, 1), (MacroStep{2, 7, 300, 250, "Tuner Ｃｈ７"}));

  // A reservation of system 1 due in two seconds runs both steps.
  Schedule& s = program.app().sched;
  test::AddReservation(s, 1, 1, AddSeconds(Now(), 2), AddSeconds(Now(), 120), 3, "1111111", "編集後");
  w.ShowSysList();
  QTRY_VERIFY_WITH_TIMEOUT(sim.Events("SIGNAL").size() >= 2, 30000);
  EXPECT_EQ(sim.Events("SIGNAL")[0].what, "SIGNAL 0,2");
  EXPECT_EQ(sim.Events("SIGNAL")[1].what, "SIGNAL 1,6");

  QTRY_VERIFY_WITH_TIMEOUT(s.at(1, 1).PgmRunning == 1, 10000);
  EXPECT_EQ(ReadFileBytes(home, "Macro1S.DAT").value_or(""),
            WindowsMacroFile({"1,3,300,1000,\"old\"", "2,7,300,250,\"Tuner Ｃｈ７\""}));

  // The orderly close (SIGTERM) while the editor is open: the step just added is saved with it.
  WhenOnTop("SetMain", [](QWidget*) { Keys({Qt::Key_M}); });
  WhenOnTop("MacroEdit", [&program](QWidget*) {
    Keys({Qt::Key_M, Qt::Key_Down, Qt::Key_L, Qt::Key_Down, Qt::Key_Down, Qt::Key_I});
    program.RequestClose();
  });
  QTest::keyClick(&w, Qt::Key_O);
  QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 10000);
  EXPECT_EQ(ReadFileBytes(home, "Macro1S.DAT").value_or(""),
            WindowsMacroFile({"1,3,300,1000,\"old\"", "2,7,300,250,\"Tuner Ｃｈ７\"",
                              "1,1,500,1000,\"ダイヤル １ Ｃｈ１\""}));
}

TEST(MacroEditInZel, LircdChosenAtTheFirstStartAndARemotePickedByKeysIsWhatTheStartSends) {
  test::QtApp();
  test::TempDir tmp;
  const fs::path home = tmp.Sub("home");
  test::LircdProcess lircd(fs::path(ZEL_TEST_DATA) / "lirc" / "lircd.conf");
  ASSERT_TRUE(lircd.ready());
  // Where lircd listens is set; the kind is still the serial controller's.
  ASSERT_TRUE(SaveTransmitterSettings(home, {TransmitterKind::Serial, lircd.socket()}));
  DeviceNames names;
  names.SigNames[0] = "KEY_1";
  ASSERT_TRUE(WriteSigNames(home, names));
  MacroTable macros;
  SizeMacroTable(macros, kDefaultSysMax);
  macros.Step(1, kMacroStart, 0) = {1, 1, 200, 0, "電源"};
  ASSERT_TRUE(WriteMacros(home, macros));

  test::FakeUi ui;
  ui.answers = {true, true};  // a remote controller: yes; through lircd: yes
  SystemClock clock;
  QtEventPump pump;
  ZelProgram program(home, clock, ui, pump);
  int code = 0;
  ASSERT_TRUE(program.StartUp(code)) << code;
  ASSERT_EQ(ui.boxes.size(), 2u);
  EXPECT_EQ(ui.boxes[1].text, kAskLircdText);
  EXPECT_EQ(LoadTransmitterSettings(home).kind, TransmitterKind::Lircd);
  EXPECT_TRUE(program.app().RemoteInUse);
  EXPECT_FALSE(program.app().port.IsOpen());
  program.ShowWindow();
  MainWindow& w = program.window();
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  // The rest of start-up follows the first paint.
  QTRY_VERIFY_WITH_TIMEOUT(program.started(), 10000);

  // O, D: Tab to the remote list, the first remote (tuner) for dial 1, Enter; Tab, Tab to 戻る.
  WhenOnTop("SetMain", [](QWidget*) { Keys({Qt::Key_D}); });
  WhenOnTop("DialName", [](QWidget*) {
    for (int i = 0; i < 6; ++i) Keys({Qt::Key_Tab});
    Keys({Qt::Key_Down, Qt::Key_Return, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Space});
  });
  QTest::keyClick(&w, Qt::Key_O);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(LoadLircMap(home).remote[1], "tuner");

  // O, M: system 1's step shows the key it goes out as.
  std::string shown;
  WhenOnTop("SetMain", [](QWidget*) { Keys({Qt::Key_M}); });
  WhenOnTop("MacroEdit", [&shown](QWidget* editor) {
    Keys({Qt::Key_M, Qt::Key_Down});
    shown = editor->findChild<QListWidget*>("ListMacro")->item(0)->text().toStdString();
    Keys({Qt::Key_Q});
  });
  QTest::keyClick(&w, Qt::Key_O);
  EXPECT_NE(shown.find("⇒ tuner KEY_1"), std::string::npos) << shown;

  Schedule& s = program.app().sched;
  test::AddReservation(s, 1, 1, AddSeconds(Now(), 2), AddSeconds(Now(), 120), 3, "1111111", "lircd");
  w.ShowSysList();
  QTRY_VERIFY_WITH_TIMEOUT(!lircd.Frames().empty(), 30000);
  EXPECT_EQ(lircd.Frames(), (std::vector<test::NecFrame>{{0x10EF, 0x0001}}));
  program.RequestClose();
  QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 10000);
}

// The built zel under Xvfb: O, M and keys alone add a step to system 1's start macro; the
// simulator sees it at the next start, and after SIGTERM the file holds it.
TEST(MacroEditInZel, XvfbKeysAloneAddAStepThatTheNextStartSends) {
  if (!test::Xvfb::Available()) GTEST_SKIP() << "Xvfb and xdotool are needed (scripts/setup installs them)";
  std::string faketime;
  for (const char* lib : {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                          "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
                          "/usr/lib/faketime/libfaketime.so.1"})
    if (fs::exists(lib)) faketime = lib;
  if (faketime.empty()) GTEST_SKIP() << "libfaketime is missing (scripts/setup installs it)";
  test::TempDir tmp;
  const fs::path home = tmp.Sub("home");
  const fs::path run = tmp.Sub("run", true);
  test::Xvfb xvfb;
  ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
  test::SimProcess sim({});
  ASSERT_FALSE(sim.path().empty());
  ASSERT_TRUE(SavePortNo(home, 1));
  // Due in 20 s, while zel's clock stands ten minutes behind until the step is added (however
  // long start-up takes under load); then it is set right and the start comes.
  Schedule s;
  s.Resize(kDefaultSysMax, kDefaultPgmMax);
  test::AddReservation(s, 1, 1, AddSeconds(Now(), 20), AddSeconds(Now(), 300), 3, "1111111", "xvfb");
  ASSERT_TRUE(SavePgmFiles(home, s));
  const fs::path clock = tmp / "clock";
  auto setClock = [&](const char* offset) { std::ofstream(clock, std::ios::trunc) << offset << "\n"; };
  setClock("-600");

  test::ChildOptions o;
  o.env = {"DISPLAY=" + xvfb.display(), "QT_QPA_PLATFORM=xcb", "XDG_RUNTIME_DIR=" + run.string(),
           "ZEL_COM1=" + sim.path(), "ZEL_UI_LOG=1", "LD_PRELOAD=" + faketime,
           "FAKETIME_TIMESTAMP_FILE=" + clock.string(), "FAKETIME_NO_CACHE=1",
           "FAKETIME_DONT_FAKE_MONOTONIC=1", "FAKETIME"};
  o.out = tmp / "zel.log";
  test::Child zel({std::string(ZEL_BIN_DIR) + "/zel", "--home", home.string()}, o);
  ASSERT_TRUE(WaitFor([&] {
    int code = -1;
    xvfb.Xdotool({"search", "--onlyvisible", "--name", "^Zellomat$", "windowfocus", "--sync", "%1"}, &code);
    return code == 0 && xvfb.FocusName() == "Zellomat";
  }, 40)) << test::Slurp(tmp / "zel.log");
  xvfb.Xdotool({"key", "o"});
  ASSERT_TRUE(xvfb.WaitFocus("^設定変更$", 10)) << "the menu did not open";
  xvfb.Xdotool({"key", "m"});
  ASSERT_TRUE(xvfb.WaitFocus("^手順編集$", 10)) << "the editor did not open";
  std::vector<std::string> keys = {"key", "--delay", "60", "m", "Down", "l", "h", "Down", "s"};
  for (int i = 0; i < 6; ++i) keys.push_back("Down");
  for (const char* k : {"w", "0", "0", "3", "0", "0", "n", "0", "0", "2", "5", "0", "i", "q"}) keys.push_back(k);
  xvfb.Xdotool(keys);
  ASSERT_TRUE(WaitFor([&] {
    return xvfb.Xdotool({"search", "--onlyvisible", "--name", "^手順編集$"}).empty();
  }, 10)) << "the editor is still open";

  const std::string expected = WindowsMacroFile({"2,7,300,250,\"ダイヤル ２ Ｃｈ７\""});
  EXPECT_EQ(ReadFileBytes(home, "Macro1S.DAT").value_or(""), expected) << test::Slurp(tmp / "zel.log");
  EXPECT_TRUE(sim.Events("SIGNAL").empty()) << "started before the edit";
  setClock("+0");
  ASSERT_TRUE(sim.WaitEvents("SIGNAL", 1, 60)) << "the start macro did not run";
  EXPECT_EQ(sim.Events("SIGNAL")[0].what, "SIGNAL 1,6");
  ASSERT_TRUE(zel.Stop());
  EXPECT_EQ(ReadFileBytes(home, "Macro1S.DAT").value_or(""), expected);
}

}  // namespace
}  // namespace zel
