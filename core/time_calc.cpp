/*
 * Works on dates as yyyymmdd and times as yyyymmddhhmmss numbers: sums turn them into days or
 * seconds since 1970 and back, so month and year ends carry. NowReader sets NowDT, against which
 * reservations are judged. RollOne gives a passed reservation new dates, CalcWindow derives
 * PgmFryStart and PgmOverEnd from them, AlignWeekday moves on to a chosen weekday and CalcWindow
 * runs again. RollForward also notes what was missed in a process-wide list that TakeMissedRuns
 * empties.
 */
#include "core/time_calc.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "core/system_holds.h"

namespace zel {
namespace {

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && IsLeap(y)) return 29;
  return kDays[(m - 1 + 12) % 12];
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // The year is counted from March, so the leap day falls at its end; January and February belong
  // to the year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Days from 1 March to the date: 1 April has the month index 1, so (153 + 2) / 5 = 31.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// Seconds since the epoch of a DTNum, taken apart by its digits (day beyond a month's end
// carries, as a calendar does).
int64_t ToSeconds(DTNum t) {
  DateNum d = DatePart(t);
  int hms = TimePart(t);
  int64_t days = DaysFromCivil(d / 10000, (d / 100) % 100, 1) + (d % 100) - 1;
  return days * 86400 + (hms / 10000) * 3600 + ((hms / 100) % 100) * 60 + hms % 100;
}

DTNum FromSeconds(int64_t secs) {
  // Rounds down before 1970 too, so rem is never negative: -1 second is day -1 with rem 86399,
  // 23:59:59.
  int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
  int64_t rem = secs - days * 86400;
  int y, m, d;
  CivilFromDays(days, y, m, d);
  int h = static_cast<int>(rem / 3600), mi = static_cast<int>((rem / 60) % 60),
      s = static_cast<int>(rem % 60);
  return MakeDT(y * 10000 + m * 100 + d, h * 10000 + mi * 100 + s);
}

}  // namespace

DTNum ToDT(const LocalTime& t) {
  return MakeDT(t.year * 10000 + t.month * 100 + t.day, t.hour * 10000 + t.minute * 100 + t.second);
}

bool IsValidDate(int y, int m, int d) {
  return y >= 1 && m >= 1 && m <= 12 && d >= 1 && d <= DaysInMonth(y, m);
}

int64_t DaysSinceEpoch(DateNum d) {
  return DaysFromCivil(d / 10000, (d / 100) % 100, 1) + (d % 100) - 1;
}

int WeekdayOf(DateNum d) {
  // The + 7 lifts the negative remainder of days before 1970: day -1 gives (-1 + 7 + 4) % 7 = 3,
  // so 4, Wednesday.
  int64_t days = DaysFromCivil(d / 10000, (d / 100) % 100, 1) + (d % 100) - 1;
  // 1970-01-01 was a Thursday (5).
  int64_t w = ((days % 7) + 7 + 4) % 7;  // 0 Sunday
  return static_cast<int>(w) + 1;
}

DateNum AddDays(DateNum d, int n) {
  int64_t days = DaysFromCivil(d / 10000, (d / 100) % 100, 1) + (d % 100) - 1 + n;
  int y, m, dd;
  CivilFromDays(days, y, m, dd);
  return y * 10000 + m * 100 + dd;
}

DTNum AddMinutes(DTNum t, int n) {
  if (n <= 0) return t;
  return FromSeconds(ToSeconds(t) + static_cast<int64_t>(n) * 60);
}

DTNum AddSeconds(DTNum t, int n) {
  if (n <= 0) return t;
  return FromSeconds(ToSeconds(t) + n);
}

DTNum SubSeconds(DTNum t, int n) {
  if (n <= 0) return t;
  return FromSeconds(ToSeconds(t) - n);
}

void NowReader::RefreshNow(Schedule& sched) {
  LocalTime a = clock_.Now();
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", a.hour, a.minute, a.second);
  // Within the same second NowDT and offset_ keep the values of the last full read.
  if (text == lastText_) return;
  // Read until two consecutive reads agree, so a read across midnight never mixes dates.
  LocalTime b = clock_.Now();
  for (int guard = 0; guard < 1000; ++guard) {
    if (a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
        a.minute == b.minute && a.second == b.second)
      break;
    a = b;
    b = clock_.Now();
  }
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", b.hour, b.minute, b.second);
  lastText_ = text;
  offset_ = b.utcOffset;
  sched.NowDT = ToDT(b);
}

