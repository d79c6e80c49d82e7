/*
 * Moves the start date and the ticked weekdays of an entry form by one day. ShiftStartDate
 * refreshes the clock, and ShiftLater or ShiftEarlier then picks the month-and-day or the day-only
 * variant. With no year to go by, these place the date relative to today, refuse a step that would
 * cross it, and write the fields only after that check.
 */
#include "editing/date_shift.h"

#include <algorithm>

namespace zel {

Today TodayOf(DTNum now) {
  DateNum d = DatePart(now);
  return {d / 10000, (d / 100) % 100, d % 100};
}

// Saturday is saved first and the loop runs downwards, so each box is read before it is
// overwritten.
void RotateWeekLater(std::array<bool, 8>& week) {
  bool sat = week[7];
  for (int n = 7; n >= 2; --n) week[n] = week[n - 1];
  week[1] = sat;
}

void RotateWeekEarlier(std::array<bool, 8>& week) {
  bool sun = week[1];
  for (int n = 1; n <= 6; ++n) week[n] = week[n + 1];
  week[7] = sun;
}

namespace {

// A field written back: two digits, never negative (a month field that was 00 stays in range of
// the box; validation reports it at 決定).
std::string Two(int v) { return PadDigits(std::clamp(v, 0, 99), 2); }

bool LaterYear(EntryFields& f, const Today& t) {
  int m = FieldNumber(f.month);
  int d = FieldNumber(f.day) + 1;
  switch (m) {
    case 1:
    case 3:
    case 5:
    case 7:
    case 8:
    case 10:
      if (d >= 32) d = 1, ++m;
      break;
    case 4:
    case 6:
    case 9:
    case 11:
      if (d >= 31) d = 1, ++m;
      break;
    case 12:
      if (d >= 32) d = 1, m = 1;
      break;
    default: {
      // February's length needs a year: a date before today's belongs to next year. With today
      // 2023-12-10, 02/28 becomes 02/29, since 2024 is a leap year.
      int y = (m < t.month || (m == t.month && d < t.day)) ? t.year + 1 : t.year;
      if (d > DaysInMonthOf(y, 2)) d = 1, ++m;
      break;
    }
  }
  // Landing on today means the date was the last of the window: on 05/10, 05/09 stands for next
  // year.
  if (m == t.month && d == t.day) return false;
  f.month = Two(m);
  f.day = Two(d);
  RotateWeekLater(f.week);
  return true;
}

bool EarlierYear(EntryFields& f, const Today& t) {
  int m = FieldNumber(f.month);
  int old = FieldNumber(f.day);
  if (m == t.month && old == t.day) return false;
  int d = old - 1;
  if (d <= 0) {
    bool thisYear = m > t.month || (m == t.month && old >= t.day);
    // The year matters when stepping from 03/01 into February: with today 2023-12-10 it is 2024,
    // giving 02/29.
    int y = thisYear ? t.year : t.year + 1;
    m = m == 1 ? 12 : m - 1;
    d = DaysInMonthOf(y, m);
  }
  f.month = Two(m);
  f.day = Two(d);
  RotateWeekEarlier(f.week);
  return true;
}

bool LaterMonth(EntryFields& f, const Today& t) {
  int d = FieldNumber(f.day) + 1;
  // Days from today on lie in the current month, so its length decides: in April, 30 goes to 1.
  if (d > DaysInMonthOf(t.year, t.month)) d = 1;
  if (d == t.day) return false;
  f.day = Two(d);
  RotateWeekLater(f.week);
  return true;
}

bool EarlierMonth(EntryFields& f, const Today& t) {
  int d = FieldNumber(f.day);
  if (d == t.day) return false;
  // Below today's day the date lies in the next month, so the day before its 1st is the last
  // day of the current month.
  --d;
  if (d <= 0) d = DaysInMonthOf(t.year, t.month);
  f.day = Two(d);
  RotateWeekEarlier(f.week);
  return true;
}

}  // namespace

bool ShiftLater(EntryFields& f, FormKind kind, const Today& today) {
  return kind == FormKind::Nw ? LaterMonth(f, today) : LaterYear(f, today);
}

bool ShiftEarlier(EntryFields& f, FormKind kind, const Today& today) {
  return kind == FormKind::Nw ? EarlierMonth(f, today) : EarlierYear(f, today);
}

bool ShiftStartDate(EntryFields& f, FormKind kind, bool later, Schedule& sched, NowReader& now,
                    Ui& ui) {
  now.RefreshNow(sched);
  Today t = TodayOf(sched.NowDT);
  bool ok = later ? ShiftLater(f, kind, t) : ShiftEarlier(f, kind, t);
  if (!ok) ui.Message(std::string(kTitleCaution), std::string(kShiftRefused), MsgIcon::Warning);
  return ok;
}

}  // namespace zel
