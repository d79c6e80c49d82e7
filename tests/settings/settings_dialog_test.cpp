// The settings dialogs driven by their keys: the menu, the remote question, the maxima, names
// and order, groups, frying/overrun; their saves, refusals, idle closes and failed saves.
#include <gtest/gtest.h>

#include "device/lirc.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "core/data_files.h"
#include "core/field_lines.h"
#include "core/file_io.h"
#include "editing/fixed_phrases_dialog.h"
#include "settings/fry_over_dialog.h"
#include "settings/group_dialog.h"
#include "settings/set_max_dialog.h"
#include "settings/settings.h"
#include "settings/settings_menu_dialog.h"
#include "settings/sysname_dialog.h"
#include "support/audio_programs.h"
#include "support/fakes.h"
#include "support/qt_app.h"
#include "support/reservations.h"
#include "ui/digit_box_widget.h"
#include "ui/qt_ui.h"

namespace zel {
namespace {

using test::FakeUi;
using test::Later;
using test::AddReservation;
using test::QtApp;
using test::TempDir;

// Drives the settings dialogs with synthetic key clicks and checks each result in up to three
// places: the in-memory schedule, the boxes collected by the fake UI, and the files reread from a
// temporary directory. The fixture owns the state that a SettingsContext ties together, and each
// dialog works on that context. Tests adjust its hooks, idle time and injected save faults to
// steer a case. Where a dialog runs modally, its key steps are queued with Later before exec()
// blocks, and the short idle time then ends the dialog.
class SettingsDialogs : public ::testing::Test {
 protected:
  // QtApp() comes first because widgets need a QApplication. The 3 is the highest system number,
  // not a count, so systems 0 to 3 exist; the macro table is sized to match.
  void SetUp() override {
    QtApp();
    sched.Resize(3, 4);
    SizeMacroTable(macros, 3);
  }
  // Each call replaces ctx_ and destroys the previous context, so a reference from an earlier call
  // dangles, and hooks, faults and idleMs set on it have to be set again.
  SettingsContext& Ctx(Ui& u) {
    ctx_ = std::make_unique<SettingsContext>(sched, macros, fixed, u, dir.path(), saver, portNo,
                                             remote);
    ctx_->refreshMain = [this] { ++refreshes; };
    return *ctx_;
  }
  SettingsContext& Ctx() { return Ctx(ui); }
  static void Key(QWidget* w, char key) { QTest::keyClick(w, key); }
  // Tests that check hasFocus() need this rather than a bare show(): a widget only holds the
  // keyboard focus while its window is active.
  static void Show(QWidget& w) {
    w.show();
    QApplication::setActiveWindow(&w);
    EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
  }
  // The object name of the modal dialog that `run` opens; it is closed again.
  static QString Opened(const std::function<void()>& run) {
    QString name;
    // Queued before run() because a modal exec() does not return until the dialog closes; the
    // callback runs from the dialog's own event loop. If no modal dialog is up, name stays empty
    // and the caller's comparison fails.
    Later([&] {
      if (QWidget* w = QApplication::activeModalWidget()) {
        name = w->objectName();
        w->close();
      }
    });
    run();
    return name;
  }

