#include "core/overlap.h"

#include <algorithm>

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

// The week fold: a cheap proof that two reservations never collide, so that only pairs it
// cannot rule out are walked. Every window the walk can put under test (plain or widened, the
// stored one first, then one per flagged weekday) is taken as seconds on a line and folded onto
// one week. Windows that meet on the line meet after folding, so folded sides that do not meet
// can never collide, whatever the counts and the week mark allow.
constexpr int64_t kDaySec = 86400;
constexpr int64_t kWeekSec = 7 * kDaySec;

int64_t FloorMod(int64_t a, int64_t m) {
  const int64_t r = a % m;
  return r < 0 ? r + m : r;
}

// Seconds since the epoch of a well-formed date-time of the years 1000 to 8999. Anything else
// is left to the walk: there the order of the numbers may differ from the order in time.
bool WellFormedSeconds(DTNum t, int64_t& secs) {
  if (t < 10000101000000 || t > 89991231235959) return false;
  const DateNum d = DatePart(t);
  const int hms = TimePart(t);
  const int y = d / 10000, m = (d / 100) % 100, day = d % 100;
  const int h = hms / 10000, mi = (hms / 100) % 100, sec = hms % 100;
  if (!IsValidDate(y, m, day) || h > 23 || mi > 59 || sec > 59) return false;
  secs = DaysSinceEpoch(d) * kDaySec + h * 3600 + mi * 60 + sec;
  return true;
}

class WeekFold {
 public:
  explicit WeekFold(const OverlapRun& r) {
    int64_t s0, e0, w0, v0;
    if (!WellFormedSeconds(r.start, s0) || !WellFormedSeconds(r.end, e0) ||
        !WellFormedSeconds(r.fryStart, w0) || !WellFormedSeconds(r.overEnd, v0)) {
      whole_ = true;
      return;
    }
    // The walk's test counts a window [s, e) with e <= s as holding its start second.
    Add(s0, std::max<int64_t>(e0 - s0, 1));
    Add(w0, std::max<int64_t>(v0 - w0, 1));
    bool anyFlag = false;
    for (int w = 1; w <= 7; ++w) anyFlag = anyFlag || r.week[w] == 1;
    if (r.count == 1 || !anyFlag) return;  // never advanced
    // Later occurrences: the stored times of day on each flagged weekday, an end not after the
    // start on the next day; widening by seconds of zero or less leaves a time as it is.
    const int64_t ts = FloorMod(s0, kDaySec), te = FloorMod(e0, kDaySec);
    const int64_t fry = std::max(r.fryingSec, 0), over = std::max(r.overRunSec, 0);
    const int64_t len = (ts >= te ? kDaySec : 0) + te - ts + fry + over;
    for (int w = 1; w <= 7; ++w) {
      // Day numbers congruent to (w + 2) mod 7 fall on weekday w (1970-01-01 was a Thursday).
      if (r.week[w] == 1) Add(((w + 2) % 7) * kDaySec + ts - fry, len);
    }
  }

  // The fold of the checked reservation, sorted and merged for Meets.
  WeekFold& Merged() {
    std::sort(spans_.begin(), spans_.begin() + n_,
              [](const Span& a, const Span& b) { return a.from < b.from; });
    int m = 0;
    for (int i = 0; i < n_; ++i) {
      if (m > 0 && spans_[i].from <= spans_[m - 1].to)
        spans_[m - 1].to = std::max(spans_[m - 1].to, spans_[i].to);
      else
        spans_[m++] = spans_[i];
    }
    n_ = m;
    return *this;
  }

  // False proves that no window of `other` meets one of this side; this side must be Merged.
  bool Meets(const WeekFold& other) const {
    if (whole_ || other.whole_) return true;
    const Span* begin = spans_.data();
    const Span* end = begin + n_;
    for (int i = 0; i < other.n_; ++i) {
      const Span& y = other.spans_[i];
      // The first span ending after y starts is the only one that may meet it.
      const Span* x = std::upper_bound(begin, end, y.from,
                                       [](int64_t v, const Span& s) { return v < s.to; });
      if (x != end && x->from < y.to) return true;
    }
    return false;
  }

 private:
  struct Span {
    int64_t from = 0, to = 0;  // [from, to) within one week
  };

  void Add(int64_t from, int64_t len) {
    if (len >= kWeekSec) {
      whole_ = true;
      return;
    }
    if (whole_) return;
    from = FloorMod(from, kWeekSec);
    if (from + len <= kWeekSec) {
      spans_[n_++] = {from, from + len};
    } else {
      spans_[n_++] = {from, kWeekSec};
      spans_[n_++] = {0, from + len - kWeekSec};
    }
  }

  std::array<Span, 18> spans_{};  // two stored windows and seven weekdays, each split at most once
  int n_ = 0;
  bool whole_ = false;
};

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
  WeekFold xFold(x);
  xFold.Merged();
  for (int k = 0; k <= sched.SysMax; ++k) {
    if (!ArePeers(sched, xSys, k)) continue;
    for (int l = 1; l <= sched.PgmMax; ++l) {
      if (sched.at(k, l).PgmCount <= 0 || (k == xSys && l == selfPgm)) continue;
      const OverlapRun y = StoredRun(sched, k, l);
      // Stored runs that meet are found at the walk's first step; other pairs are walked only
      // when their folded weeks meet.
      if (!Collide(x.start, x.end, y.start, y.end) && !xFold.Meets(WeekFold(y))) continue;
      OverlapKind kind = WalkOverlap(x, y);
      if (kind != OverlapKind::None) hits.push_back({k, l, kind});
    }
  }
  return hits;
}

std::vector<OverlapHit> FindOverlapsWalkingAllPairs(const Schedule& sched, int xSys,
                                                    const OverlapRun& x, int selfPgm) {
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

namespace {

void ShowOverlaps(const Schedule& sched, Ui& ui, int sys, int pgm, bool walkAllPairs) {
  if (!ValidSlot(sched, sys, pgm)) return;
  OverlapRun x = StoredRun(sched, sys, pgm);
  x.count = RunsLeftForCheck(sched, sys, pgm);
  const std::vector<OverlapHit> hits = walkAllPairs ? FindOverlapsWalkingAllPairs(sched, sys, x, pgm)
                                                    : FindOverlaps(sched, sys, x, pgm);
  for (const OverlapHit& h : hits)
    ui.Message(std::string(kOverlapTitle), OverlapMessage(sched, sys, pgm, h.sys, h.pgm, h.kind),
               MsgIcon::Warning);
}

}  // namespace

void CheckOverlap(const Schedule& sched, Ui& ui, int sys, int pgm) {
  ShowOverlaps(sched, ui, sys, pgm, false);
}

void CheckOverlapWalkingAllPairs(const Schedule& sched, Ui& ui, int sys, int pgm) {
  ShowOverlaps(sched, ui, sys, pgm, true);
}

}  // namespace zel
