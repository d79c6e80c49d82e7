#pragma once
// Stores a reservation the way the entry forms leave it: end date fixed, window computed.

#include <string>

#include "core/schedule.h"
#include "core/time_calc.h"

namespace zel::test {

// A new reservation in (sys, pgm) on `date` from `start` to `end` (HHMMSS); an end not after the
// start falls on the next day. `week` is seven '0'/'1' flags, Sunday first.
inline Pgm& AddReservation(Schedule& sched, int sys, int pgm, DateNum date, int start, int end,
                           int count, const char* week, std::string comment, int ch = 0) {
  Pgm& g = sched.at(sys, pgm);
  g = Pgm{};
  g.PgmStart = MakeDT(date, start);
  g.PgmEnd = MakeDT(date, end);
  FixEndDate(g);
  g.PgmCount = static_cast<int16_t>(count);
  g.PgmCh = static_cast<int16_t>(ch);
  for (int w = 1; w <= 7; ++w) g.PgmWeek[w] = week[w - 1] == '1';
  g.PgmComment = std::move(comment);
  CalcWindow(sched, sys, pgm);
  return g;
}

// The same from the start and end as date-times (the end's date follows from the times).
inline Pgm& AddReservation(Schedule& sched, int sys, int pgm, DTNum start, DTNum end, int count,
                           const char* week, std::string comment, int ch = 0) {
  return AddReservation(sched, sys, pgm, DatePart(start), TimePart(start), TimePart(end), count,
                        week, std::move(comment), ch);
}

}  // namespace zel::test
