// The operations menu and its dialogs, driven by keys as a user would.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include <unistd.h>

#include "core/data_files.h"
#include "core/file_io.h"
#include "core/time_calc.h"
#include <QElapsedTimer>
#include <QTimer>

#include "editing/copy_edit_dialog.h"
#include "editing/edit_menu_dialog.h"
#include "editing/exchange_dialog.h"
#include "editing/skip_dialog.h"
#include "ui/metrics.h"
#include "support/fakes.h"
#include "support/reservations.h"
#include "support/qt_app.h"
#include "ui/qt_ui.h"
#include "support/temp_dir.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using test::Later;
using test::QtApp;

// Seven flags, one per weekday, starting with Sunday: kWed sets the fourth, and 2024-03-20, the
// date the tests pair it with, is a Wednesday.
constexpr const char* kEveryDay = "1111111";
constexpr const char* kWed = "0001000";
// Dates are plain yyyymmdd numbers. 2024-03-18 is a Monday, and the fixture's clock stands at noon
// of that day.
constexpr DateNum kMonday = 20240318;

// A missing label is recorded as a failure under its object name. The empty string returned
// instead of a crash lets the callback go on to the key that closes the open dialog.
QString Text(QWidget* w, const char* name) {
  auto* l = w->findChild<QLabel*>(name);
  EXPECT_TRUE(l) << name;
  return l ? l->text() : QString();
}

// Runs `fn` on the modal dialog on top once it is shown and active (keys go to its focus). A
// dialog that `fn` opens is reached by an OnTop queued inside `fn` before the key that opens it.
void OnTop(std::function<void(QWidget*)> fn, int ms = 0) {
  // `fn` is copied into the queued call because OnTop returns before it runs. The modal widget is
  // looked up only when the call runs, so one helper reaches the menu, the dialog opened from it,
  // or the edit form opened from that.
  Later([fn] {
    QWidget* top = QApplication::activeModalWidget();
    if (top) {
      top->activateWindow();
      EXPECT_TRUE(QTest::qWaitForWindowActive(top));
    }
    // Runs even with a null `top` when no modal widget is open, so a test can record that nothing
    // came up; a callback that expects this case has to check for null itself.
    fn(top);
  }, ms);
}

// Fixture that gives the dialogs a schedule in memory, a temporary directory for the files, a
// fixed clock and a fake Ui which takes its answers from a list and keeps the boxes shown. All of
// it reaches the dialogs through `ctx`; after exec() returns, the tests compare the schedule, the
// files and the two recorded lists.
class OpsDialogTest : public ::testing::Test {
 protected:
  // The application object must exist before any widget, so QtApp comes first. `ctx` was built
  // together with the fixture, while `dir` was still empty, hence the second assignment. Resize(4,
  // 8) gives systems 0 to 4 and slots 1 to 8. The clock has to be set before RefreshNow reads it.
  void SetUp() override {
    QtApp();
    dir = tmp.path();
    ctx.dir = dir;
    sched.Resize(4, 8);
    clock.Set(MakeDT(kMonday, 120000));
    now.RefreshNow(sched);
  }
  test::TempDir tmp;

  // The comment names the place a reservation started from, such as "s0p2", so it can still be
  // recognised after a move, copy or compaction. The returned reference is the slot itself; tests
  // use it to set PgmRunning.
  Pgm& Put(int sys, int pgm, DateNum date, int start, int end, const char* week, int count = 5) {
    return test::AddReservation(sched, sys, pgm, date, start, end, count, week,
                                "s" + std::to_string(sys) + "p" + std::to_string(pgm));
  }
  // Lists occupied slots in slot order and leaves empty ones out, so an expected list fixes the
  // order of the reservations but does not show a gap between them.
  std::vector<std::string> Comments(int sys) const {
    std::vector<std::string> out;
    for (int p = 1; p <= sched.PgmMax; ++p)
      if (sched.at(sys, p).PgmCount > 0) out.push_back(sched.at(sys, p).PgmComment);
    return out;
  }

