// The main window, the history window and the sleep timer, offscreen.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QProxyStyle>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <filesystem>

#include "core/data_files.h"
#include "core/system_holds.h"
#include "scheduler/history_window.h"
#include "scheduler/sleep_timer.h"
#include "scheduler/sleep_timer_dialog.h"
#include "scheduler/zel_program.h"
#include "scheduler/zellomat_window.h"
#include "recording/level_meter_widget.h"
#include "support/fakes.h"
#include "support/qt_app.h"
#include "ui/digit_box_widget.h"
#include "support/reservations.h"
#include "support/temp_dir.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using test::FakeClock;
using test::FakeUi;
using test::Later;


class NullPump final : public EventPump {
 public:
  void ProcessFor(int) override {}
};

// The clock stands at 23:50:20 on a Friday, so a sleep timer of more than ten minutes ends on the
// next day. The window comes last because it refers to app and needs the application object.
class MainWindowTest : public ::testing::Test {
 protected:
  MainWindowTest() {
    app.sched.Resize(4, 5);  // systems 0..4, 5 slots
    window.ShowSysList();
    window.SelectSystem(0);
  }

  // Returns the slot itself, so a caller can go on to change it, for instance to mark it as
  // running.
  Pgm& Add(int s, int p, DTNum start, DTNum end, const std::string& comment = "番組") {
    return test::AddReservation(app.sched, s, p, start, end, 3, "1111111", comment, 8);
  }
  // QTest sends a key straight to the widget it is given. Choosing the focused one makes the keys
  // follow the focus changes of earlier keys, as a user's would.
  void Key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, k, m);
  }

  QApplication& qapp = test::QtApp();
  FakeClock clock{20240315235020};
  FakeUi ui;
  NullPump pump;
  test::TempDir tmp;
  App app{tmp.path(), clock, ui, pump};
  MainWindow window{app};
};

TEST_F(MainWindowTest, DigitKeysSelectSystemsWithinSysMax) {
  Add(3, 1, 20240316210000, 20240316215400, "ニュース");
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  window.sysList()->setFocus();
  // 7 lies beyond the last system, 4, so the selection stays on 0.
  Key(Qt::Key_7);  // only systems 0..4
  EXPECT_EQ(app.sched.SelSys, 0);
  Key(Qt::Key_3);
  EXPECT_EQ(app.sched.SelSys, 3);
  EXPECT_EQ(window.sysList()->currentRow(), 3);
  // The list has a line for each of the 5 slots, although only one is occupied.
  ASSERT_EQ(window.pgmList()->count(), 5);
  EXPECT_NE(window.pgmList()->item(0)->text().indexOf("ニュース"), -1);
  Key(Qt::Key_1, Qt::KeypadModifier);  // keypad 1 is the digit 1
  EXPECT_EQ(app.sched.SelSys, 1);
  // L focuses the reservation list and selects its first line; letters never reach the lists.
  Key(Qt::Key_L);
  EXPECT_EQ(QApplication::focusWidget(), window.pgmList());
  EXPECT_EQ(window.pgmList()->currentRow(), 0);
  // M gives the focus back to the system list, whose current line is still system 1, chosen by the
  // keypad key above.
  Key(Qt::Key_M);
  EXPECT_EQ(QApplication::focusWidget(), window.sysList());
  EXPECT_EQ(window.sysList()->currentRow(), 1);
  window.hide();
}

