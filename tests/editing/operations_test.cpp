/*
 * Calls delete, skip, exchange and copy directly, without any dialog, on a small schedule in
 * memory. Each test fills slots, bundles the schedule, clock, fake Ui, directory and recording
 * callbacks into an EditContext, runs an operation and then compares the slots, the saved files,
 * the boxes shown and the recorded refreshes and overlap checks. Skipping takes two calls:
 * SkipPreview returns a moved copy, and ApplySkip stores it. The last test mixes the operations at
 * random and checks after each step that no reservation was lost, doubled or left behind a gap.
 */
#include "editing/operations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include <unistd.h>

#include "core/data_files.h"
#include "core/file_io.h"
#include "core/time_calc.h"
#include "support/fakes.h"
#include "support/reservations.h"
#include "support/temp_dir.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

constexpr const char* kEveryDay = "1111111";
constexpr const char* kWed = "0001000";
// The flags start with Sunday, so the second and the sixth stand for Monday and Friday.
constexpr const char* kMonFri = "0100010";
// 2024-03-18 is a Monday.
constexpr DateNum kMonday = 20240318;

// Fixture shared by the operation tests. Its schedule, clock and Ui are members, and a context
// from Ctx() works on them, so a test can go on changing `sched` after it has made the context.
class OpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every operation saves with fsync; a memory file system keeps the many saves of the random
    // sequences quick.
    dir = tmp.path();
    // Systems 0 to 4 and slots 1 to 8: SysMax is the highest system number, not the number of
    // systems, which is why the loops run up to and including it.
    sched.Resize(4, 8);
    clock.Set(MakeDT(kMonday, 120000));
    now.RefreshNow(sched);
  }
  // Falls back to the ordinary temporary directory where /dev/shm does not exist; the tests then
  // only run slower.
  test::TempDir tmp{fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()};

  // A reservation as the entry forms leave it: end date fixed, window computed.
  Pgm& Put(int sys, int pgm, DateNum date, int start, int end, const char* week, int count = 5,
           std::string comment = "") {
    // Without a comment of its own a reservation gets the name of its first place, such as "s2p1",
    // by which it can be followed through moves and compaction.
    return test::AddReservation(
        sched, sys, pgm, date, start, end, count, week,
        comment.empty() ? "s" + std::to_string(sys) + "p" + std::to_string(pgm) : comment);
  }
  // Comments of the occupied slots of a system, in slot order.
  std::vector<std::string> Comments(int sys) const {
    std::vector<std::string> out;
    for (int p = 1; p <= sched.PgmMax; ++p)
      if (sched.at(sys, p).PgmCount > 0) out.push_back(sched.at(sys, p).PgmComment);
    return out;
  }
  // The schedule as the files hold it now.
  Schedule OnDisk() const {
    // A new schedule of the same size, so it holds only what the files supply and can be compared
    // slot by slot with the one in memory.
    Schedule d;
    d.Resize(sched.SysMax, sched.PgmMax);
    ReadPgmFiles(dir, d);
    return d;
  }
  // Built inside each test, after SetUp has filled `dir`. The row callback reads SelSys when it is
  // called, which makes it visible that an exchange shows two systems one after the other.
  EditContext Ctx() {
    return EditContext{sched,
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
  }

  fs::path dir;
  PgmSaver saver;
  Schedule sched;
  test::FakeClock clock;
  NowReader now{clock};
  test::FakeUi ui;
  std::vector<std::pair<int, int>> mainRows;       // (SelSys, row) the main list was shown with
  std::vector<std::pair<int, int>> overlapChecks;  // (sys, pgm)
};

// ---------------------------------------------------------------- delete

