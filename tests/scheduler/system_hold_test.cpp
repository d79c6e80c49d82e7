// What each dialog holds while it is open, and what the schedule does meanwhile: the systems it
// does not hold start and end to the second, a held one starts late inside its window once the
// dialog has let go, and a window lost while held gets its history line. Fake clock, passes
// driven by hand.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <list>
#include <memory>

#include "core/data_files.h"
#include "core/system_holds.h"
#include "device/macro_edit_dialog.h"
#include "scheduler/app.h"
#include "scheduler/scheduler.h"
#include "scheduler/zellomat_window.h"
#include "settings/fry_over_dialog.h"
#include "settings/group_dialog.h"
#include "settings/set_max_dialog.h"
#include "settings/sysname_dialog.h"
#include "support/fakes.h"
#include "support/qt_app.h"
#include "support/reservations.h"
#include "support/scheduler_fakes.h"
#include "support/temp_dir.h"

namespace zel {
namespace {

using test::FakeClock;
using test::FakeUi;
using test::Later;

class NullPump final : public EventPump {
 public:
  void ProcessFor(int) override {}
};

struct Started {
  int sys, kind;
  DTNum at;
  bool operator==(const Started&) const = default;
};

class TimedRunner final : public MacroRunnerPort {
 public:
  void RunMacro(Schedule& s) override { runs.push_back({s.CurSys, s.MacroKind, s.NowDT}); }
  std::vector<Started> runs;
};

constexpr int kAll = -1;

class SystemHoldTest : public ::testing::Test {
 protected:
  SystemHoldTest() {
    app.sched.Resize(4, 5);
    window.ShowSysList();
  }

  Pgm& Add(int s, int p, DTNum start, DTNum end, const std::string& comment) {
    return test::AddReservation(app.sched, s, p, start, end, 3, "1111111", comment, 8);
  }
  // The held system's reservation that waits (slot 1) and one whose whole window passes while
  // held (slot 2); the free system's short one.
  void Reserve(int held, int free) {
    Add(held, 1, 20240315210000, 20240315211000, "待つ番組");
    Add(held, 2, 20240315210002, 20240315210010, "消えた番組");
    if (free >= 0) Add(free, 1, 20240315210005, 20240315210020, "定時の番組");
  }
  void PassAt(DTNum t) {
    clock.Set(t);
    scheduler.SchedulerPass();
  }
  // Second by second through both windows, the dialog open.
  void WhileHeld(int held, int free) {
    for (DTNum t = 20240315205958; t <= 20240315210030; t = AddSeconds(t, 1)) PassAt(t);
    std::vector<Started> onTime;
    if (free >= 0) onTime = {{free, 0, 20240315210005}, {free, 1, 20240315210020}};
    EXPECT_EQ(runner.runs, onTime);
    EXPECT_EQ(app.sched.at(held, 2).PgmStart, 20240315210002) << "not rolled while held";
  }
  // The dialog has closed: the held start comes within a few passes, the lost one is told.
  void AfterRelease(int held) {
    EXPECT_FALSE(SystemHolds::AnyHeld());
    const size_t before = runner.runs.size();
    for (DTNum t = 20240315210031; t <= 20240315210034; t = AddSeconds(t, 1)) PassAt(t);
    ASSERT_EQ(runner.runs.size(), before + 1);
    EXPECT_EQ(runner.runs.back().sys, held);
    EXPECT_EQ(runner.runs.back().kind, 0);
    EXPECT_LE(runner.runs.back().at, 20240315210032) << "late, inside its window";
    bool told = false;
    for (const std::string& l : app.rireki)
      told = told || (l.starts_with("◆") && l.find("消えた番組") != std::string::npos &&
                      l.find("ダイアログが開いていたため・1回分") != std::string::npos);
    EXPECT_TRUE(told);
    EXPECT_EQ(app.sched.at(held, 2).PgmStart / 1000000, 20240316) << "rolled once let go";
  }
  void ExpectHeld(int sys) {
    for (int s = 0; s <= app.sched.SysMax; ++s)
      EXPECT_EQ(SystemHolds::Held(s), sys == kAll || s == sys) << "system " << s;
  }
  // A context that lives as long as the test.
  SettingsContext& Settings() {
    SettingsContext& c = contexts.emplace_back(app.sched, app.macros, app.fixed, ui, app.dir,
                                               app.saver, app.PortNo, app.RemoteInUse);
    c.idleMs = 0;
    return c;
  }