  TempDir dir;
  PgmSaver saver;
  Schedule sched;
  MacroTable macros;
  Fixed fixed;
  FakeUi ui;
  int portNo = 2;
  bool remote = true;
  int refreshes = 0;
  // Declared last, so it is destroyed first, while the schedule, macros and UI it was built on
  // still exist.
  std::unique_ptr<SettingsContext> ctx_;
};

// The menu does not open a dialog itself: it closes and leaves an action in next() for the caller
// to run. That gives three outcomes to tell apart: still visible with no action, closed with no
// action, and closed with an action that opens the named dialog.
TEST_F(SettingsDialogs, MenuKeysOpenTheirDialogAndDisabledOnesDoNothing) {
  int macroEdits = 0;
  struct Case {
    char key;
    const char* opens;  // object name; "" nothing, "-" the menu closes without a dialog
  } cases[] = {{'N', "Sysname"}, {'G', "Group"}, {'F', "FryOver"}, {'S', "SetMax"},
               {'D', ""},        {'H', ""},      {'V', ""},        {'Q', "-"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.key));
    SettingsContext& ctx = Ctx();
    // With a mixer that starts, V leaves the menu open and stores no action, which is why its row
    // expects nothing; the next test covers a mixer that fails.
    ctx.startMixer = [] { return true; };
    SettingsMenuDialog menu(ctx);
    menu.show();
    EXPECT_EQ(menu.windowTitle(), "設定変更");
    EXPECT_EQ(menu.tabs()->count(), 4);
    // Sent to the tab widget, so the shortcut has to work from a child of the menu too; M further
    // down goes to the menu itself.
    Key(menu.tabs(), c.key);
    if (!*c.opens) {
      EXPECT_TRUE(menu.isVisible());
      EXPECT_FALSE(menu.next());
      continue;
    }
    EXPECT_FALSE(menu.isVisible());
    if (std::string(c.opens) == "-") {
      EXPECT_FALSE(menu.next());
      continue;
    }
    ASSERT_TRUE(menu.next());
    EXPECT_EQ(Opened(menu.next()), c.opens);
  }
  // A hook that is set enables its button and key.
  SettingsContext& ctx = Ctx();
  ctx.macroEdit = [&] { ++macroEdits; };
  SettingsMenuDialog menu(ctx);
  menu.show();
  EXPECT_TRUE(menu.findChild<QPushButton*>("CoMacroEdit")->isEnabled());
  EXPECT_FALSE(menu.findChild<QPushButton*>("CoMail")->isEnabled()) << "no mail dialog installed";
  EXPECT_FALSE(menu.findChild<QPushButton*>("CoHddRecorder")->isEnabled());
  Key(&menu, 'M');
  ASSERT_TRUE(menu.next());
  // The first call fetches the stored action and the second pair of parentheses runs it.
  menu.next()();
  EXPECT_EQ(macroEdits, 1);
}

TEST_F(SettingsDialogs, MenuClosesWhenIdleAndTheMixerFailureIsTold) {
  SettingsContext& ctx = Ctx();
  ctx.idleMs = 80;
  ctx.startMixer = [] { return false; };
  SettingsMenuDialog menu(ctx);
  menu.show();
  Key(&menu, 'V');
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].title, "エラー発生");
  EXPECT_TRUE(menu.isVisible()) << "the menu stays open after V";
  // Nothing but the idle time ends this exec(), so a broken idle close would show as a hang here.
  EXPECT_EQ(menu.exec(), QDialog::Rejected);
  EXPECT_FALSE(menu.next());
}

// Each row sets the state before the question and the state expected after it. In the second row
// the remote is off with port -1; Yes stores port 0 but leaves it not in use, since the port is
// not open yet.
TEST_F(SettingsDialogs, RemoteQuestionYesNoAndUnanswered) {
  struct Case {
    bool inUse;
    int port;
    bool portOpen;
    bool yes;
    bool expectInUse;
    int expectPort;
  } cases[] = {
      {true, 2, true, false, false, -1},   // No switches it off at once
      {false, -1, false, true, false, 0},  // Yes with the port closed: at the restart
      {true, 2, true, true, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "row " << (&c - &cases[0]));
    remote = c.inUse;
    portNo = c.port;
    ui.boxes.clear();
    // Only the first question has a scripted answer, so the transmitter question after Yes falls
    // back to its default.
    ui.answers = {c.yes};
    SettingsContext& ctx = Ctx();
    ctx.portOpen = [&] { return c.portOpen; };
    UseRemocon(ctx);
    EXPECT_EQ(remote, c.expectInUse);
    EXPECT_EQ(portNo, c.expectPort);
    // No row expects 99, so a load that left the variable untouched would fail the comparison.
    int stored = 99;
    LoadPortNo(dir.path(), stored);
    EXPECT_EQ(stored, c.expectPort);
    ASSERT_GE(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].title, "選択して下さい！");
    // Yes asks which transmitter; the default (No) keeps the serial controller.
    EXPECT_EQ(ui.boxes.size(), c.yes ? 3u : 1u);
    if (c.yes) {
      EXPECT_EQ(ui.boxes[1].text, kAskLircdText);
      EXPECT_EQ(ui.boxes[2].title, "再起動して下さい");
    }
  }
  // Unanswered: the real box closes after the idle time and nothing changes.
  fs::remove(dir / "ComPort.DAT");
  remote = true;
  portNo = 2;
  // The fake UI answers from its list, so only the real one can show a question that times out.
  QtUi real;
  SettingsContext& ctx = Ctx(real);
  ctx.idleMs = 100;
  UseRemocon(ctx);
  EXPECT_TRUE(remote);
  EXPECT_EQ(portNo, 2);
  // The file from the rows above was removed beforehand, so finding one here would mean the
  // unanswered question had saved.
  EXPECT_FALSE(fs::exists(dir / "ComPort.DAT"));
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  // Closed from outside (an orderly shutdown closes what is open): unanswered too, not No.
  ctx.idleMs = 60000;
  Later([] { ScreenHold::CloseBoxes(); }, 50);
  UseRemocon(ctx);
  EXPECT_TRUE(remote);
  EXPECT_FALSE(fs::exists(dir / "ComPort.DAT"));
}

