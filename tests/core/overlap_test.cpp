#include "core/overlap.h"

#include <gtest/gtest.h>

#include "core/time_calc.h"
#include "support/fakes.h"
#include "support/reservations.h"

namespace zel {
namespace {

constexpr const char* kEveryDay = "1111111";
constexpr const char* kMon = "0100000";
constexpr const char* kTue = "0010000";
constexpr const char* kWed = "0001000";
constexpr const char* kThu = "0000100";
constexpr const char* kWedFri = "0001010";
constexpr const char* kWedSat = "0001001";

// 2024-03-18 is a Monday.
constexpr DateNum kMonday = 20240318;

class OverlapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sched.Resize(3, 6);
    sched.NowDT = MakeDT(kMonday, 120000);
  }
  // Stores a reservation the way the entry forms leave it: end date fixed, window computed.
  Pgm& Put(int sys, int pgm, DateNum date, int start, int end, int count, const char* week,
           std::string comment = "") {
    return test::AddReservation(sched, sys, pgm, date, start, end, count, week,
                                comment.empty() ? "slot" + std::to_string(pgm) : comment);
  }
  std::vector<std::string> Check(int sys, int pgm) {
    test::FakeUi ui;
    CheckOverlap(sched, ui, sys, pgm);
    std::vector<std::string> texts;
    for (const auto& b : ui.boxes) {
      EXPECT_EQ(b.title, "オーバーラップの警告");
      EXPECT_FALSE(b.question);
      texts.push_back(b.text);
    }
    return texts;
  }
  void SetSeconds(int sys, int fry, int over) {
    sched.FryingSec[sys] = static_cast<int16_t>(fry);
    sched.OverRunSec[sys] = static_cast<int16_t>(over);
    for (int p = 1; p <= sched.PgmMax; ++p) CalcWindow(sched, sys, p);
  }

  Schedule sched;
};

TEST_F(OverlapTest, MessageTextAsBuilt) {
  Put(0, 1, kMonday, 200000, 210000, 100, kEveryDay, "ニュース\r\n２行目");
  Put(0, 3, kMonday, 203000, 213000, 100, kEveryDay, "映画");
  auto texts = Check(0, 1);
  ASSERT_EQ(texts.size(), 1u);  // one box for the pair, no second one from phase 2
  EXPECT_EQ(texts[0],
            "システム０　の\r予約番号  1\rニュース\r\n２行目\rの予約は\r\r"
            "システム０　の\r予約番号  3\r映画\rと時間が重なります");
  // Seen from the other side as well.
  texts = Check(0, 3);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_TRUE(texts[0].starts_with("システム０　の\r予約番号  3\r映画\rの予約は"));
}

TEST_F(OverlapTest, BackToBackWarnsOnlyWithFryingOrOverrun) {
  Put(0, 1, kMonday, 200000, 210000, 100, kEveryDay);
  Put(0, 2, kMonday, 210000, 220000, 100, kEveryDay);
  EXPECT_TRUE(Check(0, 1).empty());
  EXPECT_TRUE(Check(0, 2).empty());
  SetSeconds(0, 0, 60);
  auto texts = Check(0, 1);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_TRUE(texts[0].ends_with("\rslot2\rとフライング／オーバーラン時間で重なります"));
  SetSeconds(0, 30, 0);
  EXPECT_EQ(Check(0, 2).size(), 1u);
}