  fs::path dir;
  PgmSaver saver;
  Schedule sched;
  test::FakeClock clock;
  NowReader now{clock};
  test::FakeUi ui;
  // (SelSys, row) at each refresh of the main list. Rows count from 0, so slot 2 appears here as
  // row 1.
  std::vector<std::pair<int, int>> mainRows;
  // (system, slot) of each overlap check requested; slots count from 1, unlike the rows in
  // mainRows.
  std::vector<std::pair<int, int>> overlapChecks;
  // Stands last because members are initialised in declaration order and this one takes the
  // objects above. The row callback reads SelSys when it is called, so it records the system
  // selected at that moment.
  EditContext ctx{sched,
                  now,
                  ui,
                  dir,
                  saver,
                  [this](int row) {
                    mainRows.push_back({sched.SelSys, row});
                  },
                  [this](int s, int p) {
                    overlapChecks.push_back({s, p});
                  }};
};

// ---------------------------------------------------------------- menu

TEST_F(OpsDialogTest, MenuKeysOpenTheirOperations) {
  Put(0, 1, kMonday, 200000, 210000, kEveryDay);
  struct Case {
    Qt::Key key;
    const char* dialog;  // object name of the dialog the key opens
  } cases[] = {{Qt::Key_C, "Form_CopyEdit"}, {Qt::Key_S, "Skip"}, {Qt::Key_X, "Exchange"}};
  for (const Case& c : cases) {
    // The distance from the array's start is the table row, so a failure names the case it belongs
    // to.
    SCOPED_TRACE(::testing::Message() << "row " << (&c - &cases[0]));
    EditMenuDialog menu(ctx, 1, [](int) {});
    EXPECT_EQ(menu.windowTitle(), "予約の変更");
    QString opened;
    bool menuHidden = false;
    OnTop([&](QWidget* top) {
      OnTop([&](QWidget* op) {
        opened = op ? op->objectName() : QString();
        // Sampled while the operation's dialog is open: once exec() has returned the menu is
        // hidden in any case and the check would prove nothing.
        menuHidden = !menu.isVisible();
        if (op) static_cast<QDialog*>(op)->reject();
      });
      QTest::keyClick(top, c.key);
    });
    // Accepted means that an operation was chosen, not that it changed something: each dialog
    // opened here is rejected. Only leaving the menu with Q, below, gives Rejected.
    EXPECT_EQ(menu.exec(), QDialog::Accepted);
    EXPECT_EQ(opened, c.dialog);
    EXPECT_TRUE(menuHidden);
  }
  // The three cancelled operations left the single reservation alone; a copy made by mistake would
  // show up as a second "s0p1".
  EXPECT_EQ(Comments(0), std::vector<std::string>{"s0p1"});

  EditMenuDialog menu(ctx, 1, [](int) {});
  OnTop([&](QWidget* top) { QTest::keyClick(top, Qt::Key_Q); });
  EXPECT_EQ(menu.exec(), QDialog::Rejected);
}

// The callback plays the part of the edit form. Emptying slot 1 leaves a gap in front of "s2p2",
// and finding that reservation in slot 1 afterwards proves that the menu compacts once the
// callback has returned.
TEST_F(OpsDialogTest, MenuEditCallsTheEditFormAndCompacts) {
  Put(2, 1, kMonday, 200000, 210000, kEveryDay);
  Put(2, 2, kMonday, 220000, 230000, kEveryDay);
  sched.SelSys = 2;
  int edited = 0;
  // The edit form empties the slot behind the menu's back; the menu closes the gap.
  EditMenuDialog menu(ctx, 1, [&](int slot) {
    edited = slot;
    sched.at(2, 1).PgmCount = 0;
  });
  OnTop([&](QWidget* top) { QTest::keyClick(top, Qt::Key_E); });
  menu.exec();
  EXPECT_EQ(edited, 1);
  EXPECT_EQ(sched.at(2, 1).PgmComment, "s2p2");

  // Without an edit form the button is off.
  EditMenuDialog none(ctx, 1, {});
  EXPECT_FALSE(none.findChild<QPushButton*>("CoEdit")->isEnabled());
}

TEST_F(OpsDialogTest, MenuDeleteAsksFirst) {
  Put(1, 1, kMonday, 200000, 210000, kEveryDay);
  sched.SelSys = 1;
  // No has to come first: it must leave the reservation in place for the second round to delete.
  // The boxes of both rounds add up in `ui`, hence the two expected below.
  for (bool yes : {false, true}) {
    ui.answers = {yes};
    EditMenuDialog menu(ctx, 1, {});
    OnTop([&](QWidget* top) { QTest::keyClick(top, Qt::Key_D); });
    menu.exec();
    EXPECT_EQ(sched.IsEmpty(1, 1), yes);
  }
  ASSERT_EQ(ui.boxes.size(), 2u);
  EXPECT_EQ(ui.boxes[0].text, "削除しますか？");
}