TEST_F(SettingsDialogs, RemoteQuestionOffersLircdWhichIsCheckedAtOnce) {
  remote = false;
  portNo = -1;
  std::vector<bool> switched;
  bool answers = false;
  SettingsContext& ctx = Ctx();
  // Records which transmitter was asked for and returns whether it is usable. answers is captured
  // by reference, so each pass of the loop changes the reply without a new context.
  ctx.useTransmitter = [&](bool lircd) {
    switched.push_back(lircd);
    return lircd ? answers : false;
  };
  // lircd answering: in use now, no restart; lircd not answering: not in use.
  for (bool lircdAnswers : {true, false}) {
    // remote and portNo are not reset between passes. The second starts with the remote in use
    // from the first, so it also shows that a failed check switches it off.
    answers = lircdAnswers;
    ui.boxes.clear();
    ui.answers = {true, true};
    UseRemocon(ctx);
    EXPECT_EQ(remote, lircdAnswers);
    EXPECT_EQ(LoadTransmitterSettings(dir.path()).kind, TransmitterKind::Lircd);
    EXPECT_EQ(portNo, 0);
    EXPECT_EQ(ui.boxes.size(), 2u) << "no restart message";
  }
  // Back to the serial controller: at the restart.
  ui.boxes.clear();
  ui.answers = {true, false};
  UseRemocon(ctx);
  EXPECT_FALSE(remote);
  EXPECT_EQ(LoadTransmitterSettings(dir.path()).kind, TransmitterKind::Serial);
  ASSERT_EQ(ui.boxes.size(), 3u);
  EXPECT_EQ(ui.boxes[2].title, "再起動して下さい");
  EXPECT_EQ(switched, (std::vector<bool>{true, true, false}));
}