TEST_F(MainWindowTest, ButtonsOfLaterDialogsAreDisabledUntilSet) {
  auto* coNew = window.findChild<QPushButton*>("CoNew");
  auto* coSonota = window.findChild<QPushButton*>("CoSonota");
  EXPECT_FALSE(coNew->isEnabled());
  EXPECT_FALSE(coSonota->isEnabled());
  EXPECT_TRUE(window.findChild<QPushButton*>("CoSleepTM")->isEnabled());
  EXPECT_TRUE(window.findChild<QPushButton*>("CoRireki")->isEnabled());

  int opened = 0;
  bool holdsItsSystem = false;
  MainWindow::Dialogs d;
  // Stands in for the real form: it runs at the moment the form would be open and notes what the
  // window holds then.
  d.newReservation = [&] {
    ++opened;
    // The scheduler runs on; the form holds its own system alone.
    holdsItsSystem = window.schedulerTimer().isActive() && SystemHolds::Held(0) &&
                     !SystemHolds::Held(1);
  };
  window.SetDialogs(d);
  EXPECT_TRUE(coNew->isEnabled());
  window.ResumeTimers();
  window.NewReservation();
  EXPECT_EQ(opened, 1);
  EXPECT_TRUE(holdsItsSystem);
  EXPECT_FALSE(SystemHolds::AnyHeld());
  EXPECT_TRUE(window.schedulerTimer().isActive());  // AfterDialog

  // A full system refuses before the form opens.
  for (int p = 1; p <= 5; ++p) Add(0, p, 20240316210000, 20240316215400);
  // All 5 slots of system 0 are taken, so the callback is not reached and opened stays at 1.
  window.NewReservation();
  EXPECT_EQ(opened, 1);
  ASSERT_FALSE(ui.boxes.empty());
  EXPECT_EQ(ui.boxes.back().title, "注意！");
  EXPECT_EQ(ui.boxes.back().text, "予約が満杯です！");
}

TEST_F(MainWindowTest, OperationsOpenOnlyOnOccupiedLines) {
  std::vector<int> seen;
  MainWindow::Dialogs d;
  d.operations = [&](int slot) { seen.push_back(slot); };
  window.SetDialogs(d);
  Add(0, 1, 20240316210000, 20240316215400);
  window.SelectSystem(0);
  window.Operations(2);  // empty line
  window.Operations(1);
  // Only slot 1 is reported; the call for the empty slot 2 never reached the callback.
  EXPECT_EQ(seen, std::vector<int>{1});
}

TEST_F(MainWindowTest, WithoutATrayMinimisingKeepsTheWindowReachable) {
  window.AddTrayIcon();  // offscreen has no system tray
  EXPECT_FALSE(window.HasTray());
  window.show();
  window.showMinimized();
  // Lets the change of window state be delivered before it is checked.
  QApplication::processEvents();
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.View(), MainView::Minimised);
  window.hide();
}

// Notes each macro run as a pair of system and kind and returns at once. In the test below, kind 0
// is a start and kind 1 an end.
struct CountingRunner final : MacroRunnerPort {
  void RunMacro(Schedule& s) override { runs.push_back({s.CurSys, s.MacroKind}); }
  std::vector<std::pair<int, int>> runs;
};

// Both systems start at 21:00:00 while the form of system 1 is open. System 2 runs its start and
// its end (21:00:20) on time; the start of system 1 comes at 21:00:31, after the form has closed
// and well before its end at 21:54.
TEST_F(MainWindowTest, AStartDueWhileADialogIsOpenComesWhenItCloses) {
  CountingRunner runner;
  NoRecording rec;
  NoMail mail;
  Scheduler scheduler(app.sched, app.rireki, app.dir, app.saver, clock, app.now, window, runner,
                      rec, mail);
  window.SetScheduler(&scheduler);
  // Called twice in each pass (before and after its checks); a pass comes with each new second.
  int passHooks = 0;
  scheduler.SetAfterPass([&] { ++passHooks; });
  clock.Set(20240315205950);
  Add(1, 1, 20240315210000, 20240315215400, "ニュース");
  Add(2, 1, 20240315210000, 20240315210020, "天気");
  window.SelectSystem(1);
  std::vector<std::pair<int, int>> runsWhileOpen;
  MainWindow::Dialogs d;
  d.newReservation = [&] {
    // Both starts pass while the form of system 1 is open: system 2 starts and ends on time,
    // system 1 waits for the form.
    clock.Set(20240315210000);
    // qWaitFor runs the event loop, so the window's timers go on firing inside this callback, as
    // they would under a modal form.
    EXPECT_TRUE(QTest::qWaitFor([&] { return runner.runs.size() == 1; }, 5000));
    clock.Set(20240315210020);
    EXPECT_TRUE(QTest::qWaitFor([&] { return runner.runs.size() == 2; }, 5000));
    // Counted before the clock moves. The label alone would not prove that the pass of 21:00:30 is
    // over, but two further hook calls make up one whole pass.
    const int seen = passHooks;
    clock.Set(20240315210030);
    auto* laTime = window.findChild<QLabel*>("LaTime");
    EXPECT_TRUE(QTest::qWaitFor([&] { return laTime->text() == "21:00:30"; }, 5000));
    // The pass at that time has run, and system 1 still waits.
    EXPECT_TRUE(QTest::qWaitFor([&] { return passHooks >= seen + 2; }, 5000));
    // Copied here, inside the callback, because the late start of system 1 is added to the
    // runner's list afterwards.
    runsWhileOpen = runner.runs;
  };
  window.SetDialogs(d);
  window.ResumeTimers();
  window.NewReservation();
  const std::vector<std::pair<int, int>> onTime{{2, 0}, {2, 1}};
  EXPECT_EQ(runsWhileOpen, onTime);
  // The clock has to move on: the second 21:00:30 has already had its pass, and a further tick
  // within it would start nothing.
  clock.Set(20240315210031);  // the next second's pass
  (void)QTest::qWaitFor([&] { return runner.runs.size() == 3; }, 2000);
  ASSERT_EQ(runner.runs.size(), 3u);
  EXPECT_EQ(runner.runs[2], std::make_pair(1, 0)) << "late, inside its window";
  // The window belongs to the fixture and outlives the local scheduler and runner, so its timers
  // must stop before these go out of scope.
  window.PauseTimers();
}

