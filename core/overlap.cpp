#include "core/overlap.h"

#include "core/time_calc.h"

namespace zel {
namespace {

// Stored starts lie within about a year of today; this many advances cover a year of daily runs
// on both sides. Only damaged records (a start far off, a start on a weekday without its flag)
// get this far, and the walk must end for them too.
constexpr int kMaxAdvances = 1000;

// Week-mark values of the walk.
constexpr int kMarkYFirst = -1;
constexpr int kMarkXFirst = -2;

struct Side {
  DTNum s, e;
  int n;
  const std::array<int16_t, 8>* week;
  bool anyFlag;
};

Side MakeSide(const OverlapRun& r) {
  bool any = false;
  for (int w = 1; w <= 7; ++w) any = any || r.week[w] == 1;
  return {r.start, r.end, r.count, &r.week, any};
}

// Moves a side to its next occurrence; false means stop the walk. `own` is the mark this side
// sets when it advances first, `other` the mark of the other side.
bool Advance(Side& a, int& mark, int own, int other) {
  if (a.n == 1) return false;
  DateNum d = DatePart(a.s);
  const int wd = WeekdayOf(d);
  if (mark == other) {
    mark = wd;
  } else {
    if (mark == wd) return false;
    if (mark == 0) mark = own;
  }
  if (!a.anyFlag) return false;  // no further occurrence
  int k = 1;
  while ((*a.week)[(wd - 1 + k) % 7 + 1] != 1) ++k;
  d = AddDays(d, k);
  const int ts = TimePart(a.s), te = TimePart(a.e);
  a.s = MakeDT(d, ts);
  a.e = MakeDT(ts >= te ? AddDays(d, 1) : d, te);
  if (a.n != kCountEndless) --a.n;
  return true;
}

bool Collide(DTNum xs, DTNum xe, DTNum ys, DTNum ye) {
  return (xs >= ys && ye > xs) || (xs <= ys && xe > ys);
}

bool Phase1(const OverlapRun& x, const OverlapRun& y) {
  Side X = MakeSide(x), Y = MakeSide(y);
  int mark = 0;
  for (int step = 0; step <= kMaxAdvances; ++step) {
    if (Collide(X.s, X.e, Y.s, Y.e)) return true;
    if (X.s >= Y.e) {
      if (!Advance(Y, mark, kMarkYFirst, kMarkXFirst)) return false;
    } else {
      if (!Advance(X, mark, kMarkXFirst, kMarkYFirst)) return false;
    }
  }
  return false;
}

bool Phase2(const OverlapRun& x, const OverlapRun& y) {
  Side X = MakeSide(x), Y = MakeSide(y);
  DTNum wx = x.fryStart, vx = x.overEnd, wy = y.fryStart, vy = y.overEnd;
  int mark = 0;
  for (int step = 0; step <= kMaxAdvances; ++step) {
    if (Collide(wx, vx, wy, vy)) return true;
    // The same occurrences as phase 1: the choice is made on the plain times.
    if (X.s >= Y.e) {
      if (!Advance(Y, mark, kMarkYFirst, kMarkXFirst)) return false;
      wy = SubSeconds(Y.s, y.fryingSec);
      vy = AddSeconds(Y.e, y.overRunSec);
    } else {
      if (!Advance(X, mark, kMarkXFirst, kMarkYFirst)) return false;
      wx = SubSeconds(X.s, x.fryingSec);
      vx = AddSeconds(X.e, x.overRunSec);
    }
  }
  return false;
}

bool ValidSlot(const Schedule& sched, int sys, int pgm) {
  return sys >= 0 && sys <= sched.SysMax && pgm >= 1 && pgm <= sched.PgmMax;
}

std::string SlotLines(const Schedule& sched, int sys, int pgm) {
  // Slot number with the leading blank of a positive number.
  return sched.SystemName[sys] + "　の\r予約番号  " + std::to_string(pgm) + "\r" +
         sched.at(sys, pgm).PgmComment;
}

}  // namespace

OverlapRun StoredRun(const Schedule& sched, int sys, int pgm) {
  const Pgm& g = sched.at(sys, pgm);
  OverlapRun r;
  r.start = g.PgmStart;
  r.end = g.PgmEnd;
  r.fryStart = g.PgmFryStart;
  r.overEnd = g.PgmOverEnd;
  r.count = g.PgmCount;
  r.week = g.PgmWeek;
  r.fryingSec = sched.FryingSec[sys];
  r.overRunSec = sched.OverRunSec[sys];
  return r;
}

OverlapKind WalkOverlap(const OverlapRun& x, const OverlapRun& y) {
  if (x.count < 1 || y.count < 1) return OverlapKind::None;
  if (Phase1(x, y)) return OverlapKind::Plain;
  if (Phase2(x, y)) return OverlapKind::Widened;
  return OverlapKind::None;
}

bool ArePeers(const Schedule& sched, int sys, int other) {
  const int group = sched.SysGroup[sys];
  return group == 0 ? other == sys : (sched.SysGroup[other] & group) != 0;
}

std::vector<OverlapHit> FindOverlaps(const Schedule& sched, int xSys, const OverlapRun& x,
                                     int selfPgm) {
  std::vector<OverlapHit> hits;
  if (xSys < 0 || xSys > sched.SysMax || x.count < 1) return hits;
  for (int k = 0; k <= sched.SysMax; ++k) {
    if (!ArePeers(sched, xSys, k)) continue;
    for (int l = 1; l <= sched.PgmMax; ++l) {
      if (sched.at(k, l).PgmCount <= 0 || (k == xSys && l == selfPgm)) continue;
      OverlapKind kind = WalkOverlap(x, StoredRun(sched, k, l));
      if (kind != OverlapKind::None) hits.push_back({k, l, kind});
    }
  }
  return hits;
}

int RunsLeftForCheck(const Schedule& sched, int sys, int pgm) {
  const Pgm& g = sched.at(sys, pgm);
  int n = g.PgmCount;
  const bool inWindow = g.PgmFryStart <= sched.NowDT && sched.NowDT < g.PgmOverEnd;
  if (g.PgmRunning == 1 && !inWindow && n < kCountEndless) --n;
  return n;
}

std::string OverlapMessage(const Schedule& sched, int xSys, int xPgm, int ySys, int yPgm,
                           OverlapKind kind) {
  return SlotLines(sched, xSys, xPgm) + "\rの予約は\r\r" + SlotLines(sched, ySys, yPgm) + "\r" +
         (kind == OverlapKind::Plain ? "と時間が重なります" : "とフライング／オーバーラン時間で重なります");
}

void CheckOverlap(const Schedule& sched, Ui& ui, int sys, int pgm) {
  if (!ValidSlot(sched, sys, pgm)) return;
  OverlapRun x = StoredRun(sched, sys, pgm);
  x.count = RunsLeftForCheck(sched, sys, pgm);
  for (const OverlapHit& h : FindOverlaps(sched, sys, x, pgm))
    ui.Message(std::string(kOverlapTitle), OverlapMessage(sched, sys, pgm, h.sys, h.pgm, h.kind),
               MsgIcon::Warning);
}

}  // namespace zel
