// The operations menu as the main window opens it (Enter on a reservation) and what the main
// window shows when it has closed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QTest>
#include <filesystem>

#include <unistd.h>

#include "core/time_calc.h"
#include "core/system_holds.h"
#include "scheduler/dialog_hooks.h"
#include "scheduler/zellomat_window.h"
#include "support/fakes.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using test::Later;

// Returns at once, so code that waits through the pump handles no events meanwhile.
class NullPump final : public EventPump {
 public:
  void ProcessFor(int) override {}
};


// Keys to the modal dialog on top once it is active.
void OnTop(std::function<void(QWidget*)> fn) {
  // The dialog is looked up when the queued call runs, not when it is queued. A failed ASSERT
  // leaves only this lambda, so fn is then skipped and the test itself goes on.
  Later([fn] {
    QWidget* top = QApplication::activeModalWidget();
    ASSERT_TRUE(top);
    top->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(top));
    fn(top);
  });
}

class OpsMainWindow : public ::testing::Test {
 protected:
  OpsMainWindow() {
    app.sched.Resize(4, 8);
    app.now.RefreshNow(app.sched);
    InstallDialogs(window, app);
    window.ShowSysList();
    window.SelectSystem(0);
    window.show();
    window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
  }

  // The start is a time as hhmmss, and adding 3000 makes the end half an hour later. Nothing is
  // carried over, so its minutes must be below 30. The comment names the original place, "s0p2",
  // so a moved reservation can be recognised.
  void Put(int s, int p, int start) {
    Pgm& g = app.sched.at(s, p);
    g.PgmStart = MakeDT(20240318, start);
    g.PgmEnd = MakeDT(20240318, start + 3000);
    g.PgmCount = 3;
    for (int w = 1; w <= 7; ++w) g.PgmWeek[w] = 1;
    g.PgmComment = "s" + std::to_string(s) + "p" + std::to_string(p);
    CalcWindow(app.sched, s, p);
  }
  // The Return key opens a modal menu, and this call comes back only when it has closed. The keys
  // for the menu must therefore be queued with OnTop beforehand.
  void OpenOnRow(int row) {
    window.SelectSystem(app.sched.SelSys);
    window.pgmList()->setFocus();
    window.pgmList()->setCurrentRow(row);
    QTest::keyClick(window.pgmList(), Qt::Key_Return);
  }

  // The order of these members matters: the application must exist before the window, and app is
  // built from the clock, UI, pump and directory declared above it.
  QApplication& qapp = test::QtApp();
  test::FakeClock clock{20240318120000};
  test::FakeUi ui;
  NullPump pump;
  test::TempDir tmp;
  App app{tmp.path(), clock, ui, pump};
  MainWindow window{app};
};

TEST_F(OpsMainWindow, ExchangeLeavesTheMainWindowOnTheMovedReservation) {
  Put(0, 1, 100000);
  Put(0, 2, 130000);
  Put(0, 3, 150000);
  for (int p = 1; p <= 4; ++p) Put(3, p, 160000 + p * 10000);
  bool heldOwn = false;
  OnTop([&](QWidget* menu) {
    // The operations hold their system alone.
    heldOwn = SystemHolds::Held(0) && !SystemHolds::Held(3);
    // Queued before the X key is sent, because that key press does not return until the exchange
    // dialog has closed.
    OnTop([&](QWidget* exchange) {
      QTest::keyClick(exchange->focusWidget(), Qt::Key_3);
      QTest::keyClick(exchange->focusWidget(), Qt::Key_L);
      // Four reservations fill rows 0 to 3 of system 3. Seven steps down go past them, and the
      // moved reservation ends on row 4.
      for (int i = 0; i < 7; ++i) QTest::keyClick(exchange->focusWidget(), Qt::Key_Down);
      QTest::keyClick(exchange->focusWidget(), Qt::Key_Return);
    });
    QTest::keyClick(menu, Qt::Key_X);
  });
  OpenOnRow(1);
  EXPECT_TRUE(heldOwn);
  EXPECT_FALSE(SystemHolds::AnyHeld());
  EXPECT_TRUE(window.schedulerTimer().isActive());  // AfterDialog
  EXPECT_EQ(app.sched.SelSys, 3);
  EXPECT_EQ(window.sysList()->currentRow(), 3);
  EXPECT_EQ(window.pgmList()->currentRow(), 4);
  EXPECT_TRUE(window.pgmList()->item(4)->text().contains("s0p2"));
  // The gap in system 0 is closed: the third reservation has moved up to slot 2.
  EXPECT_EQ(app.sched.at(0, 2).PgmComment, "s0p3");
}

TEST_F(OpsMainWindow, SkipKeepsTheRowAndEmptyRowsOpenNothing) {
  Put(2, 1, 100000);
  Put(2, 2, 130000);
  app.sched.SelSys = 2;
  OnTop([&](QWidget* menu) {
    OnTop([&](QWidget* skip) {
      // Every weekday is ticked, so skipping two runs moves the start two days, from 18 to 20
      // March.
      QTest::keyClick(skip->focusWidget(), Qt::Key_2);
      QTest::keyClick(skip->focusWidget(), Qt::Key_T);
    });
    QTest::keyClick(menu, Qt::Key_S);
  });
  OpenOnRow(1);
  EXPECT_EQ(app.sched.at(2, 2).PgmStart, MakeDT(20240320, 130000));
  EXPECT_EQ(window.pgmList()->currentRow(), 1);
  EXPECT_TRUE(window.pgmList()->item(1)->text().contains("24-03-20"));

  // An empty row: no menu (a menu would stay open and fail the test by its idle close).
  OpenOnRow(5);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
}  // namespace zel