// RequestClose arrives while the menu's own event loop runs. The menu has to end first, so that
// SettingsMenu can return, and only then does the window shut down.
TEST_F(MainWindowTest, OrderlyCloseFirstClosesTheDialogOpenOverTheWindow) {
  int shutDowns = 0;
  window.onShutDown = [&] { ++shutDowns; };
  bool dialogEnded = false;
  MainWindow::Dialogs d;
  d.settingsMenu = [&] {
    ZelDialog menu;
    menu.SetIdleCloseMs(0);
    // Queued before exec, which blocks; the request therefore comes from inside the menu's loop,
    // about 50 ms after it was queued.
    Later([&] { window.RequestClose(); }, 50);
    menu.exec();
    dialogEnded = true;
  };
  window.SetDialogs(d);
  window.show();
  window.SettingsMenu();
  EXPECT_TRUE(dialogEnded);
  (void)QTest::qWaitFor([&] { return shutDowns == 1; }, 2000);
  // Exactly one: the close request must not run the shutdown twice.
  EXPECT_EQ(shutDowns, 1);
  EXPECT_FALSE(window.isVisible());
}

// The link fields: on the background colour, their text readable and a whole line tall.
TEST_F(MainWindowTest, LinkFieldsShowTheirTextReadably) {
  for (const char* name : {"txtSendCommand", "txtRecCommand"}) {
    SCOPED_TRACE(name);
    auto* t = window.findChild<QLineEdit*>(name);
    ASSERT_TRUE(t);
    t->setText("Start:BUSY");
    const QPalette& p = t->palette();
    // The fields are disabled, so Qt paints them with the Disabled colour group; checking the
    // active colours would prove nothing about what is seen.
    EXPECT_EQ(p.color(QPalette::Disabled, QPalette::Base), window.palette().color(QPalette::Window));
    EXPECT_NE(p.color(QPalette::Disabled, QPalette::Text), p.color(QPalette::Disabled, QPalette::Base));
    EXPECT_GE(t->minimumHeight(), t->fontMetrics().height());
    EXPECT_FALSE(t->isEnabled());
  }
}

TEST_F(MainWindowTest, ClockDropsTheHoursLeadingZero) {
  clock.Set(20240315090507);
  // The tick is called directly, so the test does not depend on a timer firing. Only the hour
  // loses its zero: 09:05:07 becomes 9:05:07, and 10:00:00 stays as it is.
  window.ClockTick();
  EXPECT_EQ(window.findChild<QLabel*>("LaTime")->text(), "9:05:07");
  EXPECT_EQ(window.findChild<QLabel*>("LaDate")->text(), "2024-03-15（金）");
  clock.Set(20240316100000);
  window.ClockTick();
  EXPECT_EQ(window.findChild<QLabel*>("LaTime")->text(), "10:00:00");
  EXPECT_EQ(window.findChild<QLabel*>("LaDate")->text(), "2024-03-16（土）");
}