TEST_F(OpsTest, DeleteAsksThenEmptiesCompactsSavesAndRefreshes) {
  Put(2, 1, kMonday, 200000, 210000, kEveryDay);
  Put(2, 2, kMonday, 220000, 230000, kEveryDay);
  Put(2, 3, kMonday, 230000, 233000, kEveryDay);
  sched.SelSys = 2;
  EditContext ctx = Ctx();

  // Answering No first checks that nothing is changed, saved or refreshed. The same three
  // reservations then serve for the Yes.
  ui.answers = {false};
  EXPECT_FALSE(AskAndDelete(ctx, 2));
  EXPECT_EQ(Comments(2), (std::vector<std::string>{"s2p1", "s2p2", "s2p3"}));
  EXPECT_FALSE(fs::exists(FindNoCase(dir, "PGM2.DAT")));  // No: nothing written

  ui.answers = {true};
  EXPECT_TRUE(AskAndDelete(ctx, 2));
  ASSERT_EQ(ui.boxes.size(), 2u);
  EXPECT_EQ(ui.boxes[1].title, "注意！");
  EXPECT_EQ(ui.boxes[1].text, "削除しますか？");
  EXPECT_TRUE(ui.boxes[1].question);
  EXPECT_EQ(Comments(2), (std::vector<std::string>{"s2p1", "s2p3"}));
  Schedule d = OnDisk();
  // "s2p3" has moved up from slot 3 to slot 2 in the file too, and slot 3 is saved as empty; the
  // compaction therefore comes before the save.
  EXPECT_EQ(d.at(2, 2).PgmComment, "s2p3");
  EXPECT_EQ(d.at(2, 3).PgmCount, 0);
  // One entry for two calls: the refused deletion did not refresh the list. Row -1 belongs to no
  // slot, as rows start at 0.
  EXPECT_EQ(mainRows, (std::vector<std::pair<int, int>>{{2, -1}}));
}

TEST_F(OpsTest, DeletingTheOnlyReservationLeavesOnlyEmptyRows) {
  Put(0, 1, kMonday, 200000, 210000, kEveryDay);
  EditContext ctx = Ctx();
  ui.answers = {true};
  ASSERT_TRUE(AskAndDelete(ctx, 1));
  for (int p = 1; p <= sched.PgmMax; ++p) EXPECT_TRUE(sched.IsEmpty(0, p));
}

// Deleting sets the count to 0 but leaves PgmRunning at 1, and compaction must carry that emptied
// record along instead of overwriting it with a blank one. The loop searches all slots because the
// test does not fix where below "s1p2" the record ends up.
TEST_F(OpsTest, DeletedRunningReservationKeepsItsRunningMarkForTheScheduler) {
  Put(1, 1, kMonday, 110000, 130000, kEveryDay).PgmRunning = 1;
  Put(1, 2, kMonday, 200000, 210000, kEveryDay);
  sched.SelSys = 1;
  EditContext ctx = Ctx();
  ui.answers = {true};
  ASSERT_TRUE(AskAndDelete(ctx, 1));
  EXPECT_EQ(Comments(1), std::vector<std::string>{"s1p2"});
  // The emptied record sits below the reservations, still marked running.
  int running = 0;
  for (int p = 1; p <= sched.PgmMax; ++p)
    if (sched.at(1, p).PgmRunning == 1) {
      EXPECT_EQ(sched.at(1, p).PgmCount, 0);
      ++running;
    }
  EXPECT_EQ(running, 1);
}

// ---------------------------------------------------------------- skip

TEST_F(OpsTest, SkipPreviewMovesByOccurrences) {
  // An occurrence is a day the weekday flags allow. From Monday the 18th, with Monday and Friday
  // set, one skip gives Friday the 22nd and two give Monday the 25th; with every day set, nine
  // skips are nine days, to the 27th.
  const DateNum wed = 20240320;
  struct Case {
    const char* week;
    DateNum from;
    int n;
    DateNum want;
  } cases[] = {
      {kEveryDay, kMonday, 0, kMonday},
      {kEveryDay, kMonday, 1, 20240319},
      {kEveryDay, kMonday, 9, 20240327},
      {kWed, wed, 1, 20240327},
      {kWed, wed, 3, 20240410},
      {kMonFri, kMonday, 1, 20240322},      // Monday -> Friday
      {kMonFri, kMonday, 2, 20240325},      // -> next Monday
      {kEveryDay, 20241231, 1, 20250101},   // over the year's end
      {kWed, 20240228, 1, 20240306},        // over a leap day
  };
  for (const Case& c : cases) {
    // Slot 1 of system 0 is overwritten for each case. `g` is a copy of it, so the preview can be
    // compared with the untouched values.
    Pgm g = Put(0, 1, c.from, 210000, 220000, c.week);
    Pgm p = SkipPreview(g, c.n);
    EXPECT_EQ(DatePart(p.PgmStart), c.want) << c.week << " " << c.from << " +" << c.n;
    EXPECT_EQ(TimePart(p.PgmStart), 210000);
    EXPECT_EQ(p.PgmCount, g.PgmCount);
  }
  // 3 and then 0: the preview is rebuilt from the unchanged reservation.
  Pgm g = Put(0, 1, kMonday, 210000, 220000, kEveryDay);
  EXPECT_EQ(SkipPreview(g, 3).PgmStart, MakeDT(20240321, 210000));
  // Zero skips must return an equal record, window fields included, not merely the same start.
  EXPECT_EQ(SkipPreview(g, 0), g);
}