void FixEndDate(Pgm& pgm) {
  // The end's own date is ignored: 230000 to 010000 ends the next day, and equal times make a full
  // 24 hours.
  int ts = TimePart(pgm.PgmStart), te = TimePart(pgm.PgmEnd);
  DateNum d = DatePart(pgm.PgmStart);
  pgm.PgmEnd = MakeDT(ts < te ? d : AddDays(d, 1), te);
}

void FixEndDate(Schedule& sched, int s, int p) { FixEndDate(sched.at(s, p)); }

void CalcWindow(Pgm& pgm, int fryingSec, int overRunSec) {
  // With this mark the window lies a day before the stored dates, which stay as they are: a start
  // on 20240502 gets its PgmFryStart from 20240501.
  if (pgm.PgmComment.find("%tomorrow$") != std::string::npos) {
    DTNum end = MakeDT(AddDays(DatePart(pgm.PgmEnd), -1), TimePart(pgm.PgmEnd));
    DTNum start = MakeDT(AddDays(DatePart(pgm.PgmStart), -1), TimePart(pgm.PgmStart));
    pgm.PgmOverEnd = AddSeconds(end, overRunSec);
    pgm.PgmFryStart = SubSeconds(start, fryingSec);
  } else {
    pgm.PgmOverEnd = AddSeconds(pgm.PgmEnd, overRunSec);
    pgm.PgmFryStart = SubSeconds(pgm.PgmStart, fryingSec);
  }
}

void CalcWindow(Schedule& sched, int s, int p) {
  CalcWindow(sched.at(s, p), sched.FryingSec[s], sched.OverRunSec[s]);
}

void AlignWeekday(Pgm& pgm) {
  bool any = false;
  for (int w = 1; w <= 7; ++w)
    if (pgm.PgmWeek[w] == 1) any = true;
  // Without a weekday no date would match. The count of 0 also makes Passed false, so RollForward
  // leaves the reservation alone.
  if (!any) {
    pgm.PgmCount = 0;
    return;
  }
  for (int guard = 0; guard < 8; ++guard) {
    DateNum d = DatePart(pgm.PgmStart);
    if (pgm.PgmWeek[WeekdayOf(d)] == 1) return;
    DateNum next = AddDays(d, 1);
    pgm.PgmStart = MakeDT(next, TimePart(pgm.PgmStart));
    pgm.PgmEnd = MakeDT(next, TimePart(pgm.PgmEnd));
    // Both dates were set to the same day; this puts an end past midnight back on the following
    // one.
    FixEndDate(pgm);
  }
}

void AlignWeekday(Schedule& sched, int s, int p) { AlignWeekday(sched.at(s, p)); }

namespace {

std::vector<MissedRun>& Missed() {
  static std::vector<MissedRun> missed;
  return missed;
}

bool Passed(const Schedule& sched, const Pgm& g) {
  // Relies on a PgmOverEnd that CalcWindow has brought up to date; a window ending exactly at
  // NowDT has passed.
  return g.PgmCount > 0 && g.PgmRunning == 0 && g.PgmOverEnd <= sched.NowDT;
}

void RollOne(Schedule& sched, int s, int p) {
  Pgm& g = sched.at(s, p);
  // From yesterday on: a window that began yesterday and runs past midnight may still be open.
  const DateNum yesterday = AddDays(DatePart(sched.NowDT), -1);
  g.PgmStart = MakeDT(yesterday, TimePart(g.PgmStart));
  g.PgmEnd = MakeDT(yesterday, TimePart(g.PgmEnd));
  FixEndDate(g);
  // At most a couple of days are ever needed (overrun under 1000 s, "%tomorrow$" one day).
  for (int guard = 0; guard < 8; ++guard) {
    CalcWindow(sched, s, p);
    // Daily 10:00 to 11:00 with no overrun, at noon on the 10th: the 9th and 10th have passed, the
    // 11th stays.
    if (g.PgmOverEnd > sched.NowDT) break;
    g.PgmStart = MakeDT(AddDays(DatePart(g.PgmStart), 1), TimePart(g.PgmStart));
    g.PgmEnd = MakeDT(AddDays(DatePart(g.PgmEnd), 1), TimePart(g.PgmEnd));
  }
  AlignWeekday(g);
  CalcWindow(sched, s, p);
}

// The occurrences from `before` up to (not including) the one `after` waits for. A stored date off
// its weekdays (files written elsewhere) is no occurrence: `before` moves to the first one, and
// none may have passed.
int MissedTimes(Pgm& before, const Pgm& after, int fryingSec, int overRunSec) {
  bool anyDay = false;
  for (int w = 1; w <= 7; ++w) anyDay = anyDay || before.PgmWeek[w] == 1;
  // Without a weekday or a remaining count there is nothing to count by, so the one passed
  // occurrence stands.
  if (!anyDay || after.PgmCount <= 0) return 1;
  const DTNum stored = before.PgmStart;
  AlignWeekday(before);
  if (before.PgmStart != stored) CalcWindow(before, fryingSec, overRunSec);
  // Counted by whole weeks, then the days left: a date far in the past (a damaged file) costs
  // no more than a recent one.
  const int64_t from = DaysSinceEpoch(DatePart(before.PgmStart));
  const int64_t span = DaysSinceEpoch(DatePart(after.PgmStart)) - from;
  if (span <= 0) return 0;
  int perWeek = 0;
  for (int w = 1; w <= 7; ++w) perWeek += before.PgmWeek[w] == 1;
  // Three weekdays over a span of 10 days: one whole week gives 3, and the loop looks at the 3
  // days left.
  int64_t times = span / 7 * perWeek;
  // Whole weeks do not shift the weekday, so the days left can be taken from the beginning of the
  // span.
  for (int64_t k = 0; k < span % 7; ++k)
    if (before.PgmWeek[(((from + k) % 7) + 7 + 4) % 7 + 1] == 1) ++times;
  if (before.PgmCount >= 1 && before.PgmCount < kCountEndless)
    times = std::min<int64_t>(times, before.PgmCount);
  return static_cast<int>(std::min<int64_t>(times, std::numeric_limits<int>::max()));
}

}  // namespace

