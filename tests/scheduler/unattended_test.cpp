// Nobody at the screen: every path that used to leave a box open with the scheduler off now
// closes by itself, and the scheduler timer runs again. The real dialogs and the real message
// boxes, with short idle times.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "scheduler/dialog_hooks.h"
#include "scheduler/sleep_timer_dialog.h"
#include "support/env_guard.h"
#include "support/fakes.h"
#include "support/qt_app.h"
#include "support/reservations.h"
#include "support/temp_dir.h"
#include "ui/qt_ui.h"
#include "ui/zel_dialog.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using test::Later;

// Runs a table of user paths through the real main window, starts each one with key presses and
// then sends no more input, so the boxes that follow have to end by themselves. The fixture holds
// the state the cases share: a fake clock at 19:00, a temporary data folder, the schedule and a
// counter of message boxes. Each case resets schedule and folder, arranges clashing reservations
// or a blocked save, and queues its key presses before opening the dialog, because the opening
// call does not return until that dialog has closed. Afterwards the scheduler timer must be
// active, no modal window may remain, and at least one box must have been shown.
constexpr DateNum kFriday = 20240315;
constexpr const char* kEveryDay = "1111111";
constexpr int kIdleMs = 300;

class NoPump final : public EventPump {
 public:
  void ProcessFor(int) override {}
};

// Counts the message boxes shown.
class BoxCounter final : public QObject {
 public:
  bool eventFilter(QObject* obj, QEvent* e) override {
    if (e->type() == QEvent::Show && qobject_cast<QMessageBox*>(obj)) ++shown;
    // False lets the event travel on, so counting a box does not keep it from appearing.
    return false;
  }
  int shown = 0;
};

// Acts on the modal window on top once it runs (keys go to its focus).
void OnTop(std::function<void(QWidget*)> fn) {
  Later([fn] {
    QWidget* top = QApplication::activeModalWidget();
    // A failed assertion leaves only this lambda: fn is not run, while the test itself goes on to
    // its own checks.
    ASSERT_NE(top, nullptr);
    top->activateWindow();
    (void)QTest::qWaitForWindowActive(top);
    fn(top);
  });
}

void Key(QWidget* top, Qt::Key k) {
  // A dialog in which no child has the focus gives null here, and then the key goes to the dialog
  // itself.
  QTest::keyClick(top->focusWidget() ? top->focusWidget() : top, k);
}

class Unattended : public ::testing::Test {
 public:  // the cases of the table reach in
  Unattended() {
    app.sched.Resize(4, 6);
    app.sched.SelSys = 1;
    window.ShowSysList();
    window.SelectSystem(1);
    InstallDialogs(window, app);
    window.show();
    window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    // Installed on the application object, the filter sees the events of every widget, including
    // boxes created deep inside a dialog's code.
    qApp->installEventFilter(&boxes);
  }
  ~Unattended() override {
    qApp->removeEventFilter(&boxes);
    window.PauseTimers();
    window.hide();
  }
  // Times are HHMMSS as plain integers, so 203000 is 20:30:00.
  void Put(int sys, int pgm, int start, int end) {
    test::AddReservation(app.sched, sys, pgm, kFriday, start, end, 5, kEveryDay,
                         "s" + std::to_string(sys) + "p" + std::to_string(pgm));
  }
  // Saves of the reservation files fail from now on (PGM1.DAT cannot be replaced).
  void BreakSaves() {
    // The plain file has to go first, or no directory could be made under its name. The entry
    // inside keeps that directory from being empty, so a simple remove cannot clear it either.
    fs::remove(app.dir / "PGM1.DAT");
    fs::create_directories(app.dir / "PGM1.DAT" / "in-the-way");
  }

  // Members are built in this order and destroyed in reverse: the application must exist before
  // any widget, the idle time is in the environment before the dialogs' code runs, and the window
  // goes before the app it refers to.
  QApplication& qapp = test::QtApp();
  test::EnvGuard idleMs{"ZEL_IDLE_MS", std::to_string(kIdleMs)};
  test::FakeClock clock{20240315190000};
  QtUi ui;
  NoPump pump;
  test::TempDir tmp;
  App app{tmp.path(), clock, ui, pump};
  MainWindow window{app};
  BoxCounter boxes;
};

// The new form's fields for a reservation today at 21:00 (its end defaults to an hour later).
void FillNewAt21(QWidget* form) {
  // The result is 21:00 to 22:00, which meets both 20:30-21:30 and 21:15-22:15 from the cases that
  // use this form.
  form->findChild<QLineEdit*>("TeCount")->setText("01");
  auto* hour = form->findChild<QLineEdit*>("TeStartHour");
  hour->setText("21");
  QTest::keyClick(hour, Qt::Key_T);
}