TEST_F(SettingsDialogs, SetMaxRefusesAndWritesForTheRestart) {
  ASSERT_TRUE(SaveMaxima(dir.path(), 3, 4));
  // Gives the highest system a reservation, so that a maximum of "03", which would keep only
  // systems 0 to 2, has to be refused with a box naming system 3.
  AddReservation(sched, 3, 1, 20240320, 190000, 200000, 3, "0000010", "三");
  SetMaxDialog d(Ctx());
  d.show();
  // The box shows a count while the file holds the highest number, so a stored 3 appears as 04.
  // The program maximum is stored as shown.
  EXPECT_EQ(d.systemMax()->text(), "04");
  EXPECT_EQ(d.programMax()->text(), "04");
  struct Case {
    const char* systems;
    const char* pgms;
    const char* box;
  } cases[] = {{"01", "04", "システム数は２～９９です！"},
               {"00", "04", "システム数は２～９９です！"},
               {"12", "01", "予約数は２～９９です！"},
               {"03", "04", "システム：3"}};
  for (const Case& c : cases) {
    ui.boxes.clear();
    d.systemMax()->setText(c.systems);
    d.programMax()->setText(c.pgms);
    Key(&d, 'T');
    ASSERT_EQ(ui.boxes.size(), 1u) << c.systems;
    EXPECT_EQ(ui.boxes[0].title, "設定誤り");
    EXPECT_NE(ui.boxes[0].text.find(c.box), std::string::npos) << ui.boxes[0].text;
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(LoadSysMax(dir.path()), 3);
    EXPECT_EQ(LoadPgmMax(dir.path()), 4);
  }
  ui.boxes.clear();
  d.systemMax()->setText("99");
  d.programMax()->setText("30");
  Key(&d, 'T');
  EXPECT_FALSE(d.isVisible());
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].title, "再起動して下さい!");
  // The typed count of 99 is stored as highest number 98; the 30 programs are stored unchanged.
  EXPECT_EQ(LoadSysMax(dir.path()), 98);
  EXPECT_EQ(LoadPgmMax(dir.path()), 30);
  EXPECT_EQ(sched.SysMax, 3) << "the running program keeps its maxima";

  // Idle: closes without writing.
  SettingsContext& ctx = Ctx();
  ctx.idleMs = 60;
  SetMaxDialog idle(ctx);
  // Would be stored as 4 if the idle close saved. This dialog drops its input when idle, whereas
  // the group and frying dialogs save theirs.
  idle.systemMax()->setText("05");
  EXPECT_EQ(idle.exec(), QDialog::Rejected);
  EXPECT_EQ(LoadSysMax(dir.path()), 98);
}

// A stored 99 means 100 systems, one more than may be typed. Leaving that box untouched must keep
// the value, so that only the program maximum changes.
TEST_F(SettingsDialogs, SetMaxShowsAndKeepsTheHundredSystemsAFileHolds) {
  ASSERT_TRUE(SaveMaxima(dir.path(), 99, 20));
  SetMaxDialog d(Ctx());
  d.show();
  EXPECT_EQ(d.systemMax()->text(), "100");
  d.programMax()->setText("30");
  Key(&d, 'T');
  EXPECT_FALSE(d.isVisible());
  EXPECT_EQ(LoadSysMax(dir.path()), 99);
  EXPECT_EQ(LoadPgmMax(dir.path()), 30);
  // Typed anew, the box takes 2..99 as ever.
  SetMaxDialog again(Ctx());
  again.show();
  ui.boxes.clear();
  again.systemMax()->setText("101");
  Key(&again, 'T');
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, "システム数は２～９９です！");
}