TEST_F(MainWindowTest, HistoryWindowListsUpToTheFirstEmptyLineAndClears) {
  app.rireki[0] = "終了 24-03-15 金 21:54      8  ニュース";
  app.rireki[1] = "開始 24-03-15 金 21:00      8  ニュース";
  app.rireki[3] = "never shown";
  HistoryWindow w(app.rireki, ui, app.dir);
  EXPECT_EQ(w.list()->count(), 2);
  // Answers for the two questions in order: No to the first C, Yes to the second.
  ui.answers = {false, true};
  w.show();
  QTest::keyClick(&w, Qt::Key_C);  // No: nothing changes
  EXPECT_EQ(w.list()->count(), 2);
  EXPECT_EQ(ui.boxes.back().text, "履歴を消去しますか？");
  EXPECT_EQ(ui.boxes.back().title, "注意！");
  QTest::keyClick(&w, Qt::Key_C);  // Yes
  EXPECT_EQ(w.list()->count(), 0);
  std::vector<std::string> saved;
  // Read back from the folder, to show that the clearing was saved and not only made on screen.
  LoadRireki(app.dir, saved);
  EXPECT_EQ(saved.size(), static_cast<size_t>(kRirekiMax));
  EXPECT_TRUE(saved[0].empty());
  QTest::keyClick(&w, Qt::Key_Q);
  EXPECT_FALSE(w.isVisible());
}

TEST_F(MainWindowTest, HistoryWindowClosesItselfWhenIdle) {
  HistoryWindow w(app.rireki, ui, app.dir);
  w.SetIdleCloseMs(600);
  Later([&] { QTest::keyClick(&w, Qt::Key_L); }, 100);  // activity postpones the close
  QElapsedTimer t;
  t.start();
  w.exec();
  // The key at 100 ms restarts the 600 ms, so the close is due at about 700 ms. Without the
  // restart it would come at about 600 ms, or 630 ms with a timer 5% late, which still falls short
  // of 650.
  EXPECT_GE(t.elapsed(), 650);  // coarse timers may fire 5% early
}

// Takes the refusals in turn: a running reservation in the system itself, one in another system of
// the same group, and a system without a free slot.
TEST_F(MainWindowTest, SleepTimerRefusals) {
  Add(1, 1, 20240315230000, 20240316000000).PgmRunning = 1;
  auto r = SleepTimerRefusal(app.sched, 1);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, "動作中の予約があるため登録できません！");
  EXPECT_EQ(r->title, "注意");
  // Systems 1 and 2 now share group 1, so the reservation running in system 1 also blocks system
  // 2. System 3 is outside the group and is refused only once its 5 slots are full.
  app.sched.SysGroup[1] = 1;
  app.sched.SysGroup[2] = 1;
  r = SleepTimerRefusal(app.sched, 2);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, "グループ内で動作中の予約があるため登録できません！");
  EXPECT_FALSE(SleepTimerRefusal(app.sched, 3));
  for (int p = 1; p <= 5; ++p) Add(3, p, 20240316210000, 20240316215400);
  r = SleepTimerRefusal(app.sched, 3);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, "予約が満杯です！");
  EXPECT_EQ(r->title, "注意！");
}

// From 23:50:20 the start is cut to the whole minute, 23:50:00, and 30 minutes later is 00:20:00
// on the next day. The new reservation takes slot 1 and moves the existing one to slot 2.
TEST_F(MainWindowTest, SleepTimerThirtyMinutesBeforeMidnight) {
  Add(2, 1, 20240317210000, 20240317215400, "残る予約");
  app.sched.SelSys = 2;
  SleepTimerDialog d(app);
  d.show();
  d.option(2)->click();  // ０：３０
  QTest::keyClick(&d, Qt::Key_T);
  EXPECT_TRUE(d.created());
  const Pgm& g = app.sched.at(2, 1);
  EXPECT_EQ(g.PgmStart, 20240315235000);
  EXPECT_EQ(g.PgmEnd, 20240316002000);
  // It counts as running from the moment it is made, so no start has to come due for it.
  EXPECT_EQ(g.PgmRunning, 1);
  EXPECT_EQ(g.PgmCount, 1);
  EXPECT_EQ(g.PgmComment, "スリープ・タイマー");
  EXPECT_EQ(g.PgmWeek[6], 1);  // Friday
  EXPECT_EQ(g.PgmCh, 2);
  EXPECT_EQ(app.sched.at(2, 2).PgmComment, "残る予約");
  Schedule back;
  // The fresh schedule gets the same size before the files are read into it, so slot 2, 1 exists
  // there.
  back.Resize(4, 5);
  ReadPgmFiles(app.dir, back);
  EXPECT_EQ(back.at(2, 1).PgmComment, "スリープ・タイマー");
}

