#pragma once
// Date and time arithmetic on DTNum/DateNum and the operations that keep a reservation's
// times consistent.

#include <string>

#include "core/clock.h"
#include "core/schedule.h"

namespace zel {

inline DateNum DatePart(DTNum t) { return static_cast<DateNum>(t / 1000000); }
inline int TimePart(DTNum t) { return static_cast<int>(t % 1000000); }
inline DTNum MakeDT(DateNum d, int hhmmss) { return static_cast<DTNum>(d) * 1000000 + hhmmss; }
DTNum ToDT(const LocalTime& t);
// 1 Sunday .. 7 Saturday.
int WeekdayOf(DateNum d);
// Days since 1970-01-01; a day beyond a month's end carries, as in AddDays.
int64_t DaysSinceEpoch(DateNum d);
bool IsValidDate(int y, int m, int d);

DateNum AddDays(DateNum d, int n);
DTNum AddMinutes(DTNum t, int n);
DTNum AddSeconds(DTNum t, int n);
DTNum SubSeconds(DTNum t, int n);

// Reads the clock into sched.NowDT; `lastText` is the hh:mm:ss text of the previous read.
class NowReader {
 public:
  explicit NowReader(const Clock& clock) : clock_(clock) {}
  void RefreshNow(Schedule& sched);
  // The clock's offset from UTC at the last read that set NowDT.
  long UtcOffset() const { return offset_; }

 private:
  const Clock& clock_;
  std::string lastText_;
  long offset_ = 0;
};

void FixEndDate(Schedule& sched, int s, int p);
void FixEndDate(Pgm& pgm);
void CalcWindow(Schedule& sched, int s, int p);
void CalcWindow(Pgm& pgm, int fryingSec, int overRunSec);
void AlignWeekday(Schedule& sched, int s, int p);
void AlignWeekday(Pgm& pgm);
// Moves every passed idle reservation to its next occurrence. Returns true when any moved.
bool RollForward(Schedule& sched);
// Count bookkeeping of a finished run: 1..99 -> one less, 100 stays, anything else -> 0.
int16_t CountAfterRun(int16_t count);

int MonthForDay(const Schedule& sched, int day);
int YearForDate(const Schedule& sched, int month, int day);
std::string WeekdayChar(int weekday);
std::string ToZenkakuDigit(const std::string& text);

// Returns after n + 1 changes of the clock's second, letting the UI process its events.
void WaitSeconds(const Clock& clock, EventPump& pump, int n);

}  // namespace zel