  QApplication& qapp = test::QtApp();
  FakeClock clock{20240315205950};
  FakeUi ui;
  NullPump pump;
  test::TempDir tmp;
  App app{tmp.path(), clock, ui, pump};
  MainWindow window{app};
  test::FakeHost host;
  TimedRunner runner;
  NoRecording rec;
  NoMail mail;
  Scheduler scheduler{app.sched, app.rireki, app.dir, app.saver, clock,
                      app.now,   host,       runner,  rec,       mail};
  std::list<SettingsContext> contexts;
  std::list<MacroEditContext> editors;
};

// The main window's dialogs hold the selected system while they are open.
TEST_F(SystemHoldTest, MainWindowDialogsHoldTheirSystem) {
  struct Case {
    const char* name;
    std::function<void(MainWindow::Dialogs&, std::function<void()>)> set;
    std::function<void()> open;
  } cases[] = {
      {"新規予約(N)", [](auto& d, auto f) { d.newReservation = f; }, [&] { window.NewReservation(); }},
      {"詳細予約(Y)", [](auto& d, auto f) { d.detailedReservation = f; },
       [&] { window.DetailedReservation(); }},
      {"予約の操作", [](auto& d, auto f) { d.operations = [f](int) { f(); }; },
       [&] { window.Operations(1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runner.runs.clear();
    app.sched.Resize(4, 5);
    Reserve(1, 2);
    window.SelectSystem(1);
    bool inside = false;
    MainWindow::Dialogs d;
    c.set(d, [&] {
      inside = true;
      ExpectHeld(1);
      WhileHeld(1, 2);
    });
    window.SetDialogs(d);
    c.open();
    EXPECT_TRUE(inside);
    window.PauseTimers();
    AfterRelease(1);
  }
}

TEST_F(SystemHoldTest, SleepTimerHoldsItsSystem) {
  Reserve(3, 0);
  window.SelectSystem(3);
  bool inside = false;
  Later([&] {
    QWidget* top = QApplication::activeModalWidget();
    ASSERT_NE(top, nullptr);
    inside = true;
    ExpectHeld(3);
    WhileHeld(3, 0);
    top->close();
  });
  window.SleepTimer();
  window.PauseTimers();
  EXPECT_TRUE(inside);
  AfterRelease(3);
}

// The settings dialogs hold every system from their first unsaved change on; the macro editor
// the systems it has shown.
TEST_F(SystemHoldTest, SettingsDialogsAndTheMacroEditorHoldWhatTheyChange) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<QDialog>()> open;  // the dialog, before its change
    std::function<void(QDialog&)> change;
    int held;  // kAll or the one system besides what opening holds
    int free;
  };
  const std::vector<Case> cases = {
      {"システム名称",
       [&] { return std::make_unique<SysnameDialog>(Settings()); },
       [](QDialog& d) {
         auto* list = d.findChild<QListWidget*>("ListSys");
         list->setCurrentRow(2);
         static_cast<SysnameDialog&>(d).Down();
       },
       kAll, -1},
      {"グループ", [&] { return std::make_unique<GroupDialog>(Settings()); },
       [](QDialog& d) {
         auto* list = d.findChild<QListWidget*>("ListSys");
         list->setCurrentRow(1);
         QTest::keyClick(list, Qt::Key_B);
       },
       kAll, -1},
      {"フライング／オーバーラン",
       [&] { return std::make_unique<FryOverDialog>(Settings()); },
       [](QDialog& d) { static_cast<FryOverDialog&>(d).SetFrying(); }, kAll, -1},
      {"最大数", [&] { return std::make_unique<SetMaxDialog>(Settings()); },
       [](QDialog& d) { QTest::keyClicks(d.findChild<QLineEdit*>("TextSystemMax"), "9"); }, kAll,
       -1},
      {"マクロ編集",
       [&] {
         MacroEditContext& mc = editors.emplace_back(app.sched, app.macros, app.names, ui, app.dir);
         mc.idleMs = 0;
         return std::make_unique<MacroEditDialog>(mc);
       },
       [](QDialog& d) { d.findChild<QListWidget*>("ListSys")->setCurrentRow(2); }, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runner.runs.clear();
    app.sched.Resize(4, 5);
    app.macros = MacroTable();
    SizeMacroTable(app.macros, 4);
    const int held = c.held == kAll ? 1 : c.held;
    Reserve(held, c.free);
    {
      std::unique_ptr<QDialog> d = c.open();
      d->show();
      if (c.held == kAll) {
        EXPECT_FALSE(SystemHolds::AnyHeld()) << "nothing before a change";
      } else {
        // The editor shows system 0 when it opens.
        EXPECT_TRUE(SystemHolds::Held(0));
        EXPECT_FALSE(SystemHolds::Held(c.held));
      }
      c.change(*d);
      if (c.held == kAll) {
        ExpectHeld(kAll);
      } else {
        EXPECT_TRUE(SystemHolds::Held(c.held));
        EXPECT_FALSE(SystemHolds::Held(c.free));
      }
      WhileHeld(held, c.free);
      d->reject();
    }
    AfterRelease(held);
  }
}

// Why a window passed unstarted, and how many of its occurrences: one line per reservation.
TEST_F(SystemHoldTest, EveryLostWindowIsToldWithItsReason) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* reason;
    int times;
  } cases[] = {
      {"zel not running for three days and today's window",
       [&] { Add(0, 1, 20240312203000, 20240312204000, "三日前").PgmCount = 9; },
       "ＺＥＬが動いていない", 4},
      {"runs left fewer than the days",
       [&] { Add(0, 1, 20240312203000, 20240312204000, "三日前").PgmCount = 2; },
       "ＺＥＬが動いていない", 2},
      {"its own system runs",
       [&] {
         Add(0, 1, 20240315205900, 20240315220000, "長い番組").PgmRunning = 1;
         Add(0, 2, 20240315205955, 20240315210000, "重なる番組");
       },
       "同じシステムかグループの予約が実行中", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app.sched.Resize(4, 5);
    app.rireki.assign(kRirekiMax, "");
    c.arrange();
    std::vector<std::string> notices;
    scheduler.SetMissedNotice([&](const Schedule&, const MissedRun& m, MissReason why) {
      notices.push_back(m.before.PgmComment + ":" + MissReasonText(why));
    });
    for (DTNum t = 20240315205950; t <= 20240315210005; t = AddSeconds(t, 1)) PassAt(t);
    int lines = 0;
    for (const std::string& l : app.rireki)
      if (l.starts_with("◆") && l.find("予約が実行されませんでした") != std::string::npos) {
        ++lines;
        EXPECT_NE(l.find(c.reason), std::string::npos) << l;
        EXPECT_NE(l.find("・" + std::to_string(c.times) + "回分"), std::string::npos) << l;
      }
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(notices.size(), 1u);
  }
}

// Rolled forward as the files are read at start-up: told at the first pass.
TEST_F(SystemHoldTest, AWindowPassedBeforeStartUpIsToldAtTheFirstPass) {
  Add(2, 1, 20240315203000, 20240315203100, "深夜便");
  ASSERT_TRUE(SavePgmFiles(app.dir, app.sched));
  (void)TakeMissedRuns();
  Schedule loaded;
  loaded.Resize(4, 5);
  clock.Set(20240315205950);
  LoadSchedule(app.dir, loaded, app.now);
  app.sched = loaded;
  PassAt(20240315205951);
  EXPECT_NE(app.rireki[0].find("深夜便（ＺＥＬが動いていないかパソコンが休止中だったため・1回分）"),
            std::string::npos)
      << app.rireki[0];
}

// Closed before the first pass came: told at the close, before the rolled times are saved.
TEST_F(SystemHoldTest, AWindowPassedBeforeStartUpIsToldAtACloseBeforeAnyPass) {
  Add(2, 1, 20240315203000, 20240315203100, "深夜便");
  ASSERT_TRUE(SavePgmFiles(app.dir, app.sched));
  (void)TakeMissedRuns();
  clock.Set(20240315205950);
  LoadSchedule(app.dir, app.sched, app.now);
  int notices = 0;
  scheduler.SetMissedNotice([&](const Schedule&, const MissedRun&, MissReason) { ++notices; });
  EXPECT_TRUE(scheduler.TellMissed());
  EXPECT_NE(app.rireki[0].find("深夜便（ＺＥＬが動いていないかパソコンが休止中だったため・1回分）"),
            std::string::npos)
      << app.rireki[0];
  EXPECT_EQ(notices, 1);
  EXPECT_FALSE(scheduler.TellMissed());  // told once
}

TEST_F(SystemHoldTest, AWindowInsideAnotherSystemsLongMacroWaitedForTheRunner) {
  struct SlowRunner final : MacroRunnerPort {
    FakeClock& clock;
    explicit SlowRunner(FakeClock& c) : clock(c) {}
    void RunMacro(Schedule&) override { clock.AdvanceSeconds(40); }
  } slow{clock};
  Scheduler s{app.sched, app.rireki, app.dir, app.saver, clock, app.now, host, slow, rec, mail};
  Add(0, 1, 20240315210000, 20240315220000, "長いマクロ");
  Add(3, 1, 20240315210010, 20240315210030, "短い番組");
  clock.Set(20240315210000);
  s.SchedulerPass();  // the macro runs until 21:00:40
  s.SchedulerPass();
  EXPECT_NE(app.rireki[0].find("他の予約の処理中だったため・1回分"), std::string::npos)
      << app.rireki[0];
  EXPECT_NE(app.rireki[0].find("短い番組"), std::string::npos);
}

}  // namespace
}  // namespace zel
