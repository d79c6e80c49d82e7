// The controller check (Syokika's states) on a fake port, and the port dialogs.
#include "device/port_check.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "core/data_files.h"
#include "device/fake_serial.h"
#include "device/com_port_dialog.h"
#include "device/syokika_dialog.h"
#include "support/temp_dir.h"
#include "support/env_guard.h"
#include "support/fakes.h"
#include "support/qt_app.h"
#include "ui/digit_box_widget.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using test::FakeClock;
using test::FakeSerial;
using test::FakeUi;

struct PortCheckTest : ::testing::Test {
  FakeClock clock{20240315190000};
  FakeSerial port{clock};
  FakeUi ui;
  Torvan torvan{port, ui, clock, [this](int ms) { clock.AdvanceMs(ms); }};
  PortCheck check{torvan, ui};

  // Drives the check like its timer; returns the milliseconds from opening until the state is
  // entered (or -1 when the check ends first or `limitMs` passes).
  int64_t RunUntil(const std::function<bool()>& cond, int64_t limitMs = 20000) {
    int64_t t = check.Open();
    int64_t elapsed = t;
    for (;;) {
      auto next = check.Tick();
      if (cond()) return elapsed;
      if (!next || elapsed > limitMs) return -1;
      elapsed += *next;
    }
  }
};

TEST_F(PortCheckTest, OkOnTheThirdAttemptPassesWithoutInitialisation) {
  port.answers = {"", "Xx\r\n", "Ok\r\n"};
  int64_t at = RunUntil([&] { return check.outcome() != PortCheck::Outcome::Running; });
  EXPECT_EQ(check.outcome(), PortCheck::Outcome::Passed);
  EXPECT_EQ(check.RecString(), "Ok");
  EXPECT_EQ(check.MesString(), "初期化を確認！");
  EXPECT_EQ(ui.beeps, 0);
  // First answer read at 1.8 s, then every 2.5 s; the window closes 2 s after the third.
  EXPECT_EQ(at, 1800 + 2 * 2500 + 2000);
}

TEST_F(PortCheckTest, FourthFailureShowsTheInstructionsAndSplitGoStartsTheInitialisation) {
  port.answer = "";
  int64_t at = RunUntil([&] { return check.CheckState() == CheckStep::WaitForGo; });
  EXPECT_EQ(at, 1800 + 3 * 2500);  // about 9.3 s after opening
  EXPECT_TRUE(check.ButtonsEnabled());
  EXPECT_EQ(check.MesString().substr(0, 45), "トルバン２の初期化を行います。");
  EXPECT_NE(check.MesString().find("\r\nランプ点滅後、ロータリーダイアルの左列一番下を押して下さい。"),
            std::string::npos);
  EXPECT_EQ(ui.beeps, 1);

  // Bytes that are not "GO" are ignored; "G" and "O" in two pieces are recognised.
  port.rx = "xyz";
  ASSERT_TRUE(check.Tick());
  EXPECT_EQ(check.CheckState(), CheckStep::WaitForGo);
  port.rx = "G";
  ASSERT_TRUE(check.Tick());
  EXPECT_EQ(check.CheckState(), CheckStep::WaitForGo);
  port.rx = "O";
  port.ops.clear();
  ASSERT_TRUE(check.Tick());
  EXPECT_EQ(check.CheckState(), CheckStep::ResetRetries);
  EXPECT_EQ(check.RecString(), "GO");
  EXPECT_EQ(check.MesString(), "初期化します");
  EXPECT_FALSE(check.ButtonsEnabled());
  EXPECT_EQ(ui.beeps, 2);
  auto writes = port.Writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0], std::string(InitBlockBytes()));

  // The check starts again from the beginning and now passes.
  port.answer = "Ok\r\n";
  for (int i = 0; i < 10 && check.outcome() == PortCheck::Outcome::Running; ++i) check.Tick();
  EXPECT_EQ(check.outcome(), PortCheck::Outcome::Passed);
}

TEST_F(PortCheckTest, SerialFailureEndsTheCheck) {
  port.pulled = true;
  RunUntil([] { return false; });
  EXPECT_EQ(check.outcome(), PortCheck::Outcome::Failed);
  EXPECT_EQ(check.failure().fault, SerialFault::Other);
}