TEST_F(OpsDialogTest, MenuClosesWhenIdle) {
  Put(0, 1, kMonday, 200000, 210000, kEveryDay);
  EditMenuDialog menu(ctx, 1, {});
  // The default is 65 seconds. The test shortens it to 200 ms and presses no key, so only the idle
  // timer can end exec().
  EXPECT_EQ(menu.IdleCloseMs(), 65000);
  menu.SetIdleCloseMs(200);
  EXPECT_EQ(menu.exec(), QDialog::Rejected);
  EXPECT_FALSE(sched.IsEmpty(0, 1));
}

// Goes through RunEditMenu with the real edit form instead of a callback. Slot 2 starts at 22:00;
// typing 19 into the hour box and deciding with T makes it 19:00, while slot 1 keeps its 20:00.
// The last refresh names row 1, which is slot 2 counted from 0.
TEST_F(OpsDialogTest, MenuEditOpensTheEditFormOnTheReservation) {
  Put(2, 1, kMonday, 200000, 210000, kEveryDay);
  Put(2, 2, kMonday, 220000, 230000, kEveryDay);
  sched.SelSys = 2;
  Fixed fixed;
  QString form;
  OnTop([&](QWidget* menu) {
    OnTop([&](QWidget* top) {
      form = top->objectName();
      auto* hour = top->findChild<QLineEdit*>("TeStartHour");
      hour->setFocus();
      QTest::keyClicks(hour, "19");
      QTest::keyClick(hour, Qt::Key_T);
    });
    QTest::keyClick(menu, Qt::Key_E);
  });
  RunEditMenu(ctx, fixed, 2, nullptr);
  EXPECT_EQ(form, "YoyakuEd");
  EXPECT_EQ(sched.at(2, 2).PgmStart, MakeDT(kMonday, 190000));
  EXPECT_EQ(sched.at(2, 1).PgmStart, MakeDT(kMonday, 200000));
  EXPECT_EQ(mainRows.back(), (std::pair<int, int>{2, 1}));
}

// Three dialogs are nested here, menu, copy dialog and edit form, and each callback queues the
// next before pressing the key that opens it. The first round stores the edit, so 11:30 becomes
// 23:30. The second round cancels it, and its copy goes into slot 1 at 11:30, pushing the 23:30
// copy to slot 2 and "s3p1" to slot 3.
TEST_F(OpsDialogTest, MenuCopyEditEditsTheCopyAndLeavesTheRunningOriginal) {
  Put(0, 1, kMonday, 113000, 123000, kEveryDay).PgmRunning = 1;
  Put(3, 1, kMonday, 150000, 160000, kEveryDay);
  sched.SelSys = 0;
  Fixed fixed;
  for (bool save : {true, false}) {
    OnTop([&](QWidget* menu) {
      OnTop([&](QWidget* copy) {
        OnTop([&](QWidget* form) {
          auto* hour = form->findChild<QLineEdit*>("TeStartHour");
          hour->setFocus();
          QTest::keyClicks(hour, "23");
          QTest::keyClick(hour, save ? Qt::Key_T : Qt::Key_C);
        });
        QTest::keyClick(copy->focusWidget(), Qt::Key_3);
        QTest::keyClick(copy->focusWidget(), Qt::Key_T);
      });
      QTest::keyClick(menu, Qt::Key_C);
    });
    // Copying leaves SelSys on the target, system 3. Without this reset the second round would
    // take slot 1 of system 3, the copy already edited, as its source.
    sched.SelSys = 0;
    RunEditMenu(ctx, fixed, 1, nullptr);
  }
  // The cancelled edit keeps the unedited copy, idle, and on disk.
  ASSERT_EQ(Comments(3), (std::vector<std::string>{"s0p1", "s0p1", "s3p1"}));
  EXPECT_EQ(sched.at(3, 1).PgmStart, MakeDT(kMonday, 113000));
  EXPECT_EQ(sched.at(3, 1).PgmRunning, 0);
  EXPECT_EQ(sched.at(3, 2).PgmStart, MakeDT(kMonday, 233000));
  EXPECT_EQ(sched.at(3, 2).PgmRunning, 0);
  EXPECT_EQ(sched.at(0, 1).PgmStart, MakeDT(kMonday, 113000));
  EXPECT_EQ(sched.at(0, 1).PgmRunning, 1);
  // A second schedule of the same size, filled from the files alone, shows what was saved rather
  // than what is in memory.
  Schedule disk;
  disk.Resize(4, 8);
  ReadPgmFiles(dir, disk);
  EXPECT_EQ(disk.at(3, 1).PgmStart, MakeDT(kMonday, 113000));
  EXPECT_EQ(disk.at(3, 2).PgmStart, MakeDT(kMonday, 233000));
}

