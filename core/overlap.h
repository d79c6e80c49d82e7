#pragma once
// The overlap warning: does a reservation X collide, in its next runs, with a reservation of the
// same system or of a system sharing a group with it? The walk follows both reservations through
// their occurrences (weekdays, remaining runs) for about a week, first on the plain start and end
// times, then on the windows widened by the frying and overrun seconds.
//
// The walk works on OverlapRun values, so a reservation that is not stored yet (a mail request)
// is checked the same way: build its OverlapRun and call FindOverlaps.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/schedule.h"
#include "core/ui_port.h"

namespace zel {

inline constexpr std::string_view kOverlapTitle = "オーバーラップの警告";

// One side of the walk.
struct OverlapRun {
  DTNum start = 0, end = 0;          // plain times of the first occurrence to test
  DTNum fryStart = 0, overEnd = 0;   // its widened window
  int count = 0;                     // runs left from that occurrence on; 100 endless, < 1 none
  std::array<int16_t, 8> week{};     // weekday flags, index 1 Sunday .. 7 Saturday
  int fryingSec = 0, overRunSec = 0;  // widen the later occurrences
};

enum class OverlapKind {
  None,
  Plain,    // the plain times overlap
  Widened,  // only the windows with frying and overrun seconds overlap
};

struct OverlapHit {
  int sys = 0, pgm = 0;
  OverlapKind kind = OverlapKind::None;
};

// A stored slot as a side of the walk: its times, stored window, PgmCount and weekdays, and the
// seconds of its system.
OverlapRun StoredRun(const Schedule& sched, int sys, int pgm);

// Both phases on one pair: Plain when phase 1 finds a collision, else Widened when phase 2 does,
// else None. Always ends, whatever the values.
OverlapKind WalkOverlap(const OverlapRun& x, const OverlapRun& y);

// Systems that must not run at once: a system without a group only with itself, else every
// system sharing a group bit with it (itself included).
bool ArePeers(const Schedule& sched, int sys, int other);

// X (of system xSys) against every occupied slot of the peer systems of xSys, in system and
// slot order; slot (xSys, selfPgm) is X itself and skipped (pass 0 for an X not stored).
// Pairs whose windows, folded onto one week, never meet are ruled out without a walk.
std::vector<OverlapHit> FindOverlaps(const Schedule& sched, int xSys, const OverlapRun& x,
                                     int selfPgm = 0);

// The yardsticks: FindOverlaps and CheckOverlap walking every pair in full, as they did before
// the week fold. Only tests and benchmarks call them, to show the fold changes no result.
std::vector<OverlapHit> FindOverlapsWalkingAllPairs(const Schedule& sched, int xSys,
                                                    const OverlapRun& x, int selfPgm = 0);
void CheckOverlapWalkingAllPairs(const Schedule& sched, Ui& ui, int sys, int pgm);

// Runs left for slot (sys, pgm) as the check counts them: a running reservation whose window
// no longer holds sched.NowDT is ended at once and so has one run less.
int RunsLeftForCheck(const Schedule& sched, int sys, int pgm);

// The warning text about X = (xSys, xPgm) and Y = (ySys, yPgm), lines joined by CR.
std::string OverlapMessage(const Schedule& sched, int xSys, int xPgm, int ySys, int yPgm,
                           OverlapKind kind);

// CheckOverlap(sys, pgm): after slot pgm of system sys was saved, one warning box per colliding
// reservation. Uses sched.NowDT for a running X; refresh it first. Changes nothing.
void CheckOverlap(const Schedule& sched, Ui& ui, int sys, int pgm);

}  // namespace zel