TEST_F(MainWindowTest, SleepTimerFreeMinutesOutOfRangeWarnsAndStaysOpen) {
  Add(2, 1, 20240317210000, 20240317215400, "残る予約");
  app.sched.SelSys = 2;
  SleepTimerDialog d(app);
  d.show();
  d.minutesBox()->setFocus();
  // The values just outside both ends of what the message allows, or past it: 0 is below 1, and
  // 600 is above 540.
  for (const char* v : {"000", "600"}) {
    d.minutesBox()->setText(v);
    QTest::keyClick(&d, Qt::Key_T);
    EXPECT_FALSE(d.created());
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(ui.boxes.back().text, "1～540分にしてください！");
    EXPECT_EQ(ui.boxes.back().title, "注意！");
  }
  // The refused attempts left the table alone: the old reservation is still in slot 1.
  EXPECT_EQ(app.sched.at(2, 1).PgmComment, "残る予約");
  d.minutesBox()->setText("045");
  QTest::keyClick(&d, Qt::Key_T);
  EXPECT_TRUE(d.created());
  // 23:50 plus 45 minutes is 00:35 on the next day.
  EXPECT_EQ(app.sched.at(2, 1).PgmEnd, 20240316003500);
  EXPECT_EQ(app.sched.at(2, 2).PgmComment, "残る予約");
  EXPECT_EQ(app.sched.at(2, 3).PgmCount, 0);  // exactly one sleep reservation
}

// The reservation runs from 00:05 to 00:30 and the sleep timer, made at 23:51, until 00:21, so
// they overlap. The schedule's own time is still 23:50:20, since no pass has run after the clock
// moved.
TEST_F(MainWindowTest, SleepTimerWarnsOfAnOverlapAfterAMinuteBoundaryPassedWhileOpen) {
  Add(2, 1, 20240316000500, 20240316003000, "深夜番組");
  app.sched.SelSys = 2;
  app.now.RefreshNow(app.sched);  // the last pass saw 23:50:20
  SleepTimerDialog d(app);
  d.show();
  clock.Set(20240315235110);  // the dialog stays open into the next minute
  d.option(2)->click();       // ０：３０ from 23:51
  QTest::keyClick(&d, Qt::Key_T);
  // The overlap only warns; the sleep reservation is made all the same.
  ASSERT_TRUE(d.created());
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].title, "オーバーラップの警告");
}

TEST_F(MainWindowTest, ReservationListOpensOperationsOnDoubleClickOrEnterOnly) {
  // A desktop set to activate items with a single click.
  struct SingleClick final : QProxyStyle {
    int styleHint(StyleHint h, const QStyleOption* o, const QWidget* w,
                  QStyleHintReturn* r) const override {
      // With this hint Qt's item views report an item as activated on a single click. The list
      // must not open the menu for that, whatever the desktop is set to.
      if (h == SH_ItemView_ActivateItemOnSingleClick) return 1;
      return QProxyStyle::styleHint(h, o, w, r);
    }
  };
  auto* style = new SingleClick;
  window.pgmList()->setStyle(style);
  std::vector<int> seen;
  MainWindow::Dialogs d;
  d.operations = [&](int slot) { seen.push_back(slot); };
  window.SetDialogs(d);
  Add(0, 1, 20240316210000, 20240316215400);
  Add(0, 2, 20240317210000, 20240317215400);
  window.SelectSystem(0);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QListWidget* list = window.pgmList();
  // visualItemRect is in viewport coordinates, which is why the clicks below go to the viewport
  // and not to the list.
  auto centre = [&](int row) { return list->visualItemRect(list->item(row)).center(); };
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centre(1));
  EXPECT_TRUE(seen.empty()) << "a single click opened the menu";
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, centre(1));
  list->setFocus();
  list->setCurrentRow(0);
  QTest::keyClick(list, Qt::Key_Return);
  // Row 1 is slot 2, opened by the double click; row 0 is slot 1, opened by Return.
  EXPECT_EQ(seen, (std::vector<int>{2, 1}));
  window.hide();
  // A widget does not own a style set on it, so the list has to let go of it before it is deleted.
  list->setStyle(nullptr);
  delete style;
}