// ---------------------------------------------------------------- skip

TEST_F(OpsDialogTest, SkipPreviewFollowsTheDigitKeys) {
  // One reservation for every day and one for Wednesdays only, so the same digit moves them by
  // different spans: 1 leads from the 18th to the 19th, but from Wednesday the 20th to the 27th.
  Put(0, 1, kMonday, 210000, 220000, kEveryDay);
  Put(0, 2, 20240320, 210000, 220000, kWed);
  struct Step {
    int slot;
    std::vector<Qt::Key> keys;
    const char* date2;
    const char* marker2;
  } steps[] = {
      {1, {Qt::Key_1}, "24-03-19", "    ▼"},                 // every day: Tuesday
      {1, {Qt::Key_3, Qt::Key_0}, "24-03-18", "  ▼"},        // 3 then 0 restores
      {2, {Qt::Key_1}, "24-03-27", ""},                      // Wednesdays only: a week, no marker
      {2, {Qt::Key_2}, "24-04-03", ""},
  };
  for (const Step& st : steps) {
    SkipDialog d(ctx, st.slot);
    EXPECT_EQ(d.windowTitle(), "スキップ設定");
    // Before any digit is typed nothing is skipped, so the current and the new date must agree.
    EXPECT_EQ(Text(&d, "LaDate1"), Text(&d, "LaDate2"));
    QString date2, marker2, count;
    OnTop([&](QWidget* top) {
      for (Qt::Key k : st.keys) QTest::keyClick(top->focusWidget(), k);
      date2 = Text(top, "LaDate2");
      marker2 = Text(top, "LaStartDay2");
      count = top->findChild<QLineEdit*>("TeSkip")->text();
      QTest::keyClick(top->focusWidget(), Qt::Key_C);
    });
    EXPECT_EQ(d.exec(), QDialog::Rejected);
    EXPECT_EQ(date2, st.date2);
    EXPECT_EQ(marker2, QString::fromUtf8(st.marker2));
    // The box holds the last digit only: 3 followed by 0 leaves "0", not "30". Qt's digit key
    // codes are consecutive, so the difference from Key_0 is the digit itself.
    EXPECT_EQ(count, QString::number(st.keys.back() - Qt::Key_0));
  }
  // Cancelled every time: nothing moved.
  EXPECT_EQ(sched.at(0, 1).PgmStart, MakeDT(kMonday, 210000));
  EXPECT_EQ(sched.at(0, 2).PgmStart, MakeDT(20240320, 210000));
  EXPECT_TRUE(mainRows.empty());
}

TEST_F(OpsDialogTest, SkipDecideStoresThePreviewAndChecksOverlaps) {
  Put(3, 1, kMonday, 100000, 110000, kEveryDay);
  Put(3, 2, 20240320, 210000, 220000, kWed, 4);
  sched.SelSys = 3;
  SkipDialog d(ctx, 2);
  // The line shows start, end, PgmCh, remaining count and comment; the 4 is the count given to
  // Put.
  EXPECT_EQ(Text(&d, "LaSonotaHyouji"), "21:00     22:00       0   4   s3p2");
  OnTop([&](QWidget* top) {
    QTest::keyClick(top->focusWidget(), Qt::Key_2, Qt::KeypadModifier);  // keypad digits count
    QTest::keyClick(top->focusWidget(), Qt::Key_T);
  });
  EXPECT_EQ(d.exec(), QDialog::Accepted);
  // Two Wednesdays after March 20 is April 3. Start and end move together, and the count stays at
  // 4 because a skipped occurrence does not use up a run.
  EXPECT_EQ(sched.at(3, 2).PgmStart, MakeDT(20240403, 210000));
  EXPECT_EQ(sched.at(3, 2).PgmEnd, MakeDT(20240403, 220000));
  EXPECT_EQ(sched.at(3, 2).PgmCount, 4);
  EXPECT_EQ(mainRows, (std::vector<std::pair<int, int>>{{3, 1}}));
  EXPECT_EQ(overlapChecks, (std::vector<std::pair<int, int>>{{3, 2}}));
  Schedule disk;
  disk.Resize(4, 8);
  ReadPgmFiles(dir, disk);
  EXPECT_EQ(disk.at(3, 2).PgmStart, MakeDT(20240403, 210000));
}