TEST_F(SettingsDialogs, SysnameKeysMoveAndNameSystems) {
  // A running reservation, a frying time and a macro step give system 3 several kinds of data, all
  // of which must travel with it when it is moved.
  Pgm& run = AddReservation(sched, 3, 1, 20240315, 190000, 200000, 5, "0000010", "走行中");
  run.PgmRunning = 1;
  sched.FryingSec[3] = 30;
  macros.Step(3, kMacroStart, 0) = {1, 5, 300, 0, "電源"};
  SysnameDialog d(Ctx());
  Show(d);
  QListWidget* list = d.list();
  EXPECT_EQ(list->currentRow(), 0);
  EXPECT_EQ(d.newName()->text(), "システム０");
  Key(list, 'U');  // up on 0: nothing
  Key(list, '5');  // beyond SysMax 3: nothing
  EXPECT_EQ(list->currentRow(), 0);
  EXPECT_EQ(refreshes, 0);
  Key(list, '3');
  EXPECT_EQ(list->currentRow(), 3);
  Key(list, 'D');  // down on SysMax: nothing
  EXPECT_EQ(refreshes, 0);
  Key(list, 'U');
  EXPECT_EQ(list->currentRow(), 2) << "the moved system stays selected";
  EXPECT_EQ(refreshes, 1) << "the main window refilled";
  EXPECT_EQ(sched.at(2, 1).PgmRunning, 1);
  EXPECT_EQ(sched.FryingSec[2], 30);
  EXPECT_EQ(macros.Step(2, kMacroStart, 0).StepComment, "電源");
  // The number belongs to the row and stays, while the name moves with the system: row 2 now
  // carries the default name of system 3.
  EXPECT_EQ(list->item(2)->text(), "システム２  システム３");

  // A name of twenty full-width characters keeps fifteen; trailing blanks go with the focus.
  Key(list, 'N');
  ASSERT_TRUE(d.newName()->hasFocus());
  d.newName()->setText(QString(20, QChar(0x3042)) );
  Key(d.newName(), 'T');  // the name box takes text
  EXPECT_TRUE(d.newName()->text().endsWith('T'));
  // Set again because the T typed above was added to the text.
  d.newName()->setText(QString(20, QChar(0x3042)));
  d.findChild<QPushButton*>("CoSet")->click();
  EXPECT_EQ(QString::fromStdString(sched.SystemName[2]), QString(15, QChar(0x3042)));
  d.newName()->setFocus();
  d.newName()->setText("録音機   ");
  list->setFocus();
  EXPECT_EQ(d.newName()->text(), "録音機");
  Key(list, 'T');
  EXPECT_EQ(sched.SystemName[2], "録音機");
  EXPECT_FALSE(fs::exists(dir / "SYSNAME.DAT")) << "nothing written before 戻る";

  Key(list, 'Q');
  EXPECT_FALSE(d.isVisible());
  // Filled only from the files, so these checks cannot be met by what is still in sched.
  Schedule r;
  r.Resize(3, 4);
  ReadPgmFiles(dir.path(), r);
  LoadSystemNames(dir.path(), r);
  LoadFrying(dir.path(), r);
  EXPECT_EQ(r.at(2, 1).PgmComment, "走行中");
  EXPECT_EQ(r.SystemName[2], "録音機");
  EXPECT_EQ(r.FryingSec[2], 30);
  EXPECT_TRUE(fs::exists(dir / "Macro2S.DAT"));
}

TEST_F(SettingsDialogs, SysnameFailedSaveStaysOpenAndAnIdleCloseUndoesAnUncommittedSet) {
  AddReservation(sched, 3, 1, 20240315, 190000, 200000, 5, "0000010", "三");
  // Restored at the start of each pass, so both begin with the reservation in system 3 whatever
  // the previous pass left in memory.
  const Schedule before = sched;
  for (bool committed : {false, true}) {
    SCOPED_TRACE(committed ? "failed after the commit point" : "failed before it");
    sched = before;
    SetFaults faults;
    // Refuses one kind of step and allows the others: Stage fails before the commit point, Rename
    // after it.
    faults.allow = [&](SetStep step, int) {
      return step != (committed ? SetStep::Rename : SetStep::Stage);
    };
    ui.boxes.clear();
    SettingsContext& ctx = Ctx();
    ctx.faults = &faults;
    ctx.idleMs = 150;
    SysnameDialog d(ctx);
    Later([&] {
      d.list()->setCurrentRow(3);
      Key(d.list(), 'U');
      Key(d.list(), 'Q');
      EXPECT_TRUE(d.isVisible()) << "戻る stays open to retry";
      // An ASSERT inside this lambda leaves only the lambda; the dialog still closes when idle and
      // the checks after exec() still run.
      ASSERT_EQ(ui.boxes.size(), 1u);
      EXPECT_EQ(ui.boxes[0].title, "エラー発生");
      EXPECT_NE(ui.boxes[0].text.find(".DAT"), std::string::npos);
    });
    // The idle close saves again: before the commit point it fails again (told, and the
    // exchange undone); after it, the next save finishes the set left half renamed.
    d.exec();
    // One box comes from the Q key. Before the commit point the idle close fails too and adds a
    // second, and the reservation is back in system 3; after it, the exchange stands and the
    // reservation is in system 2.
    EXPECT_EQ(ui.boxes.size(), committed ? 1u : 2u);
    EXPECT_EQ(sched.at(committed ? 2 : 3, 1).PgmComment, "三");
    RecoverFileSets(dir.path());
  }
}

