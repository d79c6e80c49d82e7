/*
 * Fills slot 1 of a system with a reservation already marked running, after a separate check that
 * nothing in the way is running and a slot is free.
 */
#include "scheduler/sleep_timer.h"

#include "core/time_calc.h"

namespace zel {

std::optional<Refusal> SleepTimerRefusal(Schedule& sched, int sys) {
  if (sched.SysGroup[sys] != 0 && sched.AnyRunningAmong(sys))
    return Refusal{"注意", "グループ内で動作中の予約があるため登録できません！"};
  if (sched.SysGroup[sys] == 0) {
    for (int p = 1; p <= sched.PgmMax; ++p)
      if (sched.at(sys, p).PgmRunning == 1)
        return Refusal{"注意", "動作中の予約があるため登録できません！"};
  }
  if (sched.IsFull(sys)) return Refusal{"注意！", NoRoomText(sched, sys)};
  return std::nullopt;
}

bool SleepMinutesValid(int minutes) { return minutes >= 1 && minutes <= kSleepMaxMinutes; }

void SetSleepTimer(Schedule& sched, int sys, const LocalTime& now, int minutes) {
  sched.OpenSlotOne(sys);
  Pgm& g = sched.at(sys, 1);
  g = Pgm{};
  // Seconds are dropped: 30 minutes set at 23:50:42 run from 23:50:00 to 00:20:00 the next day.
  g.PgmStart = MakeDT(now.year * 10000 + now.month * 100 + now.day, now.hour * 10000 + now.minute * 100);
  g.PgmEnd = AddSeconds(g.PgmStart, minutes * 60);
  g.PgmCount = 1;
  // Set by hand, so StartCheck sees the system as busy and EndCheck runs the end macro once
  // PgmOverEnd is reached.
  g.PgmRunning = 1;
  g.PgmCh = static_cast<int16_t>(sys);
  g.PgmWeek[WeekdayOf(DatePart(g.PgmStart))] = 1;
  g.PgmComment = std::string(kSleepComment);
  CalcWindow(sched, sys, 1);
  sched.CompactSlots();
}

}  // namespace zel