// No key closes this dialog; the idle timer ends exec() after 300 ms. `d` lives on the stack and
// outlasts exec(), so its box and labels can still be read afterwards.
TEST_F(OpsDialogTest, SkipCountBoxAndIdleClose) {
  Put(0, 1, kMonday, 210000, 220000, kEveryDay);
  SkipDialog d(ctx, 1);
  d.SetIdleCloseMs(300);
  auto* te = d.findChild<QLineEdit*>("TeSkip");
  bool focusedByK = false, focusedByClick = false;
  OnTop([&](QWidget* top) {
    // Focus is first moved to another button, here and before the click below; otherwise the count
    // box might hold it already and the check would pass without K or the click doing anything.
    top->findChild<QPushButton*>("CoEnd")->setFocus();
    QTest::keyClick(top->focusWidget(), Qt::Key_K);
    focusedByK = te->hasFocus();
    // A click on the 回数(K) frame does the same.
    top->findChild<QPushButton*>("CoEnd")->setFocus();
    QTest::mouseClick(top->findChild<QWidget*>("FrameSkip"), Qt::LeftButton, {}, QPoint(3, 3));
    focusedByClick = te->hasFocus();
    QTest::keyClick(te, Qt::Key_5);
    QTest::keyClick(te, Qt::Key_A);  // letters never reach the box
    QTest::keyClick(te, Qt::Key_Backspace);
  });
  EXPECT_EQ(d.exec(), QDialog::Rejected);  // the idle close: like キャンセル
  EXPECT_TRUE(focusedByK);
  EXPECT_TRUE(focusedByClick);
  EXPECT_EQ(te->text(), "");
  // The preview stays with the last digit key though the box was emptied.
  EXPECT_EQ(Text(&d, "LaDate2"), "24-03-23");
  EXPECT_EQ(sched.at(0, 1).PgmStart, MakeDT(kMonday, 210000));
}

// ---------------------------------------------------------------- exchange