// Seconds are shown only when they are not zero: 9:00 stays short while 9:54:30 is written out,
// padded so that the columns line up. An endless count appears as EL. The star of a running
// reservation takes two columns, left blank for an idle one. Of the ten wide characters in the
// first comment nine are kept, and the line break in the second is dropped.
TEST_F(OpsTest, SkipLineAndStartDayMarker) {
  Pgm g = Put(0, 1, kMonday, 201112, 123010, kEveryDay, kCountEndless, "１２３４５６７８９０");
  g.PgmCh = 120;
  g.PgmRunning = 1;
  EXPECT_EQ(SkipLine(g), "20:11:12  12:30:10  120  EL ★１２３４５６７８９");
  g = Put(0, 1, kMonday, 90000, 95430, kMonFri, 7, "ABC\r\nDEF");
  g.PgmCh = 8;
  EXPECT_EQ(SkipLine(g), " 9:00      9:54:30    8   7   ABCDEF");

  // The marker stands above the start's weekday (two columns each), only with two or more days.
  EXPECT_EQ(StartDayMarker(g), "  ▼");                                      // Monday
  // Friday is the sixth flag, so five weekdays of two columns each come first: ten blanks, against
  // two for Monday.
  EXPECT_EQ(StartDayMarker(Put(0, 1, 20240322, 90000, 100000, kMonFri)), "          ▼");  // Friday
  EXPECT_EQ(StartDayMarker(Put(0, 1, 20240320, 90000, 100000, kWed)), "");
}

// The skip goes from Monday to Friday the 22nd. The end at 0:30 must land on the 23rd, and the
// window follows from the seconds of system 3: 60 before 23:30:00 gives 23:29:00, and 30 after
// 0:30:00 gives 0:30:30.
TEST_F(OpsTest, ApplySkipStoresTheMovedStartWithItsEndAndWindow) {
  sched.FryingSec[3] = 60;
  sched.OverRunSec[3] = 30;
  Put(3, 1, kMonday, 200000, 210000, kEveryDay);
  Put(3, 2, kMonday, 233000, 3000, kMonFri, 4);  // ends after midnight
  sched.SelSys = 3;
  EditContext ctx = Ctx();
  Pgm preview = SkipPreview(sched.at(3, 2), 1);  // -> Friday 22nd
  ApplySkip(ctx, 2, preview);

  const Pgm& g = sched.at(3, 2);
  EXPECT_EQ(g.PgmStart, MakeDT(20240322, 233000));
  EXPECT_EQ(g.PgmEnd, MakeDT(20240323, 3000));
  EXPECT_EQ(g.PgmFryStart, MakeDT(20240322, 232900));
  EXPECT_EQ(g.PgmOverEnd, MakeDT(20240323, 3030));
  EXPECT_EQ(g.PgmCount, 4);  // skipping uses up no run
  EXPECT_EQ(OnDisk().at(3, 2).PgmStart, g.PgmStart);
  // The two callbacks count differently: slot 2 is row 1 for the main list but stays 2 for the
  // overlap check.
  EXPECT_EQ(mainRows, (std::vector<std::pair<int, int>>{{3, 1}}));
  EXPECT_EQ(overlapChecks, (std::vector<std::pair<int, int>>{{3, 2}}));
}

