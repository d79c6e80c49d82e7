/*
 * Runs the window that shows while signals are being sent, with a MacroRunner working on a fake
 * port, clock and message box. The fixture builds a schedule for two systems and a macro table to
 * match; each test passes a runner over such tables to the window and calls Run, which blocks
 * until the window has closed. So one test inspects the window from a callback queued beforehand,
 * and the other lets the runner throw and follows the failure to the message box and onFatal.
 */
#include "device/rs232c_window.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <gtest/gtest.h>

#include "fake_serial.h"
#include "support/qt_app.h"

namespace zel {
namespace {

using test::FakeClock;
using test::FakeSerial;
using test::FakeUi;
using test::Later;

struct Rs232cTest : ::testing::Test {
  static void SetUpTestSuite() { test::QtApp(); }
  FakeClock clock;
  FakeSerial port{clock};
  FakeUi ui;
  Torvan torvan{port, ui, clock, [](int) {}};
  SerialTransmitter tx{torvan};
  Schedule sched;
  MacroTable macros;
  RecState rec;
  NoRecorder recorder;
  NoStartNotice notice;

  Rs232cTest() {
    sched.Resize(2, 2);
    SizeMacroTable(macros, 2);
    sched.CurSys = 1;
    sched.CurPgm = 1;
    sched.at(1, 1).PgmComment = "ニュース";
  }
  RunnerContext Ctx() { return {sched, macros, rec, recorder, notice, tx, ui, {}, false, {}}; }
};

TEST_F(Rs232cTest, BlueBorderlessCentredWithThreeWhiteLabels) {
  macros.Step(1, kMacroStart, 0) = {1, 1, 300, 0, "電源"};
  MacroRunner runner(Ctx());
  Rs232c w(runner, ui);
  bool looked = false;
  // Run blocks, so the look at the window has to be queued first; looked then proves that the
  // callback really ran.
  Later(
      [&] {
        looked = true;
        EXPECT_TRUE(w.isVisible());
        EXPECT_TRUE(w.isModal());
        EXPECT_FALSE(w.isEnabled());
        EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
        EXPECT_EQ(w.objectName(), "Rs232c");
        EXPECT_EQ(w.windowTitle(), QString::fromUtf8("信号送出中"));
        EXPECT_EQ(w.palette().color(QPalette::Window), QColor(0, 0, 255));
        QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // Halving odd sizes can move either centre by a pixel, hence the small tolerance.
        EXPECT_LE((w.frameGeometry().center() - screen.center()).manhattanLength(), 2);
        auto* l1 = w.findChild<QLabel*>("LaMsg1");
        auto* l2 = w.findChild<QLabel*>("LaMsg2");
        auto* l3 = w.findChild<QLabel*>("LaMsg3");
        ASSERT_TRUE(l1 && l2 && l3);
        EXPECT_EQ(l1->text(), QString::fromUtf8("ニュース"));
        EXPECT_EQ(l2->text(), QString::fromUtf8("開始処理中"));
        EXPECT_EQ(l3->text(), QString::fromUtf8("電源"));  // the step is being sent
        // The window is disabled, so its labels paint with the Disabled colour group and white has
        // to be set there.
        EXPECT_EQ(l1->palette().color(QPalette::Disabled, QPalette::WindowText), QColor(Qt::white));
        EXPECT_EQ(l1->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
      },
      400);
  w.Run();  // returns once the runner closed the window
  EXPECT_TRUE(looked);
  EXPECT_FALSE(w.isVisible());
  EXPECT_TRUE(runner.closed());
}

TEST_F(Rs232cTest, AnUnexpectedFailureIsShownAndEndsTheProgram) {
  MacroTable tooSmall;
  SizeMacroTable(tooSmall, 0);  // CurSys 1 has no macros: the first step lookup throws
  RunnerContext ctx{sched, tooSmall, rec, recorder, notice, tx, ui, {}, false, {}};
  MacroRunner runner(ctx);
  Rs232c w(runner, ui);
  bool ended = false;
  w.onFatal = [&] { ended = true; };
  w.Run();
  EXPECT_TRUE(ended);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].title, "エラー発生");
  EXPECT_EQ(ui.boxes[0].text.rfind("ERROR CODE =", 0), 0u) << ui.boxes[0].text;
  EXPECT_FALSE(w.isVisible());
}

}  // namespace
}  // namespace zel