TEST_F(MainWindowTest, AFatalRunnerErrorSavesAndStopsTheRecordingBeforeTheEnd) {
  struct StopCount final : Recorder {
    bool StartRecording(int, int, int) override { return true; }
    void StopRecording() override { ++stops; }
    int stops = 0;
  };
  auto rec = std::make_unique<StopCount>();
  // Ownership moves into app on the next line; the plain pointer stays valid for reading the count
  // as long as app keeps the recorder.
  StopCount* recorder = rec.get();
  app.recorder = std::move(rec);
  // A file name here marks a recording as under way; it has to be empty again after the save.
  app.rec.RecFileName = "番組_2024_0315_235020.WAV";
  Add(2, 1, 20240316210000, 20240316215400, "保存される");
  app.rireki[0] = "開始 24-03-15 金 23:50:20   8  番組";
  SaveBeforeFatalEnd(app);
  EXPECT_EQ(recorder->stops, 1);
  EXPECT_TRUE(app.rec.RecFileName.empty());
  // Both the reservations and the history are read back from the folder, because the copies in
  // memory would look right even if nothing had been written.
  Schedule back;
  back.Resize(4, 5);
  ReadPgmFiles(app.dir, back);
  EXPECT_EQ(back.at(2, 1).PgmComment, "保存される");
  std::vector<std::string> lines(kRirekiMax);
  LoadRireki(app.dir, lines);
  EXPECT_EQ(lines[0], app.rireki[0]);
}

TEST_F(MainWindowTest, SleepTimerCancelChangesNothing) {
  SleepTimerDialog d(app);
  d.show();
  d.option(1)->click();
  // An option is already chosen, so an empty slot 1 shows that C drops the choice instead of
  // registering it.
  QTest::keyClick(&d, Qt::Key_C);
  EXPECT_FALSE(d.isVisible());
  EXPECT_EQ(app.sched.at(0, 1).PgmCount, 0);
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

// The compact meter and the elapsed time are there only while a recording runs, the window is
// as it always was otherwise.
TEST_F(MainWindowTest, CompactMeterOnlyWhileRecording) {
  LiveLevels l;
  l.channels = 2;
  // Each pair holds the peak first and the RMS level second, as the checks below read them: -12 is
  // the peak of channel 0, -33 the RMS of channel 1.
  l.ch[0] = {-12, -15};
  l.ch[1] = {-30, -33};
  l.frames = 48000;
  app.liveLevels = [&l] { return std::optional<LiveLevels>(l); };
  // 3725.4 s is 3600 + 2 × 60 + 5, shown as 1:02:05 with the fraction dropped.
  app.recordingSeconds = [] { return 3725.4; };
  window.show();
  auto* meter = window.findChild<LevelMeterWidget*>("LevelMeterCompact");
  ASSERT_TRUE(meter);
  // Taken before the meter appears, to prove at the end that the window returns to exactly this
  // size.
  const QSize before = window.size();
  EXPECT_FALSE(meter->isVisible());
  app.rec.RecFileName = "a.WAV";
  // The window notices the file name by itself, so the check is repeated while events run until
  // the meter appears. Clearing the name hides it the same way.
  QTRY_VERIFY(meter->isVisible());
  EXPECT_EQ(meter->peakDb(0), -12);
  EXPECT_EQ(meter->rmsDb(1), -33);
  EXPECT_EQ(meter->elapsedText(), "1:02:05");
  app.rec.RecFileName.clear();
  QTRY_VERIFY(!meter->isVisible());
  QTRY_COMPARE(window.size(), before);
  window.hide();
}

}  // namespace
}  // namespace zel