// One skip moves the 11:30 start to Tuesday while the clock still says Monday noon. PgmRunning is
// left at 1 on purpose; stopping the run is left to the scheduler.
TEST_F(OpsTest, SkipOfARunningReservationMovesItsWindowAheadOfNow) {
  // The scheduler ends a running reservation whose window no longer holds the present.
  Put(0, 1, kMonday, 113000, 123000, kEveryDay).PgmRunning = 1;
  EditContext ctx = Ctx();
  ApplySkip(ctx, 1, SkipPreview(sched.at(0, 1), 1));
  EXPECT_EQ(sched.at(0, 1).PgmRunning, 1);
  EXPECT_GT(sched.at(0, 1).PgmFryStart, sched.NowDT);
}

// ---------------------------------------------------------------- exchange

TEST_F(OpsTest, ExchangeIntoAnEmptySlotOfAFullerSystem) {
  // Slot 2 of system 0 goes to slot 8 of system 3, where only slots 1 to 4 are in use. Both
  // systems are compacted, so "s0p3" moves up to slot 2 and the moved reservation ends in slot 5,
  // which foundSlot reports.
  Put(0, 1, kMonday, 100000, 110000, kEveryDay);
  Put(0, 2, kMonday, 130000, 140000, kEveryDay);
  Put(0, 3, kMonday, 150000, 160000, kEveryDay);
  for (int p = 1; p <= 4; ++p) Put(3, p, kMonday, 170000 + p * 100, 170000 + p * 100 + 50, kEveryDay);
  // Only the destination system gets frying seconds here, so the expected 12:58:00, two minutes
  // before the 13:00 start, can come only from a window computed anew for system 3.
  sched.FryingSec[3] = 120;
  sched.SelSys = 0;
  EditContext ctx = Ctx();
  std::vector<std::tuple<ExchangeSide, int, int>> shown;
  ExchangeResult r = Exchange(ctx, 0, 2, 3, 8, [&](ExchangeSide side, int s, int p) {
    shown.emplace_back(side, s, p);
  });

  EXPECT_EQ(r.kind, ExchangeResult::Done);
  EXPECT_FALSE(r.destWasInUse);
  EXPECT_EQ(r.foundSlot, 5);
  EXPECT_EQ(Comments(0), (std::vector<std::string>{"s0p1", "s0p3"}));
  EXPECT_EQ(Comments(3), (std::vector<std::string>{"s3p1", "s3p2", "s3p3", "s3p4", "s0p2"}));
  // The moved reservation starts early by its new system's frying seconds.
  EXPECT_EQ(sched.at(3, 5).PgmFryStart, MakeDT(kMonday, 125800));
  EXPECT_EQ(sched.SelSys, 3);
  // The source system is shown first and the destination last, which leaves SelSys on system 3.
  EXPECT_EQ(mainRows, (std::vector<std::pair<int, int>>{{0, 1}, {3, 4}}));
  EXPECT_EQ(shown, (std::vector<std::tuple<ExchangeSide, int, int>>{
                       {ExchangeSide::Source, 0, 2}, {ExchangeSide::Destination, 3, 5}}));
  // Only the destination side is checked: the source's slot got no reservation of its own.
  EXPECT_EQ(overlapChecks, (std::vector<std::pair<int, int>>{{3, 5}}));
  EXPECT_EQ(OnDisk().at(3, 5).PgmComment, "s0p2");
  EXPECT_TRUE(ui.boxes.empty());
}

// With both slots in use the reservations trade places and nothing has to be compacted, so
// foundSlot equals the slot that was asked for. Each side has received a reservation, and both are
// checked, the source first.
TEST_F(OpsTest, ExchangeWithinOneSystemSwapsAndChecksBothSides) {
  for (int p = 1; p <= 3; ++p) Put(1, p, kMonday, 140000 + p * 10000, 143000 + p * 10000, kEveryDay);
  sched.SelSys = 1;
  EditContext ctx = Ctx();
  ExchangeResult r = Exchange(ctx, 1, 1, 1, 3);
  EXPECT_TRUE(r.destWasInUse);
  EXPECT_EQ(r.foundSlot, 3);
  EXPECT_EQ(Comments(1), (std::vector<std::string>{"s1p3", "s1p2", "s1p1"}));
  EXPECT_EQ(overlapChecks, (std::vector<std::pair<int, int>>{{1, 1}, {1, 3}}));
}

