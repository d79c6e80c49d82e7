/*
 * Checks the calendar arithmetic, the reservation windows and the clock reading that the scheduler
 * rests on, with dates held as decimal integers such as 20241216 and 20241216210000. The
 * reservation tests build a Pgm with Make, put it in a small Schedule, and call CalcWindow before
 * RollForward, because Make leaves the window fields unset. RollForward compares that window with
 * NowDT and also leaves notes for TakeMissedRuns, which outlive the Schedule that produced them.
 * The clock tests replace real time with a scripted or a fake clock, so their results don't depend
 * on when they run.
 */
#include "core/time_calc.h"

#include <gtest/gtest.h>

#include <deque>

#include "support/fakes.h"

namespace zel {
namespace {

// Plain integer addition would give impossible dates, so each expectation crosses a minute, day,
// month or year boundary or pins a value that must stay unchanged.
TEST(TimeArithmetic, CalendarCarries) {
  EXPECT_EQ(AddDays(20040228, 1), 20040229);
  EXPECT_EQ(AddDays(20050228, 1), 20050301);
  EXPECT_EQ(AddDays(20050101, -1), 20041231);
  EXPECT_EQ(AddDays(20000228, 1), 20000229);  // 2000 is a leap year
  EXPECT_EQ(AddDays(21000228, 1), 21000301);  // 2100 is not
  // 2025 has 365 days, so 365 days reach 20251231 and the 366th enters 2026.
  EXPECT_EQ(AddDays(20241231, 366), 20260101);
  EXPECT_EQ(SubSeconds(20050101000010, 30), 20041231235940);
  EXPECT_EQ(AddMinutes(20050101105930, 1), 20050101110030);
  EXPECT_EQ(AddSeconds(20241231235959, 1), 20250101000000);
  EXPECT_EQ(AddSeconds(20050101000000, 0), 20050101000000);
  // AddDays accepts a negative amount, but AddMinutes and SubSeconds leave the time as it is.
  EXPECT_EQ(AddMinutes(20050101000000, -5), 20050101000000);
  EXPECT_EQ(SubSeconds(20050101000000, -5), 20050101000000);
  EXPECT_LT(20241231235959, 20250101000000);
}

// Weekdays run from 1 for Sunday to 7 for Saturday, the same numbers that index PgmWeek.
TEST(TimeArithmetic, WeekdaysAndNames) {
  EXPECT_EQ(WeekdayOf(20050117), 2);  // a Monday
  EXPECT_EQ(WeekdayOf(20241221), 7);  // a Saturday
  EXPECT_EQ(WeekdayOf(20241222), 1);  // a Sunday
  EXPECT_EQ(WeekdayChar(1), "日");
  EXPECT_EQ(WeekdayChar(6), "金");
  // 0 also names Saturday, so a weekday number taken modulo 7 still gets the right character.
  EXPECT_EQ(WeekdayChar(0), "土");
  EXPECT_EQ(ToZenkakuDigit("7"), "７");
  // Only a single digit is widened; longer text comes back unchanged.
  EXPECT_EQ(ToZenkakuDigit("10"), "10");
}

// The count of 5 lets the roll tests see whether a run was used up. The end is stored as given,
// even if it lies before the start, until FixEndDate corrects it.
Pgm Make(DTNum start, DTNum end, std::initializer_list<int> days, const char* comment = "") {
  Pgm g;
  g.PgmStart = start;
  g.PgmEnd = end;
  g.PgmCount = 5;
  for (int d : days) g.PgmWeek[d] = 1;
  g.PgmComment = comment;
  return g;
}

TEST(ReservationTimes, EndDateAndWindow) {
  // 00:30 is earlier than 23:30, so the end belongs to the following day.
  Pgm g = Make(20241221233000, 20241221003000, {7});  // Saturday 23:30 - 00:30
  FixEndDate(g);
  EXPECT_EQ(g.PgmEnd, 20241222003000);
  CalcWindow(g, 120, 0);
  EXPECT_EQ(g.PgmFryStart, 20241221232800);
  // The stored end date is ignored: only its time of day counts, and the date is derived from the
  // start.
  Pgm same = Make(20241221210000, 20240101210000, {7});
  FixEndDate(same);
  EXPECT_EQ(same.PgmEnd, 20241222210000);  // equal times: 24 hours

  // The marker in the comment moves the window back one day. 02:00:00 on the 16th less a day and
  // 10 seconds is 01:59:50 on the 15th, and the end gains 20 seconds.
  Pgm t = Make(20241216020000, 20241216030000, {1, 2, 3, 4, 5, 6, 7}, "x%tomorrow$");
  CalcWindow(t, 10, 20);
  EXPECT_EQ(t.PgmFryStart, 20241215015950);
  EXPECT_EQ(t.PgmOverEnd, 20241215030020);
  Pgm upper = t;
  // The marker is case-sensitive, so this window stays on the 16th.
  upper.PgmComment = "%Tomorrow$";
  CalcWindow(upper, 0, 0);
  EXPECT_EQ(upper.PgmFryStart, 20241216020000);
}

TEST(ReservationTimes, AlignWeekday) {
  // The next Monday is five days on, and the end moves by the same five days to keep the length.
  Pgm g = Make(20241218210000, 20241218220000, {2});  // Wednesday, Monday only
  AlignWeekday(g);
  EXPECT_EQ(g.PgmStart, 20241223210000);
  EXPECT_EQ(g.PgmEnd, 20241223220000);
  // With no weekday set there is no date to move to, so the count drops to 0.
  Pgm none = Make(20241218210000, 20241218220000, {});
  AlignWeekday(none);
  EXPECT_EQ(none.PgmCount, 0);
  Pgm garbage = Make(20241218210000, 20241218220000, {});
  garbage.PgmWeek[3] = 7;  // not 1: counts as unset
  AlignWeekday(garbage);
  EXPECT_EQ(garbage.PgmCount, 0);
}

struct RollCase {
  const char* name;
  DTNum now;
  Pgm pgm;
  int running;
  DTNum wantStart, wantEnd;
};

TEST(ReservationTimes, RollForward) {
  // 2024-12-16 is a Monday.
  RollCase cases[] = {
      {"monday-only passed last week goes to next monday", 20241218120000,
       Make(20241209210000, 20241209220000, {2}), 0, 20241223210000, 20241223220000},
      {"today's window not yet ended stays today", 20241216213000,
       Make(20241209210000, 20241209220000, {2}), 0, 20241216210000, 20241216220000},
      {"today's window ended goes to next week", 20241216220000,
       Make(20241209210000, 20241209220000, {2}), 0, 20241223210000, 20241223220000},
      {"past-midnight run keeps its shape", 20241217003000,
       Make(20241210233000, 20241211003000, {1, 2, 3, 4, 5, 6, 7}), 0, 20241217233000,
       20241218003000},
      {"a window begun yesterday past midnight and still open stays", 20241217001000,
       Make(20241210233000, 20241211003000, {1, 2, 3, 4, 5, 6, 7}), 0, 20241216233000,
       20241217003000},
      {"running reservations never roll", 20241218120000,
       Make(20241209210000, 20241209220000, {2}), 1, 20241209210000, 20241209220000},
      {"future reservations stay", 20241216120000,
       Make(20241230210000, 20241230220000, {2}), 0, 20241230210000, 20241230220000},
  };
  for (auto& c : cases) {
    Schedule s;
    s.Resize(1, 2);
    s.NowDT = c.now;
    s.at(1, 1) = c.pgm;
    s.at(1, 1).PgmRunning = c.running;
    // The roll judges whether a run is over by its window, so the window has to be computed from
    // the final start and end first.
    CalcWindow(s, 1, 1);
    RollForward(s);
    EXPECT_EQ(s.at(1, 1).PgmStart, c.wantStart) << c.name;
    EXPECT_EQ(s.at(1, 1).PgmEnd, c.wantEnd) << c.name;
    // Moving to a later date does not consume a run.
    EXPECT_EQ(s.at(1, 1).PgmCount, 5) << c.name;
  }
}

// What a roll forward notes as missed: the first occurrence passed and how many, at most the runs
// left; a stored date off the weekdays is no occurrence of its own.
TEST(ReservationTimes, RollForwardNotesTheOccurrencesMissed) {
  struct Case {
    const char* name;
    DTNum now;
    Pgm pgm;
    // Runs left before the roll; it caps the missed total, so five passed days with two runs left
    // give 2.
    int count;
    DTNum wantFirst;  // 0: nothing noted
    int wantTimes;
  } cases[] = {
      // 2024-12-16 is a Monday.
      {"two mondays passed", 20241218120000, Make(20241209210000, 20241209220000, {2}), 5,
       20241209210000, 2},
      {"every day for five days", 20241216213000,
       Make(20241212200000, 20241212203000, {1, 2, 3, 4, 5, 6, 7}), 9, 20241212200000, 5},
      {"five days, two runs left", 20241216213000,
       Make(20241212200000, 20241212203000, {1, 2, 3, 4, 5, 6, 7}), 2, 20241212200000, 2},
      {"endless over three weeks of mondays", 20241230230000,
       Make(20241209210000, 20241209220000, {2}), kCountEndless, 20241209210000, 4},
      {"a sunday stored for mondays, the monday passed", 20241218120000,
       Make(20241208210000, 20241208220000, {2}), 5, 20241209210000, 2},
      {"a tuesday stored for mondays, no monday passed", 20241218120000,
       Make(20241217210000, 20241217220000, {2}), 5, 0, 0},
      {"endless mondays since 1901 (a damaged file)", 20241218120000,
       Make(19010107210000, 19010107220000, {2}), kCountEndless, 19010107210000, 6468},
      {"tuesdays, thursdays, saturdays since a wednesday of 1950", 20241218120000,
       Make(19500315210000, 19500315220000, {3, 5, 7}), kCountEndless, 19500316210000, 11703},
      {"a window begun yesterday still open", 20241217001000,
       Make(20241216233000, 20241217003000, {1, 2, 3, 4, 5, 6, 7}), 5, 0, 0},
  };
  // Rolls made by earlier cases or tests may have left notes, so each case first takes and drops
  // them; otherwise the size check could count another case's note.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)TakeMissedRuns();
    Schedule s;
    s.Resize(1, 2);
    s.NowDT = c.now;
    s.at(1, 1) = c.pgm;
    s.at(1, 1).PgmCount = static_cast<int16_t>(c.count);
    CalcWindow(s, 1, 1);
    RollForward(s);
    const std::vector<MissedRun> missed = TakeMissedRuns();
    if (c.wantFirst == 0) {
      EXPECT_TRUE(missed.empty());
      continue;
    }
    ASSERT_EQ(missed.size(), 1u);
    // The note's copy starts at the first real occurrence, so a Sunday the 8th stored for Mondays
    // is reported as the 9th.
    EXPECT_EQ(missed[0].before.PgmStart, c.wantFirst);
    // One note carries the whole total, even for thousands of occurrences. Daily runs from the
    // 12th to the 16th, the last ended at 20:30 and now 21:30, give 5.
    EXPECT_EQ(missed[0].times, c.wantTimes);
    EXPECT_GT(s.at(1, 1).PgmOverEnd, c.now);
  }
}

TEST(ReservationTimes, RollForwardWithTomorrowAndOverrun) {
  Schedule s;
  s.Resize(1, 2);
  // 999 seconds extend the window to 03:16:39 on the 15th, still before now.
  s.OverRunSec[0] = 999;
  s.NowDT = 20241216021000;
  // Shown 02:00-03:00 on the 16th, runs on the 15th: that window has passed.
  s.at(0, 1) = Make(20241216020000, 20241216030000, {1, 2, 3, 4, 5, 6, 7}, "%tomorrow$");
  CalcWindow(s, 0, 1);
  RollForward(s);
  // The 16th's window, shown as the 17th, is open at 02:10, so the roll stops there instead of
  // going one day further.
  EXPECT_EQ(s.at(0, 1).PgmStart, 20241217020000);
  EXPECT_EQ(s.at(0, 1).PgmFryStart, 20241216020000);
}

// Counts from 1 to 99 go down by one and 100 stays as it is; zero, negative and larger values end
// at 0.
TEST(ReservationTimes, CountsAfterARun) {
  EXPECT_EQ(CountAfterRun(1), 0);
  EXPECT_EQ(CountAfterRun(99), 98);
  EXPECT_EQ(CountAfterRun(100), 100);
  EXPECT_EQ(CountAfterRun(0), 0);
  EXPECT_EQ(CountAfterRun(-4), 0);
  EXPECT_EQ(CountAfterRun(250), 0);
}

// A day or date already past means the next month or year, while today itself stays in the current
// one.
TEST(DateFunctions, MonthAndYearForADay) {
  Schedule s;
  s.NowDT = 20240310120000;
  EXPECT_EQ(YearForDate(s, 1, 3), 2025);
  EXPECT_EQ(YearForDate(s, 3, 10), 2024);
  s.NowDT = 20240320120000;
  EXPECT_EQ(MonthForDay(s, 5), 4);
  EXPECT_EQ(MonthForDay(s, 20), 3);
  // The month after December wraps to 1.
  s.NowDT = 20241220120000;
  EXPECT_EQ(MonthForDay(s, 1), 1);
}

// A clock whose reads are scripted, one per call.
class ScriptClock : public Clock {
 public:
  std::deque<LocalTime> reads;
  LocalTime last;
  LocalTime Now() const override {
    // Now is const in the interface but must consume the script. Once the script is empty, the
    // last read repeats.
    auto* self = const_cast<ScriptClock*>(this);
    if (!self->reads.empty()) {
      self->last = self->reads.front();
      self->reads.pop_front();
    }
    return last;
  }
  int64_t MonotonicMs() const override { return 0; }
};

TEST(RefreshNow, ReadAcrossMidnightNeverMixesDates) {
  ScriptClock c;
  // The first read sees the old date with 23:59:59; the next sees the new day.
  c.reads = {{2024, 12, 31, 23, 59, 59}, {2025, 1, 1, 0, 0, 0}, {2025, 1, 1, 0, 0, 0}};
  // One reader serves both refreshes because it remembers the previous time text. Joining the
  // first read's date to the second's time would give 20241231000000, almost a day back.
  NowReader r(c);
  Schedule s;
  r.RefreshNow(s);
  EXPECT_EQ(s.NowDT, 20250101000000);
  // Same time text as before: unchanged, even if the clock would say otherwise.
  c.reads = {{2025, 1, 1, 0, 0, 0}};
  // No clock read yields 1, so finding it afterwards proves that NowDT was not written.
  s.NowDT = 1;
  r.RefreshNow(s);
  EXPECT_EQ(s.NowDT, 1);
}

TEST(WaitSeconds, LastsBetweenNAndNPlusOneSeconds) {
  test::FakeClock clock(20241216120000);
  test::FakePump pump(clock);
  // Starting 400 ms into a second exposes a wait that merely counts two second changes: it would
  // end after 1600 ms, which is too short.
  clock.AdvanceMs(400);
  int64_t before = clock.MonotonicMs();
  WaitSeconds(clock, pump, 2);
  int64_t waited = clock.MonotonicMs() - before;
  EXPECT_GE(waited, 2000);
  EXPECT_LE(waited, 3000);
  // The pump has to be called during the wait, not just the time passed.
  EXPECT_GT(pump.calls, 0);
}

}  // namespace
}  // namespace zel