// Pairs of reservations in one system: X in slot 1, Y in slot 2.
TEST_F(OverlapTest, WalkThroughOccurrences) {
  struct Side {
    DateNum date;
    int start, end, count;
    const char* week;
  };
  struct Case {
    const char* name;
    Side x, y;
    bool warns;
  };
  const DateNum tue = AddDays(kMonday, 1), wed = AddDays(kMonday, 2), thu = AddDays(kMonday, 3);
  const DateNum nextMon = AddDays(kMonday, 7);
  const Case cases[] = {
      {"overnight Monday run ends before Tuesday's", {kMonday, 230000, 10000, 100, kMon},
       {tue, 230000, 10000, 100, kTue}, false},
      {"overnight runs that do meet", {kMonday, 230000, 10000, 100, kMon},
       {tue, 3000, 20000, 100, kTue}, true},
      {"Y followed day by day to X's Monday", {nextMon, 200000, 210000, 100, kMon},
       {wed, 200000, 210000, 100, kEveryDay}, true},
      {"X's last run ends before Y's first", {kMonday, 200000, 210000, 1, kEveryDay},
       {nextMon, 200000, 210000, 100, kMon}, false},
      {"X's second run meets Y", {kMonday, 200000, 210000, 2, kMon},
       {nextMon, 200000, 210000, 100, kMon}, true},
      {"Y's three runs end before X", {thu, 200000, 210000, 100, kThu},
       {kMonday, 200000, 210000, 3, kEveryDay}, false},
      {"Y's fourth run meets X", {thu, 200000, 210000, 100, kThu},
       {kMonday, 200000, 210000, 4, kEveryDay}, true},
      {"different weekdays never meet", {kMonday, 200000, 210000, 100, kMon},
       {tue, 200000, 210000, 100, kTue}, false},
      {"different times never meet", {kMonday, 200000, 210000, 100, kEveryDay},
       {kMonday, 210000, 220000, 100, kEveryDay}, false},
      // Once both have advanced, the walk stops when the side to advance stands on the weekday
      // the other stood on at its first advance (here X back on a Wednesday), before X's Friday
      // run that would meet Y's Saturday.
      {"the week mark ends the walk", {wed, 233000, 230000, 100, kWedFri},
       {AddDays(wed, 7), 0, 230000, 100, kWedSat}, false},
      {"24-hour runs every day", {kMonday, 200000, 200000, 100, kEveryDay},
       {tue, 100000, 110000, 100, kWed}, true},
      {"X followed day by day to Y two weeks ahead", {kMonday, 200000, 210000, 100, kEveryDay},
       {AddDays(kMonday, 14), 200000, 210000, 100, kMon}, true},
  };
  for (const Case& c : cases) {
    sched.Resize(3, 6);
    Put(0, 1, c.x.date, c.x.start, c.x.end, c.x.count, c.x.week);
    Put(0, 2, c.y.date, c.y.start, c.y.end, c.y.count, c.y.week);
    EXPECT_EQ(Check(0, 1).size(), c.warns ? 1u : 0u) << c.name;
  }
}

TEST_F(OverlapTest, PeersByGroup) {
  // Systems 0, 1, 2 in groups A, A+B, B; system 3 in none.
  sched.SysGroup = {1, 3, 2, 0};
  for (int s = 0; s <= 3; ++s) Put(s, 1, kMonday, 200000, 210000, 100, kEveryDay);
  auto hitsOf = [&](int sys) {
    std::vector<int> systems;
    for (const OverlapHit& h : FindOverlaps(sched, sys, StoredRun(sched, sys, 1), 1))
      systems.push_back(h.sys);
    return systems;
  };
  EXPECT_EQ(hitsOf(0), (std::vector<int>{1}));
  EXPECT_EQ(hitsOf(1), (std::vector<int>{0, 2}));
  EXPECT_EQ(hitsOf(2), (std::vector<int>{1}));
  EXPECT_TRUE(hitsOf(3).empty());
  // Without groups, systems are never compared with each other.
  sched.SysGroup = {0, 0, 0, 0};
  for (int s = 0; s <= 3; ++s) EXPECT_TRUE(hitsOf(s).empty());
}

TEST_F(OverlapTest, EveryCollidingReservationGetsItsOwnBoxInOrder) {
  sched.SysGroup = {1, 1, 0, 0};
  Put(1, 2, kMonday, 200000, 210000, 100, kEveryDay);  // X
  Put(1, 1, kMonday, 203000, 213000, 5, kEveryDay);
  Put(0, 4, kMonday, 205900, 220000, 1, kMon);
  Put(1, 3, kMonday, 210000, 220000, 100, kEveryDay);  // back to back: no box
  Put(2, 1, kMonday, 200000, 210000, 100, kEveryDay);  // not a peer
  auto texts = Check(1, 2);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_NE(texts[0].find("システム０　の\r予約番号  4"), std::string::npos);
  EXPECT_NE(texts[1].find("\r\rシステム１　の\r予約番号  1"), std::string::npos);
}