// Slot 7 is empty, so nothing comes back in exchange for slot 2. Slots 3 and 4 move up by one and
// the moved reservation closes the row in slot 4, not 7.
TEST_F(OpsTest, ExchangeWithinOneSystemIntoAnEmptyRowMovesToTheEnd) {
  for (int p = 1; p <= 4; ++p) Put(1, p, kMonday, 140000 + p * 10000, 143000 + p * 10000, kEveryDay);
  sched.SelSys = 1;
  EditContext ctx = Ctx();
  ExchangeResult r = Exchange(ctx, 1, 2, 1, 7);
  EXPECT_EQ(r.foundSlot, 4);
  EXPECT_EQ(Comments(1), (std::vector<std::string>{"s1p1", "s1p3", "s1p4", "s1p2"}));
}

// A running reservation may not change systems, on whichever side of the exchange it stands; the
// table covers a running source, with the destination used or empty, and a running destination.
// One unchanged schedule serves all rows, because a refusal must leave it as it was.
TEST_F(OpsTest, ExchangeRefusals) {
  Put(0, 1, kMonday, 113000, 123000, kEveryDay).PgmRunning = 1;
  Put(0, 2, kMonday, 200000, 210000, kEveryDay);
  Put(2, 1, kMonday, 220000, 230000, kEveryDay);
  Put(2, 2, kMonday, 113000, 123000, kEveryDay).PgmRunning = 1;
  const Schedule before = sched;
  EditContext ctx = Ctx();
  struct Case {
    int ss, sp, ds, dp;
    ExchangeResult::Kind kind;
    const char* text;
  } cases[] = {
      {0, 2, 0, 2, ExchangeResult::Same, "交換元と交換先が同じです！"},
      {0, 1, 2, 1, ExchangeResult::Running, "実行中の予約は他のシステムへ移せません！"},  // running source
      {0, 1, 3, 5, ExchangeResult::Running, "実行中の予約は他のシステムへ移せません！"},  // into an empty slot
      {0, 2, 2, 2, ExchangeResult::Running, "実行中の予約は他のシステムへ移せません！"},  // running destination
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "row " << (&c - &cases[0]));
    // Cleared for each row, so the single box expected below belongs to this case alone.
    ui.boxes.clear();
    ExchangeResult r = Exchange(ctx, c.ss, c.sp, c.ds, c.dp);
    EXPECT_EQ(r.kind, c.kind);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].title, "注意！");
    EXPECT_EQ(ui.boxes[0].text, c.text);
    EXPECT_TRUE(sched.pgms == before.pgms);
  }
  EXPECT_TRUE(mainRows.empty());
  // A refusal must also save nothing: no file for system 0 has been written up to here.
  EXPECT_FALSE(fs::exists(FindNoCase(dir, "PGM0.DAT")));

  // Within its own system a running reservation may change places.
  ExchangeResult r = Exchange(ctx, 0, 1, 0, 2);
  EXPECT_EQ(r.kind, ExchangeResult::Done);
  // The running mark travels with the record from slot 1 to slot 2 instead of staying with the
  // slot.
  EXPECT_EQ(sched.at(0, 2).PgmRunning, 1);
  EXPECT_EQ(sched.at(0, 2).PgmComment, "s0p1");
}

// After compaction a reservation put into an empty slot sits in the last occupied one. An occupied
// slot is therefore returned as it is, an empty one such as 8 gives the last in use, here 2, and a
// system without reservations gives 0.
TEST_F(OpsTest, FindMovedSlot) {
  Put(2, 1, kMonday, 100000, 110000, kEveryDay);
  Put(2, 2, kMonday, 120000, 130000, kEveryDay);
  EXPECT_EQ(FindMovedSlot(sched, 2, 2), 2);
  EXPECT_EQ(FindMovedSlot(sched, 2, 8), 2);
  EXPECT_EQ(FindMovedSlot(sched, 3, 8), 0);
}

