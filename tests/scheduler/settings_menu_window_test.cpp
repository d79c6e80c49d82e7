// その他(O) of the main window: the settings menu and a dialog opened from it hold the scheduler
// (the clock runs on); a start due meanwhile comes when they have closed, with the system it
// was moved to.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <filesystem>

#include <unistd.h>

#include "core/time_calc.h"
#include "core/system_holds.h"
#include "scheduler/dialog_hooks.h"
#include "scheduler/zellomat_window.h"
#include "support/temp_dir.h"
#include "support/fakes.h"
#include "support/qt_app.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using test::Later;

class NoWait final : public EventPump {
 public:
  void ProcessFor(int) override {}
};

struct Runs final : MacroRunnerPort {
  void RunMacro(Schedule& s) override {
    runs.push_back({s.CurSys, s.MacroKind});
    comments.push_back(s.at(s.CurSys, s.CurPgm).PgmComment);
  }
  std::vector<std::pair<int, int>> runs;
  std::vector<std::string> comments;
};

// Keys to the modal dialog on top once it is active.
void OnTop(std::function<void(QWidget*)> fn) {
  Later([fn] {
    QWidget* top = QApplication::activeModalWidget();
    ASSERT_TRUE(top);
    top->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(top));
    fn(top);
  });
}

TEST(SettingsMenuWindow, AnUnsavedExchangeHoldsEverySystemUntilItsDialogCloses) {
  QApplication& qapp = test::QtApp();
  (void)qapp;
  test::FakeClock clock{20240315205950};
  test::FakeUi ui;
  NoWait pump;
  test::TempDir tmp;
  App app{tmp.path(), clock, ui, pump};
  app.sched.Resize(4, 5);
  MainWindow window{app};
  Runs runner;
  NoRecording rec;
  NoMail mail;
  Scheduler scheduler(app.sched, app.rireki, app.dir, app.saver, clock, app.now, window, runner,
                      rec, mail);
  window.SetScheduler(&scheduler);
  // Called twice in each pass (before and after its checks); a pass comes with each new second.
  int passHooks = 0;
  scheduler.SetAfterPass([&] { ++passHooks; });
  InstallDialogs(window, app);
  Pgm& g = app.sched.at(1, 1);
  g.PgmStart = 20240315210000;
  g.PgmEnd = 20240315215400;
  g.PgmCount = 3;
  for (int w = 1; w <= 7; ++w) g.PgmWeek[w] = 1;
  g.PgmComment = "ニュース";
  CalcWindow(app.sched, 1, 1);
  app.sched.SelSys = 1;
  window.ShowSysList();
  window.SelectSystem(1);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  window.ResumeTimers();

  bool menuHeld = false, dialogHeld = false, clockRan = false, mainHidden = false;
  size_t runsInside = 99;
  OnTop([&](QWidget* menu) {
    EXPECT_EQ(menu->objectName(), "SetMain");
    menuHeld = !window.schedulerTimer().isActive() || SystemHolds::AnyHeld();
    mainHidden = !window.isVisible();
    OnTop([&](QWidget* names) {
      EXPECT_EQ(names->objectName(), "Sysname");
      // Nothing changed yet: nothing held.
      EXPECT_FALSE(SystemHolds::AnyHeld());
      // System 1 moves up to 0; the main window keeps its line (1). The exchange is unsaved
      // until the dialog closes: every system waits.
      auto* list = names->findChild<QListWidget*>("ListSys");
      QTest::keyClick(list, Qt::Key_1);
      QTest::keyClick(list, Qt::Key_U);
      const int seen = passHooks;
      clock.Set(20240315210005);  // the start passes while the dialog is open
      // The clock and the scheduler run on: the time shows, the start stays held.
      auto* shown = window.findChild<QLabel*>("LaTime");
      EXPECT_TRUE(QTest::qWaitFor([&] { return shown && shown->text() == "21:00:05"; }, 5000));
      // The pass at that time has run, and the start still waits.
      EXPECT_TRUE(QTest::qWaitFor([&] { return passHooks >= seen + 2; }, 5000));
      dialogHeld = SystemHolds::Held(0) && SystemHolds::Held(1) && SystemHolds::Held(4) &&
                   window.schedulerTimer().isActive();
      clockRan = window.clockTimer().isActive();
      runsInside = runner.runs.size();
      QTest::keyClick(list, Qt::Key_Q);
    });
    QTest::keyClick(menu, Qt::Key_N);
  });
  QTest::keyClick(&window, Qt::Key_O);
  EXPECT_FALSE(menuHeld) << "the menu holds nothing";
  EXPECT_TRUE(mainHidden);
  EXPECT_TRUE(dialogHeld);
  EXPECT_TRUE(clockRan) << "the clock runs on";
  EXPECT_EQ(runsInside, 0u);
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(window.schedulerTimer().isActive());
  EXPECT_EQ(app.sched.SelSys, 1);
  EXPECT_EQ(window.sysList()->currentRow(), 1);
  clock.Set(20240315210006);  // the next second's pass
  (void)QTest::qWaitFor([&] { return !runner.runs.empty(); }, 3000);
  ASSERT_EQ(runner.runs.size(), 1u);
  EXPECT_EQ(runner.runs[0], std::make_pair(0, 0)) << "the moved system starts";
  EXPECT_EQ(runner.comments[0], "ニュース");
  window.PauseTimers();
  window.hide();
}

}  // namespace
}  // namespace zel