// An exchange whose set committed stays, even when a later save in the same window fails before
// its commit point: only the exchanges made since are undone.
TEST_F(SettingsDialogs, SysnameCommittedExchangeIsNotUndoneByALaterFailure) {
  AddReservation(sched, 3, 1, 20240315, 190000, 200000, 5, "0000010", "三");
  // Captured by reference below, so changing it while the dialog is open moves the fault to
  // another step of later saves.
  SetStep failing = SetStep::Rename;
  SetFaults faults;
  faults.allow = [&](SetStep step, int) { return step != failing; };
  SettingsContext& ctx = Ctx();
  ctx.faults = &faults;
  ctx.idleMs = 150;
  SysnameDialog d(ctx);
  Later([&] {
    d.list()->setCurrentRow(3);
    Key(d.list(), 'U');  // 3 <-> 2
    Key(d.list(), 'Q');  // committed, not renamed: told, stays open
    ASSERT_EQ(ui.boxes.size(), 1u);
    // From here a save fails before its commit point, while the first exchange is already past its
    // own.
    failing = SetStep::Stage;
    d.list()->setCurrentRow(1);
    Key(d.list(), 'U');  // 1 <-> 0, saved by the idle close, which fails before its commit point
  });
  d.exec();
  EXPECT_EQ(ui.boxes.size(), 2u);
  EXPECT_EQ(sched.at(2, 1).PgmComment, "三");
  // The files must agree with memory: the reservation is in system 2, and its old place in system
  // 3 is empty rather than holding a second copy.
  Schedule disk;
  disk.Resize(sched.SysMax, sched.PgmMax);
  ReadPgmFiles(dir.path(), disk);
  EXPECT_EQ(disk.at(2, 1).PgmComment, "三");
  EXPECT_EQ(disk.at(3, 1).PgmCount, 0);
}