// An empty overlap callback makes the operation run the built-in check. The moved 20:30 to 21:30
// cuts into the 20:00 to 21:00 already in system 0, so one warning must appear and name the moved
// reservation.
TEST_F(OpsTest, ExchangeRunsTheRealOverlapCheck) {
  Put(0, 1, kMonday, 200000, 210000, kEveryDay);
  Put(1, 1, kMonday, 203000, 213000, kEveryDay);
  sched.SelSys = 1;
  EditContext ctx{sched, now, ui, dir, saver, {}, {}};
  Exchange(ctx, 1, 1, 0, 5);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].title, "オーバーラップの警告");
  EXPECT_NE(ui.boxes[0].text.find("s1p1"), std::string::npos);
}

// ---------------------------------------------------------------- copy-edit

TEST_F(OpsTest, CopyGoesToSlotOneOfTheTargetIdleWithTheTargetsWindow) {
  // The source is running, yet the copy must be idle, or a run would appear in a system where none
  // was started. Its window uses the target's 90 overrun seconds: 12:30:00 becomes 12:31:30.
  Put(0, 1, kMonday, 113000, 123000, kEveryDay, 3, "original").PgmRunning = 1;
  Put(2, 1, kMonday, 150000, 160000, kEveryDay);
  Put(2, 2, kMonday, 170000, 180000, kEveryDay);
  sched.OverRunSec[2] = 90;
  sched.SelSys = 0;
  EditContext ctx = Ctx();
  ASSERT_TRUE(CopyToTarget(ctx, 1, 2));

  EXPECT_EQ(Comments(2), (std::vector<std::string>{"original", "s2p1", "s2p2"}));
  const Pgm& copy = sched.at(2, 1);
  EXPECT_EQ(copy.PgmRunning, 0);
  EXPECT_EQ(copy.PgmCount, 3);
  EXPECT_EQ(copy.PgmOverEnd, MakeDT(kMonday, 123130));
  EXPECT_EQ(sched.at(0, 1).PgmRunning, 1);  // the original keeps its run
  EXPECT_EQ(sched.SelSys, 2);
  EXPECT_EQ(mainRows, (std::vector<std::pair<int, int>>{{2, 0}}));
  EXPECT_EQ(OnDisk().at(2, 1).PgmComment, "original");  // on disk even if the edit is cancelled
}

// The new copy takes slot 1 and pushes the source itself from slot 2 to slot 3. The source has to
// be read before the shift; slot 2 holds "s1p1" afterwards and the wrong reservation would be
// copied.
TEST_F(OpsTest, CopyIntoTheSameSystem) {
  Put(1, 1, kMonday, 150000, 160000, kEveryDay);
  Put(1, 2, kMonday, 170000, 180000, kEveryDay);
  sched.SelSys = 1;
  EditContext ctx = Ctx();
  ASSERT_TRUE(CopyToTarget(ctx, 2, 1));
  EXPECT_EQ(Comments(1), (std::vector<std::string>{"s1p2", "s1p1", "s1p2"}));
}

// Filling all slots leaves no place for a shift. Besides the slots, SelSys and the main list must
// stay as they were, so the user remains on the system the copy started from.
TEST_F(OpsTest, CopyIntoAFullSystemIsRefused) {
  Put(0, 1, kMonday, 150000, 160000, kEveryDay);
  for (int p = 1; p <= sched.PgmMax; ++p) Put(3, p, kMonday, 100000 + p * 100, 100000 + p * 100 + 30, kEveryDay);
  const Schedule before = sched;
  EditContext ctx = Ctx();
  EXPECT_FALSE(CopyToTarget(ctx, 1, 3));
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].title, "注意！");
  EXPECT_EQ(ui.boxes[0].text, "複写先は予約が満杯です！");
  EXPECT_TRUE(sched.pgms == before.pgms);
  EXPECT_EQ(sched.SelSys, 0);
  EXPECT_TRUE(mainRows.empty());
}

