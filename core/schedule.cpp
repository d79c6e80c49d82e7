/*
 * Allocates the schedule's tables, rearranges reservations in them and tells which systems are
 * running or full. Slots are rearranged by swapping whole records, so running marks and derived
 * times travel with their reservation. Resize comes first, since the other methods index the
 * tables it allocates.
 */
#include "core/schedule.h"

#include <utility>

#include "core/overlap.h"
#include "core/time_calc.h"

namespace zel {

void Schedule::Resize(int sysMax, int pgmMax) {
  SysMax = sysMax;
  PgmMax = pgmMax;
  // Systems count from 0 and slot 0 is a work record, hence one extra of each. Reservations held
  // before are discarded.
  pgms.assign(sysMax + 1, std::vector<Pgm>(pgmMax + 1));
  SystemName.assign(sysMax + 1, std::string());
  for (int s = 0; s <= sysMax; ++s) SystemName[s] = DefaultSystemName(s);
  FryingSec.assign(sysMax + 1, 0);
  OverRunSec.assign(sysMax + 1, 0);
  SysGroup.assign(sysMax + 1, 0);
  SysUnreadable.assign(sysMax + 1, std::string());
  if (SelSys > SysMax) SelSys = 0;
}

void Schedule::CopyPgm(int dstSys, int dstPgm, int srcSys, int srcPgm) {
  if (dstSys == srcSys && dstPgm == srcPgm) return;
  pgms[dstSys][dstPgm] = pgms[srcSys][srcPgm];
}

void Schedule::SwapPgm(int sysA, int pgmA, int sysB, int pgmB) {
  std::swap(pgms[sysA][pgmA], pgms[sysB][pgmB]);
}

void Schedule::OpenSlotOne(int sys) {
  // Going down from the end carries the last slot's record to slot 1 and moves the others up one:
  // A B C empty becomes empty A B C. Slot 1 is therefore free only if the last slot was.
  for (int k = PgmMax; k >= 2; --k) SwapPgm(sys, k, sys, k - 1);
}

void Schedule::CompactSystem(int s) {
  for (;;) {
    int e = 0;
    for (int p = 1; p <= PgmMax; ++p)
      if (pgms[s][p].PgmCount == 0) {
        e = p;
        break;
      }
    if (e == 0 || e == PgmMax) return;
    int j = 0;
    for (int p = e + 1; p <= PgmMax; ++p)
      if (pgms[s][p].PgmCount > 0) {
        j = p;
        break;
      }
    if (j == 0) return;
    // Taking the nearest occupied slot keeps the reservations in order: counts 0 3 0 5 become 3 0
    // 0 5, then 3 5 0 0.
    SwapPgm(s, e, s, j);
    if (j == PgmMax) return;
  }
}

void Schedule::CompactSlots() {
  for (int s = 0; s <= SysMax; ++s) CompactSystem(s);
}

std::set<int> Schedule::PeerSystems(int sys) const {
  std::set<int> out;
  for (int k = 0; k <= SysMax; ++k)
    if (ArePeers(*this, sys, k)) out.insert(k);
  return out;
}

bool Schedule::AnyRunningAmong(int sys) const {
  for (int k : PeerSystems(sys))
    for (int p = 1; p <= PgmMax; ++p)
      if (pgms[k][p].PgmRunning == 1) return true;
  return false;
}

// Compacts every system unless this one is unreadable, so slot numbers obtained earlier may then
// refer to other reservations.
bool Schedule::IsFull(int sys) {
  if (IsUnreadable(sys)) return true;
  CompactSlots();
  // A deleted reservation still waiting for its end macro keeps its slot until the next pass,
  // so that a new reservation never takes over its running mark.
  const Pgm& last = pgms[sys][PgmMax];
  return last.PgmCount != 0 || last.PgmRunning == 1;
}

std::string NoRoomText(const Schedule& sched, int sys) {
  if (!sched.IsUnreadable(sys)) return "予約が満杯です！";
  return "このシステムの予約ファイル（PGM" + std::to_string(sys) + ".DAT）を読み込めません！\r（" +
         sched.SysUnreadable[sys] + "）";
}

std::string DefaultSystemName(int sys) {
  std::string n = std::to_string(sys);
  return "システム" + (sys >= 0 && sys <= 9 ? ToZenkakuDigit(n) : n);
}

}  // namespace zel