TEST_F(Unattended, EveryPathLeftAloneGivesTheScheduleBack) {
  struct Case {
    const char* what;
    std::function<void(Unattended&)> setUp;
    std::function<void(Unattended&)> act;  // returns when the main window's dialog has closed
  } cases[] = {
      {"new reservation overlapping two",
       [](Unattended& t) {
         t.Put(1, 1, 203000, 213000);
         t.Put(1, 2, 211500, 221500);
       },
       [](Unattended& t) {
         OnTop(FillNewAt21);
         QTest::keyClick(&t.window, Qt::Key_N);
       }},
      {"a failed save, then the overlaps",
       [](Unattended& t) {
         t.Put(1, 1, 203000, 213000);
         t.Put(1, 2, 211500, 221500);
         t.BreakSaves();
       },
       [](Unattended& t) {
         OnTop(FillNewAt21);
         QTest::keyClick(&t.window, Qt::Key_Y);
       }},
      {"sleep timer overlapping two",
       [](Unattended& t) {
         // Half an hour from the clock's 19:00 runs to 19:30 and so covers parts of both
         // 19:10-19:20 and 19:15-19:25.
         t.Put(1, 1, 191000, 192000);
         t.Put(1, 2, 191500, 192500);
       },
       [](Unattended& t) {
         OnTop([](QWidget* top) {
           static_cast<SleepTimerDialog*>(top)->option(2)->click();  // ０：３０
           Key(top, Qt::Key_T);
         });
         QTest::keyClick(&t.window, Qt::Key_S);
       }},
      {"skip into two others",
       [](Unattended& t) {
         t.Put(1, 1, 210000, 220000);
         // Both neighbours are dated the 16th, so nothing clashes at first. Skipping one day moves
         // the daily 21:00-22:00 from the 15th to the 16th, where it meets both.
         test::AddReservation(t.app.sched, 1, 2, 20240316, 203000, 213000, 5, "0000001", "s1p2");
         test::AddReservation(t.app.sched, 1, 3, 20240316, 211500, 221500, 5, "0000001", "s1p3");
       },
       [](Unattended& t) {
         OnTop([](QWidget* menu) {
           // The inner action is queued before the key that opens the second dialog, since that
           // key press blocks while the dialog is open.
           OnTop([](QWidget* skip) {
             Key(skip, Qt::Key_1);
             Key(skip, Qt::Key_T);
           });
           Key(menu, Qt::Key_S);
         });
         t.window.Operations(1);
       }},
      {"exchange into a system where it overlaps two",
       [](Unattended& t) {
         t.Put(1, 1, 210000, 220000);
         t.Put(3, 1, 203000, 213000);
         t.Put(3, 2, 211500, 221500);
       },
       [](Unattended& t) {
         OnTop([](QWidget* menu) {
           OnTop([](QWidget* exchange) {
             Key(exchange, Qt::Key_3);
             Key(exchange, Qt::Key_L);
             Key(exchange, Qt::Key_Down);
             Key(exchange, Qt::Key_Down);
             Key(exchange, Qt::Key_Return);
           });
           Key(menu, Qt::Key_X);
         });
         t.window.Operations(1);
       }},
      {"copy-edit whose last save fails",
       [](Unattended& t) { t.Put(1, 1, 210000, 220000); },
       [](Unattended& t) {
         OnTop([&t](QWidget* menu) {
           OnTop([&t](QWidget* copy) {
             // Saving breaks only once the copy dialog is open, so the steps leading up to it
             // still find a writable file.
             t.BreakSaves();
             Key(copy, Qt::Key_2);
             Key(copy, Qt::Key_T);
           });
           Key(menu, Qt::Key_C);
         });
         t.window.Operations(1);
       }},
  };
  for (const Case& c : cases) {
    app.sched.Resize(4, 6);
    app.sched.SelSys = 1;
    // Also clears the directory BreakSaves left in place of PGM1.DAT. This must come before setUp,
    // which may block the file again for the new case.
    fs::remove_all(app.dir);
    fs::create_directories(app.dir);
    c.setUp(*this);
    window.SelectSystem(1);
    boxes.shown = 0;
    // Should a box still wait for an answer, this ends it so the case fails instead of hanging.
    QTimer rescue;
    rescue.setSingleShot(true);
    QObject::connect(&rescue, &QTimer::timeout, [] {
      // Closing one window can uncover another modal one beneath it, so the top is looked up
      // afresh each time, with a bound on the rounds.
      for (int i = 0; i < 16; ++i)
        if (QWidget* top = QApplication::activeModalWidget()) top->close();
    });
    rescue.start(20000);
    // The fixture's timers are paused at the end of each case, so they are started again here for
    // the path to interrupt.
    window.ResumeTimers();
    QElapsedTimer t;
    t.start();
    c.act(*this);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window.schedulerTimer().isActive() && !QApplication::activeModalWidget(); },
        5000))
        << c.what;
    // The limit is 10 * 300 + 3000 = 6000 ms, well under the 20000 ms of the rescue timer, so a
    // case that needed rescuing fails here.
    EXPECT_LT(t.elapsed(), 10 * kIdleMs + 3000) << c.what << ": a box waited for an answer";
    // The timer was already running before the path began, so without this check a path that never
    // got as far as a box would pass.
    EXPECT_GE(boxes.shown, 1) << c.what << ": the path showed no box";
    // activeModalWidget reports modal windows only; this also finds a visible box that is not
    // modal.
    for (QWidget* w : QApplication::topLevelWidgets())
      EXPECT_FALSE(qobject_cast<QMessageBox*>(w) && w->isVisible()) << c.what;
    rescue.stop();
    // Keeps scheduler passes from running while the next case replaces the schedule and the
    // folder.
    window.PauseTimers();
  }
}

}  // namespace
}  // namespace zel