// A missing, empty or unreadable file gives nullopt, while a stored -1 is read back as a number;
// it is left to CopyTargetRow to turn that into a usable row.
TEST_F(OpsTest, CopyTargetFile) {
  EXPECT_EQ(LoadCopyTarget(dir), std::nullopt);
  ASSERT_TRUE(SaveCopyTarget(dir, 7));
  EXPECT_EQ(ReadFileBytes(dir, "CopyEdit.DAT"), "7\r\n");
  EXPECT_EQ(LoadCopyTarget(dir), 7);
  ASSERT_TRUE(SaveCopyTarget(dir, -1));
  EXPECT_EQ(LoadCopyTarget(dir), -1);
  // Written by hand in another case, without a line end, or damaged.
  ASSERT_TRUE(WriteFileAtomic(dir, "COPYEDIT.dat", " 3"));
  EXPECT_EQ(LoadCopyTarget(dir), 3);
  ASSERT_TRUE(WriteFileAtomic(dir, "CopyEdit.DAT", "x\r\n"));
  EXPECT_EQ(LoadCopyTarget(dir), std::nullopt);
  ASSERT_TRUE(WriteFileAtomic(dir, "CopyEdit.DAT", ""));
  EXPECT_EQ(LoadCopyTarget(dir), std::nullopt);

  struct Case {
    int stored, sysMax, fallback, want;
  } cases[] = {{3, 11, 0, 3}, {0, 11, 5, 0}, {11, 11, 0, 11}, {12, 11, 0, 11},
               {40, 4, 2, 4}, {-1, 11, 5, 5}};
  // A negative row takes the fallback, and a row past the last system is cut to the last: 12 of 11
  // gives 11, 40 of 4 gives 4. Row 0 is a valid choice and must not be mistaken for a missing one,
  // so it stays 0 although the fallback is 5.
  for (const Case& c : cases) EXPECT_EQ(CopyTargetRow(c.stored, c.sysMax, c.fallback), c.want) << c.stored;
}

// ---------------------------------------------------------------- random sequences