TEST_F(OpsDialogTest, ExchangeIntoAnEmptySlotOfAFullerSystemByKeys) {
  // Moves slot 2 of system 0 to the empty slot 8 of system 3, which holds four reservations.
  // Compaction then brings "s0p2" up to slot 5, so the rows, the list selection and the overlap
  // check must name slot 5 and not the slot that was picked.
  Put(0, 1, kMonday, 100000, 110000, kEveryDay);
  Put(0, 2, kMonday, 130000, 140000, kEveryDay);
  Put(0, 3, kMonday, 150000, 160000, kEveryDay);
  // Short entries that do not touch: p = 1 gives 17:01:00 to 17:01:50, p = 2 gives 17:02:00 to
  // 17:02:50.
  for (int p = 1; p <= 4; ++p) Put(3, p, kMonday, 170000 + p * 100, 170000 + p * 100 + 50, kEveryDay);
  sched.SelSys = 0;
  ExchangeDialog d(ctx, 2);
  EXPECT_EQ(d.windowTitle(), "入れ替える予約を選択して下さい。");
  EXPECT_EQ(Text(&d, "LaMsg"), "");
  auto* listSys = d.findChild<QListWidget*>("ListSys");
  auto* listPgm = d.findChild<QListWidget*>("ListPgm");
  EXPECT_EQ(listSys->currentRow(), 0);
  EXPECT_EQ(listPgm->count(), 8);
  // currentRow() returns -1 when nothing is selected, so -2 marks a callback that never got as far
  // as reading the row.
  int rowBeforeLetter = -2;
  QString msg, colour;
  OnTop([&](QWidget* top) {
    QTest::keyClick(top->focusWidget(), Qt::Key_7);  // above SysMax: nothing
    EXPECT_EQ(listSys->currentRow(), 0);
    QTest::keyClick(top->focusWidget(), Qt::Key_3);
    EXPECT_EQ(listPgm->item(0)->text().left(2), " 1");
    EXPECT_TRUE(listPgm->item(0)->text().contains("s3p1"));
    QTest::keyClick(top->focusWidget(), Qt::Key_L);
    EXPECT_TRUE(listPgm->hasFocus());
    EXPECT_EQ(listPgm->currentRow(), 0);
    // From row 0, seven steps down reach row 7, the last of the eight slots and an empty one.
    for (int i = 0; i < 7; ++i) QTest::keyClick(listPgm, Qt::Key_Down);
    rowBeforeLetter = listPgm->currentRow();
    QTest::keyClick(listPgm, Qt::Key_Z);  // swallowed: the list does not jump
    EXPECT_EQ(listPgm->currentRow(), rowBeforeLetter);
    // The headings focus their lists.
    QTest::mouseClick(top->findChild<QWidget*>("LaSysHead"), Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_TRUE(listSys->hasFocus());
    QTest::mouseClick(top->findChild<QWidget*>("LaPgmHead"), Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_TRUE(listPgm->hasFocus());
    EXPECT_EQ(listPgm->currentRow(), rowBeforeLetter);
    QTest::keyClick(listPgm, Qt::Key_Return);
  });
  EXPECT_EQ(d.exec(), QDialog::Accepted);
  // Read after exec(): the label still shows the side displayed last, the destination.
  msg = Text(&d, "LaMsg");
  colour = d.findChild<QLabel*>("LaMsg")->palette().color(QPalette::WindowText).name();
  EXPECT_EQ(rowBeforeLetter, 7);
  EXPECT_EQ(Comments(0), (std::vector<std::string>{"s0p1", "s0p3"}));
  EXPECT_EQ(Comments(3), (std::vector<std::string>{"s3p1", "s3p2", "s3p3", "s3p4", "s0p2"}));
  EXPECT_EQ(sched.SelSys, 3);
  EXPECT_EQ(mainRows.back(), (std::pair<int, int>{3, 4}));
  EXPECT_EQ(msg, "交換先を表示中");
  EXPECT_EQ(colour, ReadableOn(QColor(Qt::blue), d.palette().color(QPalette::Window)).name());
  EXPECT_EQ(listSys->currentRow(), 3);
  EXPECT_EQ(listPgm->currentRow(), 4);
  EXPECT_EQ(overlapChecks, (std::vector<std::pair<int, int>>{{3, 5}}));
}

// Source is slot 3 and destination slot 1 of the same system, both in use, so the two reservations
// change places. Both slots then hold a reservation at a new place and both are checked, the
// source first; the dialog must show the side in question before each check begins.
TEST_F(OpsDialogTest, ExchangeWithinOneSystemShowsBothSidesForTheirWarnings) {
  for (int p = 1; p <= 3; ++p) Put(1, p, kMonday, 140000 + p * 10000, 143000 + p * 10000, kEveryDay);
  sched.SelSys = 1;
  ExchangeDialog d(ctx, 3);
  auto* listPgm = d.findChild<QListWidget*>("ListPgm");
  // What the dialog shows while each warning is up.
  std::vector<QString> msgs;
  // Replaced after the dialog was built, and still the dialog has to call it; a dialog that kept
  // its own copy of the context would leave `msgs` empty.
  ctx.checkOverlap = [&](int s, int p) {
    overlapChecks.push_back({s, p});
    msgs.push_back(Text(&d, "LaMsg"));
  };
  OnTop([&](QWidget*) {
    // visualItemRect is given in viewport coordinates, so the clicks go to the viewport and not to
    // the list widget around it.
    const QPoint at = listPgm->visualItemRect(listPgm->item(0)).center();
    QTest::mouseClick(listPgm->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(listPgm->viewport(), Qt::LeftButton, {}, at);
  });
  EXPECT_EQ(d.exec(), QDialog::Accepted);
  EXPECT_EQ(Comments(1), (std::vector<std::string>{"s1p3", "s1p2", "s1p1"}));
  EXPECT_EQ(overlapChecks, (std::vector<std::pair<int, int>>{{1, 3}, {1, 1}}));
  EXPECT_EQ(msgs, (std::vector<QString>{"交換元を表示中", "交換先を表示中"}));
}

// The two refusals end differently, and the snapshot taken before them shows that neither changed
// a reservation. The clock stands at 12:00, inside the 11:30 to 12:30 run of slot 1.
TEST_F(OpsDialogTest, ExchangeRefusals) {
  Put(0, 1, kMonday, 113000, 123000, kEveryDay).PgmRunning = 1;
  Put(0, 2, kMonday, 200000, 210000, kEveryDay);
  const Schedule before = sched;
  // A running reservation into another system: refused, the dialog stays for another pick.
  {
    ExchangeDialog d(ctx, 1);
    bool openAfter = false;
    OnTop([&](QWidget* top) {
      QTest::keyClick(top->focusWidget(), Qt::Key_2);
      QTest::keyClick(top->focusWidget(), Qt::Key_L);
      QTest::keyClick(top->focusWidget(), Qt::Key_Return);
      // Recorded before C is pressed, since that key closes the dialog and would hide the
      // difference from a refusal that closes it.
      openAfter = top->isVisible();
      QTest::keyClick(top->focusWidget(), Qt::Key_C);
    });
    EXPECT_EQ(d.exec(), QDialog::Rejected);
    EXPECT_TRUE(openAfter);
  }
  // The source itself: told, and the dialog closes.
  {
    ExchangeDialog d(ctx, 1);
    OnTop([&](QWidget* top) {
      // The list starts on the source's system and L selects row 0, which is slot 1, the source
      // itself. No cancel key follows, so exec() returns only because the dialog closes on its
      // own.
      QTest::keyClick(top->focusWidget(), Qt::Key_L);
      QTest::keyClick(top->focusWidget(), Qt::Key_Return);
    });
    EXPECT_EQ(d.exec(), QDialog::Rejected);
  }
  ASSERT_EQ(ui.boxes.size(), 2u);
  EXPECT_EQ(ui.boxes[0].text, "実行中の予約は他のシステムへ移せません！");
  EXPECT_EQ(ui.boxes[1].text, "交換元と交換先が同じです！");
  EXPECT_TRUE(sched.pgms == before.pgms);
}

// ---------------------------------------------------------------- copy-edit

TEST_F(OpsDialogTest, CopyEditCopiesThenEditsTheCopyAndRemembersTheTarget) {
  Put(0, 1, kMonday, 200000, 210000, kEveryDay);
  Put(2, 1, kMonday, 150000, 160000, kEveryDay);
  sched.SelSys = 0;
  std::vector<std::pair<int, int>> edits;  // (SelSys, slot) the edit form was opened on
  // Records SelSys at the moment the form would open: the (2, 1) expected below means that the
  // dialog has already switched to the target system and put the copy into slot 1.
  EditInPlace edit = [&](int slot) { edits.push_back({sched.SelSys, slot}); };
  {
    CopyEditDialog d(ctx, 1, edit);
    EXPECT_EQ(d.windowTitle(), "複写編集");
    EXPECT_EQ(Text(&d, "LaSysHead"), "No  システム" + QString(16, ' ') + "(0-9,M)");
    // No CopyEdit.DAT yet: the reservation's own system.
    EXPECT_EQ(d.findChild<QListWidget*>("ListSys")->currentRow(), 0);
    OnTop([&](QWidget* top) {
      QTest::keyClick(top->focusWidget(), Qt::Key_2);
      QTest::keyClick(top->focusWidget(), Qt::Key_T);
    });
    EXPECT_EQ(d.exec(), QDialog::Accepted);
  }
  EXPECT_EQ(edits, (std::vector<std::pair<int, int>>{{2, 1}}));
  EXPECT_EQ(Comments(2), (std::vector<std::string>{"s0p1", "s2p1"}));
  EXPECT_EQ(Comments(0), std::vector<std::string>{"s0p1"});
  EXPECT_EQ(sched.SelSys, 2);
  EXPECT_EQ(ReadFileBytes(dir, "CopyEdit.DAT"), "2\r\n");

  // Opened again: system 2 is selected; cancelled: nothing copied, the row is stored again.
  sched.SelSys = 0;
  CopyEditDialog d(ctx, 1, edit);
  EXPECT_EQ(d.findChild<QListWidget*>("ListSys")->currentRow(), 2);
  OnTop([&](QWidget* top) {
    // The keypad 4 moves the selection before the cancel, so the "4" in the file shows that the
    // row is stored on cancel too, while `edits` still has its single entry.
    QTest::keyClick(top->focusWidget(), Qt::Key_4, Qt::KeypadModifier);
    QTest::keyClick(top->focusWidget(), Qt::Key_C);
  });
  EXPECT_EQ(d.exec(), QDialog::Rejected);
  EXPECT_EQ(edits.size(), 1u);
  EXPECT_EQ(ReadFileBytes(dir, "CopyEdit.DAT"), "4\r\n");
}

// All eight slots of system 3 are filled and the stored target already points there, so T alone
// tries the copy. The refusal shows one box, never opens the edit form and ends the dialog as
// Rejected.
TEST_F(OpsDialogTest, CopyEditIntoAFullSystemIsRefused) {
  Put(0, 1, kMonday, 200000, 210000, kEveryDay);
  for (int p = 1; p <= 8; ++p) Put(3, p, kMonday, 100000 + p * 100, 100000 + p * 100 + 30, kEveryDay);
  const Schedule before = sched;
  ASSERT_TRUE(SaveCopyTarget(dir, 3));
  bool edited = false;
  CopyEditDialog d(ctx, 1, [&](int) { edited = true; });
  OnTop([&](QWidget* top) { QTest::keyClick(top->focusWidget(), Qt::Key_T); });
  EXPECT_EQ(d.exec(), QDialog::Rejected);
  EXPECT_FALSE(edited);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, "複写先は予約が満杯です！");
  EXPECT_TRUE(sched.pgms == before.pgms);
}

// The stored 99 lies past the last system, so the list selects row 4 instead. The idle close then
// writes that row back, and the file holds 4 afterwards and no longer 99.
TEST_F(OpsDialogTest, CopyEditIdleCloseStoresTheRow) {
  Put(0, 1, kMonday, 200000, 210000, kEveryDay);
  ASSERT_TRUE(SaveCopyTarget(dir, 99));  // beyond the list: the highest system
  CopyEditDialog d(ctx, 1, {});
  EXPECT_EQ(d.findChild<QListWidget*>("ListSys")->currentRow(), 4);
  d.SetIdleCloseMs(200);
  EXPECT_EQ(d.exec(), QDialog::Rejected);
  EXPECT_EQ(ReadFileBytes(dir, "CopyEdit.DAT"), "4\r\n");
  EXPECT_EQ(Comments(4), std::vector<std::string>{});
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

// The menu hides itself before it asks; a forgotten question must still close (as No), or the
// paused scheduler would wait for ever.
TEST_F(OpsDialogTest, ForgottenDeleteQuestionClosesAsNo) {
  Put(0, 1, kMonday, 200000, 210000, kEveryDay);
  QtUi realUi;
  realUi.SetBoxIdleMs(200);
  // Uses the real QtUi, because the fake one answers at once from its list and could never leave a
  // question open. The main list and the overlap check play no part here, so their callbacks stay
  // empty.
  EditContext rctx{sched, now, realUi, dir, saver, {}, {}};
  EditMenuDialog menu(rctx, 1, [](int) {});
  bool boxSeen = false;
  // Safety net so a regression fails instead of hanging: closes whatever is still open.
  QTimer rescue;
  rescue.setSingleShot(true);
  QObject::connect(&rescue, &QTimer::timeout, [] {
    if (QWidget* box = QApplication::activeModalWidget()) box->close();
  });
  OnTop([&](QWidget* top) {
    // Looks 50 ms after being queued, well before the 200 ms idle close of the box. The menu has
    // hidden itself by then, so an active modal widget is the question.
    Later([&] { boxSeen = QApplication::activeModalWidget() != nullptr; }, 50);
    // The 5000 ms lie beyond the 4000 ms limit checked below, so a test that ends only through the
    // rescue still fails.
    rescue.start(5000);
    QTest::keyClick(top, Qt::Key_D);
  });
  QElapsedTimer t;
  t.start();
  menu.exec();
  EXPECT_TRUE(boxSeen);
  EXPECT_LT(t.elapsed(), 4000) << "the question stayed open past the idle time";
  EXPECT_FALSE(sched.IsEmpty(0, 1)) << "an unanswered question deletes nothing";
}

}  // namespace
}  // namespace zel
