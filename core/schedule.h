#pragma once
// The in-memory schedule: every system's reservation slots and the per-system tables.

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace zel {

// yyyymmddhhmmss as an exact integer; 0 means unset.
using DTNum = int64_t;
// yyyymmdd.
using DateNum = int32_t;

inline constexpr int kDefaultSysMax = 11;
inline constexpr int kDefaultPgmMax = 20;
inline constexpr int kCountEndless = 100;

struct Pgm {
  DTNum PgmStart = 0;
  DTNum PgmEnd = 0;
  int16_t PgmRunning = 0;
  int16_t PgmCh = 0;
  int16_t PgmCount = 0;
  std::array<int16_t, 8> PgmWeek{};  // index 1 Sunday .. 7 Saturday; index 0 unused
  std::string PgmComment;
  // Derived, never stored.
  DTNum PgmFryStart = 0;
  DTNum PgmOverEnd = 0;

  bool operator==(const Pgm&) const = default;
};

struct Schedule {
  int SysMax = kDefaultSysMax;
  int PgmMax = kDefaultPgmMax;

  // pgms[sys][pgm], pgm 0 is a work record.
  std::vector<std::vector<Pgm>> pgms;
  std::vector<std::string> SystemName;
  std::vector<int16_t> FryingSec;
  std::vector<int16_t> OverRunSec;
  std::vector<int16_t> SysGroup;
  // [sys]: why the system's reservation file could not be read ("" when it was): such a system
  // holds and accepts no reservations, and its file is left as it is.
  std::vector<std::string> SysUnreadable;

  DTNum NowDT = 0;
  int SelSys = 0;
  int CurSys = 0;
  int CurPgm = 0;
  int MacroKind = 0;

  // Sizes every table for the given maxima, all zero/empty.
  void Resize(int sysMax, int pgmMax);

  Pgm& at(int sys, int pgm) { return pgms[sys][pgm]; }
  const Pgm& at(int sys, int pgm) const { return pgms[sys][pgm]; }
  Pgm& ScratchPgm() { return pgms[0][0]; }
  Pgm& PreviewPgm() { return pgms[1][0]; }

  bool IsEmpty(int sys, int pgm) const { return pgms[sys][pgm].PgmCount == 0; }
  void CopyPgm(int dstSys, int dstPgm, int srcSys, int srcPgm);
  void SwapPgm(int sysA, int pgmA, int sysB, int pgmB);
  void OpenSlotOne(int sys);
  void CompactSlots();
  void CompactSystem(int sys);
  std::set<int> PeerSystems(int sys) const;
  bool AnyRunningAmong(int sys) const;
  // Last slot occupied (or still running) after compaction; always for a system whose file
  // could not be read (it takes no reservation).
  bool IsFull(int sys);
  bool IsUnreadable(int sys) const {
    return sys >= 0 && sys < static_cast<int>(SysUnreadable.size()) && !SysUnreadable[sys].empty();
  }
};

// What a refused new reservation of a full system says: "予約が満杯です！", or, for a system
// whose reservation file could not be read, which file and why.
std::string NoRoomText(const Schedule& sched, int sys);

// "システム" + number: full-width digit for 0..9, half-width from 10 on.
std::string DefaultSystemName(int sys);

}  // namespace zel