bool RollForward(Schedule& sched) {
  bool moved = false;
  for (int s = 0; s <= sched.SysMax; ++s) {
    if (SystemHolds::Held(s)) continue;
    for (int p = 1; p <= sched.PgmMax; ++p) {
      if (!Passed(sched, sched.at(s, p))) continue;
      // Copied before RollOne overwrites the reservation in place.
      MissedRun m{s, sched.at(s, p), 1};
      RollOne(sched, s, p);
      m.times = MissedTimes(m.before, sched.at(s, p), sched.FryingSec[s], sched.OverRunSec[s]);
      // With 0 times no occurrence lay between the old and the new date; the reservation still
      // counts as moved but gets no note.
      if (m.times > 0) Missed().push_back(std::move(m));
      moved = true;
    }
  }
  return moved;
}

void RollForwardSlot(Schedule& sched, int sys, int pgm) {
  // Does not ask SystemHolds, so it also moves a reservation of a held system.
  if (Passed(sched, sched.at(sys, pgm))) RollOne(sched, sys, pgm);
}

std::vector<MissedRun> TakeMissedRuns() {
  std::vector<MissedRun> out;
  out.swap(Missed());
  return out;
}

int16_t CountAfterRun(int16_t count) {
  if (count >= 1 && count <= 99) return static_cast<int16_t>(count - 1);
  if (count == kCountEndless) return kCountEndless;
  return 0;
}

int MonthForDay(const Schedule& sched, int day) {
  DateNum today = DatePart(sched.NowDT);
  int td = today % 100, tm = (today / 100) % 100;
  // On the 20th, day 20 means this month and day 19 the next one.
  if (day >= td) return tm;
  return tm == 12 ? 1 : tm + 1;
}

int YearForDate(const Schedule& sched, int month, int day) {
  DateNum today = DatePart(sched.NowDT);
  int ty = today / 10000, tmd = today % 10000;
  // On 31 December 1231 > 101, so 1 January falls in the next year; today's own date stays in this
  // one.
  return tmd > month * 100 + day ? ty + 1 : ty;
}

std::string WeekdayChar(int weekday) {
  static const char* kNames[] = {"日", "月", "火", "水", "木", "金"};
  if (weekday >= 1 && weekday <= 6) return kNames[weekday - 1];
  return "土";
}

std::string ToZenkakuDigit(const std::string& text) {
  static const char* kDigits[] = {"０", "１", "２", "３", "４", "５", "６", "７", "８", "９"};
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '9') return kDigits[text[0] - '0'];
  return text;
}

void WaitSeconds(const Clock& clock, EventPump& pump, int n) {
  // Even n = 0 waits for one change, which can come at once when the second is nearly over; a
  // negative n does not wait.
  for (int i = 0; i <= n; ++i) {
    LocalTime start = clock.Now();
    for (;;) {
      LocalTime t = clock.Now();
      if (t.second != start.second || t.minute != start.minute || t.hour != start.hour) break;
      pump.ProcessFor(50);
    }
  }
}

}  // namespace zel
