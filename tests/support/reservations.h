#pragma once
// Stores a reservation the way the entry forms leave it: end date fixed, window computed.

#include <string>

#include "core/schedule.h"
#include "core/time_calc.h"

namespace zel::test {

// `week` is seven '0'/'1' flags, Sunday first.
inline Pgm& PutReservation(Schedule& sched, int sys, int pgm, DateNum date, int start, int end,
                           int count, const char* week, std::string comment) {
  Pgm& g = sched.at(sys, pgm);
  g.PgmStart = MakeDT(date, start);
  g.PgmEnd = MakeDT(date, end);
  FixEndDate(g);
  g.PgmCount = static_cast<int16_t>(count);
  for (int w = 1; w <= 7; ++w) g.PgmWeek[w] = week[w - 1] == '1';
  g.PgmComment = std::move(comment);
  CalcWindow(sched, sys, pgm);
  return g;
}

}  // namespace zel::test