TEST_F(SettingsDialogs, ABoxAfterAnIdleCloseClosesItself) {
  QtUi real;
  SetFaults faults;
  // Refuses every step, so the save made by the idle close has to fail and raise a real box that
  // nobody is there to press.
  faults.allow = [](SetStep, int) { return false; };
  SettingsContext& ctx = Ctx(real);
  ctx.faults = &faults;
  ctx.idleMs = 100;
  GroupDialog d(ctx);
  d.exec();  // would hang on the box if it stayed
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(SettingsDialogs, GroupKeysToggleAndLeavingWritesGroups) {
  SettingsContext& ctx = Ctx();
  ctx.idleMs = 200;
  GroupDialog d(ctx);
  Later([&] {
    QListWidget* list = d.list();
    Key(list, '7');  // beyond SysMax 3
    EXPECT_EQ(list->currentRow(), 0);
    Key(list, '2');
    Key(list, 'J');
    Key(list, 'A');
    Key(list, 'C');
    Key(list, 'C');
    // A and J set the two end bits, 0 and 9, of the ten group bits (1 + 512 = 513). The second C
    // took back the first, so it leaves no trace.
    EXPECT_EQ(sched.SysGroup[2], 0b1000000001);
    EXPECT_EQ(list->item(2)->text(), " 2  Ａ－－－－－－－－Ｊ  システム２");
    Key(list, '1');
    Key(list, 'B');
    // N clears the system's groups; without it the bit set by B would remain.
    Key(list, 'N');
    EXPECT_EQ(sched.SysGroup[1], 0);
  });
  d.exec();  // idle close: saves as 戻る does
  Schedule r;
  r.Resize(3, 4);
  LoadGroups(dir.path(), r);
  EXPECT_EQ(r.SysGroup[2], 0b1000000001);
}

TEST_F(SettingsDialogs, FryOverAppliesSecondsAndLeavingRecomputesWindows) {
  Pgm& g = AddReservation(sched, 1, 1, 20240320, 190000, 200000, 3, "0000010", "一");
  FryOverDialog d(Ctx());
  Show(d);
  EXPECT_EQ(d.time()->text(), "000");
  Key(d.list(), '1');  // typing in the list does nothing
  EXPECT_EQ(d.list()->currentRow(), 0);
  d.list()->setCurrentRow(1);
  Key(d.list(), 'T');
  ASSERT_TRUE(d.time()->hasFocus());
  // Digits shift in from the right: 000 becomes 001, 012, then 120. The 5 typed later pushes out
  // the leading 1 and gives 205.
  QTest::keyClicks(d.time(), "120");
  EXPECT_EQ(d.time()->text(), "120");
  Key(d.time(), 'F');
  QTest::keyClicks(d.time(), "5");
  EXPECT_EQ(d.time()->text(), "205");
  d.time()->setText("005");
  Key(d.list(), 'O');
  // Still 120 although the box went on to 205 and 005: F took the value at the time it was
  // pressed, and O took the 5 for the overrun only.
  EXPECT_EQ(sched.FryingSec[1], 120);
  EXPECT_EQ(sched.OverRunSec[1], 5);
  EXPECT_EQ(d.list()->item(1)->text(), " 120 秒     5 秒  システム１");
  EXPECT_EQ(g.PgmFryStart, MakeDT(20240320, 190000)) << "windows follow at 戻る";
  Key(d.list(), 'Q');
  EXPECT_FALSE(d.isVisible());
  // 120 seconds before 19:00:00 is 18:58:00, and 5 seconds after 20:00:00 is 20:00:05. g refers to
  // the reservation inside sched, so it sees the recomputed times.
  EXPECT_EQ(g.PgmFryStart, MakeDT(20240320, 185800));
  EXPECT_EQ(g.PgmOverEnd, MakeDT(20240320, 200005));
  Schedule r;
  r.Resize(3, 4);
  LoadFrying(dir.path(), r);
  LoadOverRun(dir.path(), r);
  EXPECT_EQ(r.FryingSec[1], 120);
  EXPECT_EQ(r.OverRunSec[1], 5);
}

TEST_F(SettingsDialogs, FryOverIdleCloseSavesAndRecomputesAsReturnDoes) {
  Pgm& g = AddReservation(sched, 2, 1, 20240320, 190000, 200000, 3, "0000010", "二");
  SettingsContext& ctx = Ctx();
  ctx.idleMs = 150;
  FryOverDialog d(ctx);
  Later([&] {
    d.list()->setCurrentRow(2);
    d.time()->setText("030");
    d.SetFrying();
  });
  d.exec();
  // 30 seconds before 19:00:00. Nobody pressed 戻る, so the idle close itself must have recomputed
  // the window.
  EXPECT_EQ(g.PgmFryStart, MakeDT(20240320, 185930));
  Schedule r;
  r.Resize(3, 4);
  LoadFrying(dir.path(), r);
  EXPECT_EQ(r.FryingSec[2], 30);
}

TEST_F(SettingsDialogs, FixedPhrasesFromTheMenuCloseWhenIdleAndTellAFailedSave) {
  SettingsContext& ctx = Ctx();
  ctx.idleMs = 100;
  fixed.FixedTitle[0] = "見出し";
  SettingsMenuDialog menu(ctx);
  menu.show();
  menu.findChild<QPushButton*>("CoFixedShape")->click();
  ASSERT_TRUE(menu.next());
  menu.next()();  // closes by itself and saves
  Fixed r;
  LoadFixed(dir.path(), r);
  EXPECT_EQ(r.FixedTitle[0], "見出し");

  // Fixed.DAT cannot be replaced (a folder of that name): told, and still closed when idle.
  fs::remove(dir / "Fixed.DAT");
  // A folder cannot be replaced by a file, so the save fails whatever rights the test runs with.
  fs::create_directory(dir / "Fixed.DAT");
  SettingsMenuDialog again(ctx);
  again.show();
  again.findChild<QPushButton*>("CoFixedShape")->click();
  again.next()();
  // The boxes are not cleared in this test, so exactly one also shows that the successful save
  // above raised none.
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].title, "エラー発生");
  EXPECT_NE(ui.boxes[0].text.find("Fixed.DAT"), std::string::npos);
}

}  // namespace
}  // namespace zel