TEST_F(OverlapTest, ItselfNeverAndRunningReservations) {
  Put(0, 1, kMonday, 200000, 210000, 100, kEveryDay);
  EXPECT_TRUE(Check(0, 1).empty());

  // A running X within its window counts its current run.
  sched.NowDT = MakeDT(kMonday, 203000);
  Pgm& x = sched.at(0, 1);
  x.PgmCount = 1;
  x.PgmRunning = 1;
  Put(0, 2, kMonday, 204500, 213000, 1, kMon);
  EXPECT_EQ(Check(0, 1).size(), 1u);
  EXPECT_EQ(RunsLeftForCheck(sched, 0, 1), 1);

  // Outside its window it is about to be ended: its last run is used up, nothing to compare.
  sched.NowDT = MakeDT(kMonday, 190000);
  EXPECT_EQ(RunsLeftForCheck(sched, 0, 1), 0);
  EXPECT_TRUE(Check(0, 1).empty());
  // Endless stays endless.
  x.PgmCount = 100;
  EXPECT_EQ(RunsLeftForCheck(sched, 0, 1), 100);
  EXPECT_EQ(Check(0, 1).size(), 1u);
}

TEST_F(OverlapTest, RequestNotYetStoredIsCheckedAgainstEverySlot) {
  Put(0, 1, kMonday, 200000, 210000, 100, kEveryDay);
  Put(0, 2, kMonday, 210000, 220000, 100, kEveryDay);
  SetSeconds(0, 0, 60);
  OverlapRun req;
  req.start = MakeDT(kMonday, 203000);
  req.end = MakeDT(kMonday, 210000);
  req.fryStart = req.start;
  req.overEnd = AddSeconds(req.end, 60);
  req.count = 1;
  req.week[2] = 1;
  req.overRunSec = 60;
  auto hits = FindOverlaps(sched, 0, req);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].pgm, 1);
  EXPECT_EQ(hits[0].kind, OverlapKind::Plain);
  EXPECT_EQ(hits[1].pgm, 2);
  EXPECT_EQ(hits[1].kind, OverlapKind::Widened);
  req.count = 0;
  EXPECT_TRUE(FindOverlaps(sched, 0, req).empty());
}

// Damaged records must not make the walk run for ever.
TEST_F(OverlapTest, HostileRecordsEndQuickly) {
  sched.Resize(2, 12);
  sched.SysGroup = {1, 1, 1};
  const DTNum starts[] = {0, 99999999999999, 20241345996199, -20240318200000, 20240318200000,
                          99990101000000};
  const int16_t counts[] = {0, 1, 100, 101, -5, 32767, 100, 100, 100, 100, 100, 100};
  for (int s = 0; s <= 2; ++s) {
    sched.FryingSec[s] = static_cast<int16_t>(s == 1 ? -100 : 999);
    sched.OverRunSec[s] = static_cast<int16_t>(s == 2 ? -1 : 999);
    for (int p = 1; p <= 12; ++p) {
      Pgm& g = sched.at(s, p);
      g.PgmStart = starts[(p + s) % 6];
      g.PgmEnd = starts[(p + 2 * s + 1) % 6];
      g.PgmCount = counts[p - 1];
      g.PgmRunning = static_cast<int16_t>(p % 3 == 0);
      // No weekday, weekday flags other than 1, a start on a weekday without its flag.
      for (int w = 1; w <= 7; ++w) g.PgmWeek[w] = static_cast<int16_t>((p * w + s) % 4 == 0 ? 1 : p % 3 + 1);
      if (p == 7) g.PgmWeek = {};
      CalcWindow(sched, s, p);
    }
  }
  // Both endless and stored on a weekday without its flag: the week mark never matches, the walk
  // still ends.
  OverlapRun a, b;
  a.start = MakeDT(kMonday, 200000);
  a.end = MakeDT(kMonday, 210000);
  a.count = b.count = 100;
  a.week[3] = 1;  // Tuesdays, but stored on a Monday
  b.start = MakeDT(kMonday, 220000);
  b.end = MakeDT(kMonday, 230000);
  b.week[4] = 1;  // Wednesdays, but stored on a Monday
  a.fryStart = a.start, a.overEnd = a.end, b.fryStart = b.start, b.overEnd = b.end;

  EXPECT_EQ(WalkOverlap(a, b), OverlapKind::None);
  for (int s = 0; s <= 2; ++s)
    for (int p = 1; p <= 12; ++p) {
      test::FakeUi ui;
      CheckOverlap(sched, ui, s, p);
    }
  test::FakeUi ui;
  CheckOverlap(sched, ui, 7, 1);  // out of range: nothing
  CheckOverlap(sched, ui, 0, 0);  // the work record is no reservation
  EXPECT_TRUE(ui.boxes.empty());
}

}  // namespace
}  // namespace zel
