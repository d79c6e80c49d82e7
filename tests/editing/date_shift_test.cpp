/*
 * Checks moving a start date one day earlier or later inside a window that begins today. With a
 * month field the window is one year long, in the day-only form one month, and a step across today
 * is refused. The table drives the bare shift functions, the next test the weekday rotation, and
 * the last one the wrapper that refreshes today's date and tells the user about a refusal.
 */
#include "editing/date_shift.h"

#include <gtest/gtest.h>

#include "support/fakes.h"

namespace zel {
namespace {

struct Case {
  const char* what;
  FormKind kind;
  Today today;
  const char *month, *day;
  bool later;
  // The day-only rows leave the month empty, so their result starts with the slash, as in "/01".
  const char* expect;  // "mm/dd" after the shift, or nullptr when refused
};

TEST(DateShift, WindowsAndRefusals) {
  const Case cases[] = {
      // One-year window (full-date and edit forms).
      {"4 March is next year's: later would cross today", FormKind::Nen, {2024, 3, 5}, "03", "04", true, nullptr},
      {"today: earlier would cross today", FormKind::Nen, {2024, 3, 5}, "03", "05", false, nullptr},
      {"today: later is fine", FormKind::Ed, {2024, 3, 5}, "03", "05", true, "03/06"},
      {"4 March: earlier is fine", FormKind::Ed, {2024, 3, 5}, "03", "04", false, "03/03"},
      {"31 December later", FormKind::Nen, {2024, 3, 5}, "12", "31", true, "01/01"},
      {"31 December later on 1 January", FormKind::Nen, {2024, 1, 1}, "12", "31", true, nullptr},
      {"1 January earlier", FormKind::Nen, {2024, 3, 5}, "01", "01", false, "12/31"},
      {"30 April later", FormKind::Nen, {2024, 3, 5}, "04", "30", true, "05/01"},
      {"31 July later", FormKind::Nen, {2024, 3, 5}, "07", "31", true, "08/01"},
      {"1 May earlier", FormKind::Nen, {2024, 3, 5}, "05", "01", false, "04/30"},
      // February: the year of the date decides.
      {"1 March earlier in a leap year", FormKind::Nen, {2024, 1, 10}, "03", "01", false, "02/29"},
      {"1 March earlier, not leap", FormKind::Nen, {2023, 1, 10}, "03", "01", false, "02/28"},
      {"1 March earlier, today in April: next year 2024", FormKind::Nen, {2023, 4, 10}, "03", "01", false, "02/29"},
      {"1 March earlier, today in April: next year 2025", FormKind::Nen, {2024, 4, 10}, "03", "01", false, "02/28"},
      {"28 February later, leap", FormKind::Nen, {2024, 1, 10}, "02", "28", true, "02/29"},
      {"28 February later, not leap", FormKind::Nen, {2023, 1, 10}, "02", "28", true, "03/01"},
      {"28 February later, today in April: 2100 is not leap", FormKind::Nen, {2099, 4, 10}, "02", "28", true, "03/01"},
      {"28 February later, today in April: 2000 is leap", FormKind::Nen, {1999, 4, 10}, "02", "28", true, "02/29"},
      {"29 February later", FormKind::Nen, {2024, 1, 10}, "02", "29", true, "03/01"},
      // One-month window (day-only form); month field untouched.
      {"day 30 later in a 30-day month", FormKind::Nw, {2024, 4, 20}, "", "30", true, "/01"},
      {"day 19 later crosses today", FormKind::Nw, {2024, 4, 20}, "", "19", true, nullptr},
      {"today earlier", FormKind::Nw, {2024, 4, 20}, "", "20", false, nullptr},
      {"day 01 earlier: last day of this month", FormKind::Nw, {2024, 4, 10}, "", "01", false, "/30"},
      {"day 01 earlier in February 2024", FormKind::Nw, {2024, 2, 10}, "", "01", false, "/29"},
      {"day 01 earlier in February 2100", FormKind::Nw, {2100, 2, 10}, "", "01", false, "/28"},
      {"day 01 earlier in December", FormKind::Nw, {2024, 12, 10}, "", "01", false, "/31"},
      {"day 15 earlier", FormKind::Nw, {2024, 4, 10}, "", "15", false, "/14"},
      {"day 31 later in a 31-day month", FormKind::Nw, {2024, 5, 10}, "", "31", true, "/01"},
  };
  for (const Case& c : cases) {
    EntryFields f;
    f.month = c.month;
    f.day = c.day;
    // Tuesday is ticked whatever the date is: the shift rotates the boxes and does not work the
    // weekday out from the date.
    f.week[3] = true;
    EntryFields before = f;
    bool ok = c.later ? ShiftLater(f, c.kind, c.today) : ShiftEarlier(f, c.kind, c.today);
    // A refusal must leave the fields as they were, weekday boxes included. A date that stayed put
    // with rotated weekdays would no longer match them.
    if (!c.expect) {
      EXPECT_FALSE(ok) << c.what;
      EXPECT_EQ(f.month + "/" + f.day, before.month + "/" + before.day) << c.what;
      EXPECT_EQ(f.week, before.week) << c.what;
      continue;
    }
    EXPECT_TRUE(ok) << c.what;
    EXPECT_EQ(f.month + "/" + f.day, c.expect) << c.what;
    // The tick moves with the date: box 3 becomes 4 on a later shift and 2 on an earlier one.
    EXPECT_TRUE(c.later ? f.week[4] : f.week[2]) << c.what;
  }
}

TEST(DateShift, WeekdaysRotate) {
  // Index 0 is unused; 1 is Sunday and 7 is Saturday, so a rotation has to wrap between 7 and 1
  // and never touch 0.
  std::array<bool, 8> w{};
  w[2] = w[5] = true;  // Monday, Thursday
  RotateWeekLater(w);
  EXPECT_EQ(w, (std::array<bool, 8>{false, false, false, true, false, false, true, false}));
  std::array<bool, 8> sat{};
  sat[7] = true;
  RotateWeekLater(sat);
  EXPECT_TRUE(sat[1] && !sat[7]);
  std::array<bool, 8> sunSat{};
  // Sunday wraps round to 7 while Saturday moves to 6. Both are ticked at once, so a rotation that
  // overwrote a box before reading it would lose one of them.
  sunSat[1] = sunSat[7] = true;
  RotateWeekEarlier(sunSat);
  EXPECT_EQ(sunSat, (std::array<bool, 8>{false, false, false, false, false, false, true, true}));
}

TEST(DateShift, RefusalIsToldAndTodayIsRefreshed) {
  Schedule s;
  s.Resize(1, 2);
  test::FakeClock clock(20240305100000);
  NowReader now(clock);
  test::FakeUi ui;
  EntryFields f;
  f.month = "03";
  f.day = "04";
  // On 5 March, 4 March is the last day of the window; one day later would be today again.
  EXPECT_FALSE(ShiftStartDate(f, FormKind::Nen, true, s, now, ui));
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].title, "注意！");
  EXPECT_EQ(ui.boxes[0].text, "これ以上シフトできません。\r\n開始日を見直してください。");
  // Today becomes 6 March. The refused fields still hold 03/04, and the step to 03/05 now stays
  // short of today, so the same call succeeds. This works only if the wrapper reads the clock
  // anew.
  clock.Set(20240306100001);
  EXPECT_TRUE(ShiftStartDate(f, FormKind::Nen, true, s, now, ui));
  EXPECT_EQ(f.day, "05");
}

}  // namespace
}  // namespace zel