// Every reservation carries a unique comment. After each operation the occupied slots must be
// exactly those the operation implies: a deletion removes one, a copy adds one (the copy of its
// source), skip and exchange keep the same reservations; slots stay compacted; nothing runs in
// a system it did not run in before.
TEST_F(OpsTest, RandomOperationSequencesLoseAndDuplicateNothing) {
  // Each seed starts its own generator, so the seed and step in a failure message lead back to the
  // same sequence when run with the same standard library.
  for (unsigned seed = 1; seed <= 50; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // `expected` starts empty for each seed, so this relies on Resize leaving no reservation
    // behind from the seed before.
    sched.Resize(pick(1, 4), pick(2, 6));
    int next = 0;
    // A multiset, because a copy carries the same comment as its source and both have to be
    // counted.
    std::multiset<std::string> expected;
    for (int s = 0; s <= sched.SysMax; ++s) {
      // Filled from slot 1 without gaps, which is the state the operations keep. A system may
      // begin empty or full, so refused copies occur as well.
      const int n = pick(0, sched.PgmMax);
      for (int p = 1; p <= n; ++p) {
        std::string id = "r" + std::to_string(next++);
        Pgm& g = Put(s, p, AddDays(kMonday, pick(0, 6)), pick(0, 23) * 10000, pick(0, 23) * 10000,
                     pick(0, 1) ? kEveryDay : kMonFri, pick(1, 3), id);
        if (pick(0, 5) == 0) g.PgmRunning = 1;
        expected.insert(id);
      }
    }
    auto occupied = [&] {
      std::multiset<std::string> out;
      for (int s = 0; s <= sched.SysMax; ++s)
        for (int p = 1; p <= sched.PgmMax; ++p)
          if (sched.at(s, p).PgmCount > 0) out.insert(sched.at(s, p).PgmComment);
      return out;
    };
    // Emptied records are passed over, since a deleted reservation keeps its running mark. Copies
    // are idle, so a comment is found running in one place at most and can serve as the key.
    auto runningSystems = [&] {
      std::map<std::string, int> out;
      for (int s = 0; s <= sched.SysMax; ++s)
        for (int p = 1; p <= sched.PgmMax; ++p)
          if (sched.at(s, p).PgmRunning == 1 && sched.at(s, p).PgmCount > 0)
            out[sched.at(s, p).PgmComment] = s;
      return out;
    };
    // The overlap callback does nothing but is not empty: an empty one would start the built-in
    // check, whose warnings are of no interest here.
    EditContext ctx{sched, now, ui, dir, saver, {}, [](int, int) {}};
    // Brings the files in line with the schedule before the first step. If that step is refused
    // and saves nothing, the comparison with the disk below would otherwise meet the files of the
    // previous seed.
    ctx.Save();
    for (int step = 0; step < 60; ++step) {
      const auto runsBefore = runningSystems();
      const int sys = pick(0, sched.SysMax);
      std::vector<int> rows;
      for (int p = 1; p <= sched.PgmMax; ++p)
        if (sched.at(sys, p).PgmCount > 0) rows.push_back(p);
      // An empty system offers nothing to work on; the step is used up without an operation.
      if (rows.empty()) continue;
      sched.SelSys = sys;
      const int slot = rows[pick(0, static_cast<int>(rows.size()) - 1)];
      const std::string id = sched.at(sys, slot).PgmComment;
      ui.boxes.clear();
      switch (pick(0, 3)) {
        case 0:
          ui.answers = {pick(0, 1) == 1};
          // Erasing through the iterator removes a single entry. Erasing by value would also drop
          // the copies with the same comment and make `expected` too small.
          if (AskAndDelete(ctx, slot)) expected.erase(expected.find(id));
          break;
        case 1:
          ApplySkip(ctx, slot, SkipPreview(sched.at(sys, slot), pick(0, 9)));
          break;
        case 2:
          // The result can be ignored: the target may be empty, occupied, refused or the source
          // itself, and in each case the set of reservations stays the same.
          Exchange(ctx, sys, slot, pick(0, sched.SysMax), pick(1, sched.PgmMax));
          break;
        case 3: {
          const int target = pick(0, sched.SysMax);
          if (CopyToTarget(ctx, slot, target)) {
            // Counted only when the copy succeeded, as a full target refuses it. The comment is
            // not edited before FinishCopyEdit, so the copy is still known by its source's name.
            expected.insert(id);
            FinishCopyEdit(ctx);
          }
          break;
        }
      }
      ASSERT_EQ(occupied(), expected) << "seed " << seed << " step " << step;
      for (int s = 0; s <= sched.SysMax; ++s) {
        bool gap = false;
        for (int p = 1; p <= sched.PgmMax; ++p) {
          // Once an empty slot has been seen, no occupied one may follow in that system.
          if (sched.at(s, p).PgmCount == 0) gap = true;
          else ASSERT_FALSE(gap) << "seed " << seed << " step " << step << " system " << s;
        }
      }
      // Only what runs now is looked up in the state before the step. A run may therefore vanish,
      // as a deletion makes it do, but none may begin or turn up in another system.
      for (const auto& [rid, s] : runningSystems()) {
        auto it = runsBefore.find(rid);
        ASSERT_TRUE(it != runsBefore.end()) << rid << " began to run, seed " << seed;
        ASSERT_EQ(it->second, s) << rid << " ran away to another system, seed " << seed;
      }
      // Read back after each step and compared slot by slot, so a change that reached only the
      // memory, or was saved before the compaction, fails at the step that caused it.
      Schedule d = OnDisk();
      ASSERT_TRUE(d.pgms.size() == sched.pgms.size());
      for (int s = 0; s <= sched.SysMax; ++s)
        for (int p = 1; p <= sched.PgmMax; ++p)
          if (sched.at(s, p).PgmCount > 0) {
            ASSERT_EQ(d.at(s, p).PgmComment, sched.at(s, p).PgmComment);
          }
    }
  }
}

}  // namespace
}  // namespace zel
