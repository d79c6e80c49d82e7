#pragma once
// Date and time arithmetic on DTNum/DateNum and the operations that keep a reservation's
// times consistent.

#include <string>
#include <vector>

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
// A reservation whose window passed without a start, as it stood before it was moved on, and
// how many of its occurrences passed so (at most its runs left).
struct MissedRun {
  int sys = 0;
  Pgm before;
  int times = 1;
};

// Moves every passed idle reservation to its next occurrence, except those of the systems an
// open dialog holds (they move once it has let go). Returns true when any moved. Every one moved
// is noted for TakeMissedRuns.
bool RollForward(Schedule& sched);
// The same for the one reservation (sys, pgm), unnoted: a reservation just entered or just ended.
void RollForwardSlot(Schedule& sched, int sys, int pgm);
// The reservations RollForward moved since the last call, in the order moved.
std::vector<MissedRun> TakeMissedRuns();
// Count bookkeeping of a finished run: 1..99 -> one less, 100 stays, anything else -> 0.
int16_t CountAfterRun(int16_t count);

int MonthForDay(const Schedule& sched, int day);
int YearForDate(const Schedule& sched, int month, int day);
std::string WeekdayChar(int weekday);
std::string ToZenkakuDigit(const std::string& text);

// Returns after n + 1 changes of the clock's second, letting the UI process its events.
void WaitSeconds(const Clock& clock, EventPump& pump, int n);

}  // namespace zel