struct PortDialogTest : ::testing::Test {
  QApplication& app = test::QtApp();
  test::TempDir tmp;
  fs::path dir = tmp.path();
};

TEST_F(PortDialogTest, SetComPortTakesTwoDigitsAndWritesThePortFile) {
  ComPortDialog d(dir);
  EXPECT_EQ(d.IdleCloseMs(), kUnansweredStartMs);
  d.show();
  EXPECT_EQ(d.box()->text(), "00");
  d.box()->setCursorPosition(2);
  QTest::keyClick(d.box(), Qt::Key_3);
  EXPECT_EQ(d.box()->text(), "03");
  QTest::keyClick(d.box(), Qt::Key_X);
  QTest::keyClick(&d, Qt::Key_Escape);  // only its buttons end it
  EXPECT_TRUE(d.isVisible());
  d.findChild<QPushButton*>("CoComPort")->click();
  EXPECT_FALSE(d.isVisible());
  EXPECT_EQ(d.portNo(), 3);
  int portNo = 0;
  LoadPortNo(dir, portNo);
  EXPECT_EQ(portNo, 3);

  ComPortDialog stop(dir);
  stop.show();
  stop.findChild<QPushButton*>("CoEnd")->click();
  EXPECT_TRUE(stop.aborted());

  // Opened again after the stored port failed: the stored number, and left alone it ends
  // unanswered, writing nothing.
  ComPortDialog again(dir, 3);
  EXPECT_EQ(again.box()->text(), "03");
  again.SetIdleCloseMs(200);
  EXPECT_EQ(again.exec(), QDialog::Rejected);
  EXPECT_TRUE(again.unanswered());
  EXPECT_FALSE(again.aborted());
  LoadPortNo(dir, portNo);
  EXPECT_EQ(portNo, 3);
}

TEST_F(PortDialogTest, SyokikaButtonsWorkOnlyOnceTheInstructionsShow) {
  FakeClock clock;
  FakeSerial port(clock);
  port.answer = "";
  FakeUi ui;
  Torvan torvan(port, ui, clock, [&](int ms) { clock.AdvanceMs(ms); });
  SyokikaDialog d(torvan, ui, dir);
  EXPECT_EQ(d.IdleCloseMs(), 0);
  d.show();
  EXPECT_EQ(d.findChild<QLabel*>("MesString")->text(), "確認中");
  auto* change = d.findChild<QPushButton*>("CoSetComPort");
  EXPECT_FALSE(change->isEnabled());
  d.ChangePort();  // ignored while checking
  EXPECT_TRUE(d.isVisible());
  // The instructions come after the fourth failed check, about 9.3 s after opening.
  (void)QTest::qWaitFor([&] { return d.check().CheckState() == CheckStep::WaitForGo; }, 12000);
  ASSERT_EQ(d.check().CheckState(), CheckStep::WaitForGo);
  EXPECT_TRUE(change->isEnabled());
  EXPECT_EQ(d.IdleCloseMs(), kUnansweredStartMs);  // the instructions wait for somebody
  SavePortNo(dir, 4);
  change->click();
  EXPECT_EQ(d.result(), SyokikaDialog::Result::ChangePort);
  int portNo = 9;
  LoadPortNo(dir, portNo);
  EXPECT_EQ(portNo, 0);
}

TEST_F(PortDialogTest, SyokikaInstructionsNobodyAnswersEndUnanswered) {
  FakeClock clock;
  FakeSerial port(clock);
  port.answer = "";
  FakeUi ui;
  Torvan torvan(port, ui, clock, [&](int ms) { clock.AdvanceMs(ms); });
  test::EnvGuard idleMs("ZEL_IDLE_MS", "300");
  SyokikaDialog d(torvan, ui, dir);
  d.exec();
  EXPECT_EQ(d.check().CheckState(), CheckStep::WaitForGo);
  EXPECT_EQ(d.result(), SyokikaDialog::Result::Unanswered);
}

}  // namespace
}  // namespace zel
