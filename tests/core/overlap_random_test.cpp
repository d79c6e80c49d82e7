// CheckOverlap and FindOverlaps against every pair walked in full, on generated schedules: the
// same boxes, texts and order. A failure prints its seed and the schedule, shrunk to the slots
// the difference needs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>

#include "core/overlap.h"
#include "core/time_calc.h"
#include "support/fakes.h"
#include "support/reservations.h"

namespace zel {
namespace {

using Rng = std::mt19937_64;

// Takes the raw generator output modulo n instead of a standard distribution, because the standard
// fixes the sequence of mt19937_64 but not how distributions use it. n must be positive. One call
// uses up one draw, so adding or removing a call changes what the later draws of an existing seed
// mean.
int Pick(Rng& r, int n) { return static_cast<int>(r() % static_cast<uint64_t>(n)); }
bool Chance(Rng& r, int percent) { return Pick(r, 100) < percent; }
// Repeated entries in the array act as weights: with three 100s among eleven counts, 100 comes up
// about three times in eleven.
template <class T, size_t N>
T PickOf(Rng& r, const T (&a)[N]) {
  return a[Pick(r, N)];
}

// The double modulo brings negative seconds and those past midnight back into one day, as % keeps
// the sign of its left side. For example -60 becomes 86340 and gives 235900, and 86400 gives 0.
int Hms(int secs) {
  secs = ((secs % 86400) + 86400) % 86400;
  return secs / 3600 * 10000 + secs / 60 % 60 * 100 + secs % 60;
}

// Each shape reaches cases that noise alone rarely does.
enum Shape { kNoise, kEdges, kMidnight, kSparseWeeks, kDamaged, kShapes };
// Indexed by Shape in the failure messages, so the order must follow the enum.
const char* const kShapeNames[] = {"noise", "edges", "midnight", "sparse weeks", "damaged"};

// start + len may pass midnight. PutOne turns the sum into a time of day and works out the date
// separately.
struct Anchor {
  DateNum date;
  int start, len;  // seconds of the day, seconds
};

const char* Mask(Rng& r, Shape shape) {
  static const char* const kMasks[] = {"1111111", "0111110", "1000001", "0100000", "0000001",
                                       "1000000", "0010100", "0101010", "1101101", "0000010"};
  // Skips the first three masks, so the everyday, Monday to Friday and weekend masks do not occur
  // in this shape.
  if (shape == kSparseWeeks) return kMasks[3 + Pick(r, 7)];
  return kMasks[Pick(r, 10)];
}

int Count(Rng& r, Shape shape) {
  static const int kCounts[] = {1, 1, 2, 3, 7, 8, 15, 99, 100, 100, 100};
  static const int kSparse[] = {1, 2, 3, 4, 5, 6, 7, 8, 100};
  // Values around the valid range: no runs left, a negative count, one above the endless 100, and
  // the largest int16_t.
  static const int kOdd[] = {0, -1, 101, 32767};
  if (shape == kDamaged && Chance(r, 20)) return PickOf(r, kOdd);
  return shape == kSparseWeeks ? PickOf(r, kSparse) : PickOf(r, kCounts);
}

// One reservation in (sys, pgm), shaped around the anchor (X's times) where the shape wants it.
void PutOne(Rng& r, Shape shape, Schedule& s, int sys, int pgm, const Anchor& a, bool isAnchor) {
  static const int kLens[] = {60, 300, 1800, 3600, 5400, 6 * 3600, 86400, 86399, 23 * 3600};
  static const int kDayOffsets[] = {0, 0, 0, 1, -1, 2, 6, 7, 8, 13, 14, 15, 21, -7};
  // start counts seconds from midnight of date and may leave that day in either direction until
  // dayShift corrects the date below.
  int start = a.start, len = a.len;
  DateNum date = a.date;
  if (!isAnchor) {
    len = PickOf(r, kLens);
    date = AddDays(a.date, PickOf(r, kDayOffsets));
    switch (shape) {
      case kEdges:
      case kDamaged: {
        // Touching, equal or one second apart, plain or by the frying and overrun seconds.
        const int fry = s.FryingSec[sys], over = s.OverRunSec[sys];
        // Offsets from X's start to Y's. With X at 20:00 for 3600 seconds, a.len starts Y at
        // 21:00, just as X ends, and -len ends Y just as X starts. With an overrun of 60, a.len +
        // over starts Y at 21:01. The neighbours one second away test both sides of that boundary,
        // where a wrong < or <= would show.
        const int deltas[] = {0, a.len, -len, 1, -1, a.len - 1, a.len + 1, -len + 1, -len - 1,
                              a.len + over, -len - fry, a.len + over + fry, -len - fry - over,
                              a.len + 60, -len - 60, 86400, -86400};
        start = a.start + PickOf(r, deltas);
        break;
      }
      case kMidnight: {
        const int starts[] = {23 * 3600, 23 * 3600 + 1800, 86399, 0, 1800, 22 * 3600};
        const int ends[] = {0, 1800, 3600, 86399, 23 * 3600, 30};
        start = PickOf(r, starts);
        // Length from start forward to the end's time of day, across midnight if needed: 82800
        // (23:00) to 1800 (0:30) gives -81000, then 5400 seconds. Equal times give 0, which the
        // next line turns into a full day.
        len = ((PickOf(r, ends) - start) % 86400 + 86400) % 86400;
        if (len == 0 || Chance(r, 10)) len = 86400;
        break;
      }
      default:
        start = Pick(r, 144) * 600 + (Chance(r, 20) ? Pick(r, 600) : 0);
        break;
    }
  }
  const int count = Count(r, shape);
  const std::string comment = "予約" + std::to_string(sys) + "-" + std::to_string(pgm) +
                              (Chance(r, 10) ? " %tomorrow$" : "");
  // Rounds down, where plain division would round towards zero: start = -1 belongs to the day
  // before and gives -1, not 0. Without it a start before midnight would land one day late.
  const int dayShift = start >= 0 ? start / 86400 : -((-start + 86399) / 86400);
  Pgm& g = test::AddReservation(s, sys, pgm, AddDays(date, dayShift), Hms(start),
                                Hms(start + len), count, Mask(r, shape), comment, pgm);
  if (Chance(r, 60)) AlignWeekday(g);
  if (shape == kDamaged && Chance(r, 40)) {
    // What a hand-edited or torn file may hold.
    static const DTNum kStarts[] = {0, 20241345996199, 99999999999999, -20240318200000,
                                    20240230120000, 20241231240000};
    switch (Pick(r, 5)) {
      case 0: g.PgmStart = PickOf(r, kStarts); break;
      // Moves the end to between three days before and eight days after the start's date, so it
      // may lie before the start or more than a week behind it.
      case 1: g.PgmEnd = MakeDT(AddDays(DatePart(g.PgmStart), Pick(r, 12) - 3), TimePart(g.PgmEnd)); break;
      case 2: g.PgmWeek = {}; break;
      case 3: g.PgmWeek[1 + Pick(r, 7)] = 2; break;
      default: g.PgmEnd = g.PgmStart; break;
    }
  }
  // Comes after the damage, so that the window is computed from the times the slot really holds.
  CalcWindow(s, sys, pgm);
}

struct Case {
  Schedule sched;
  Shape shape = kNoise;
  OverlapRun request;  // a reservation not stored, for FindOverlaps
  int requestSys = 0;
};

Case Generate(uint64_t seed) {
  Rng r(seed);
  Case c;
  c.shape = static_cast<Shape>(Pick(r, kShapes));
  Schedule& s = c.sched;
  // The first argument is the highest system number, not a count, so there are two to four systems
  // with three to six slots each.
  s.Resize(1 + Pick(r, 3), 3 + Pick(r, 4));
  // Bit sets: systems are compared when they share a bit. 3 shares one with 1 and with 2, 5 shares
  // one with 1, and 0 shares none.
  static const int16_t kGroups[] = {0, 0, 1, 1, 1, 2, 3, 5};
  static const int16_t kSeconds[] = {0, 0, 0, 30, 60, 300, 3600};
  for (int sys = 0; sys <= s.SysMax; ++sys) {
    s.SysGroup[sys] = PickOf(r, kGroups);
    // The seconds must be set before the slots are filled, since PutOne reads them for its offsets
    // and for the window.
    s.FryingSec[sys] = c.shape == kDamaged && Chance(r, 20) ? -30 : PickOf(r, kSeconds);
    s.OverRunSec[sys] = PickOf(r, kSeconds);
  }
  // Month and year ends, a leap day, an ordinary Monday.
  static const DateNum kToday[] = {20240131, 20240228, 20240229, 20230228, 20241231,
                                   20241230, 20240430, 20240318, 20240615};
  const DateNum today = PickOf(r, kToday);
  s.NowDT = MakeDT(today, Hms(Pick(r, 86400)));
  static const int kLens[] = {60, 1800, 3600, 6 * 3600, 86400, 86399};
  const Anchor a{AddDays(today, Pick(r, 3)), Pick(r, 144) * 600, PickOf(r, kLens)};
  const int anchorSys = Pick(r, s.SysMax + 1), anchorPgm = 1 + Pick(r, s.PgmMax);
  for (int sys = 0; sys <= s.SysMax; ++sys)
    for (int pgm = 1; pgm <= s.PgmMax; ++pgm) {
      const bool isAnchor = sys == anchorSys && pgm == anchorPgm;
      if (isAnchor || Chance(r, 75)) PutOne(r, c.shape, s, sys, pgm, a, isAnchor);
    }
  // A running reservation, inside or outside its window.
  if (Chance(r, 20)) s.at(Pick(r, s.SysMax + 1), 1 + Pick(r, s.PgmMax)).PgmRunning = 1;
  // The request: the anchor's run as if asked for by mail (its stored slot is one more Y).
  c.requestSys = anchorSys;
  c.request = StoredRun(s, anchorSys, anchorPgm);
  if (Chance(r, 30)) c.request.count = Count(r, c.shape);
  return c;
}

// Flattens the boxes to title and text in the order shown, so comparing two vectors also compares
// number and order.
std::vector<std::string> Boxes(const Schedule& s, int sys, int pgm, bool walkAll) {
  test::FakeUi ui;
  if (walkAll)
    CheckOverlapWalkingAllPairs(s, ui, sys, pgm);
  else
    CheckOverlap(s, ui, sys, pgm);
  std::vector<std::string> texts;
  for (const auto& b : ui.boxes) texts.push_back(b.title + "|" + b.text);
  return texts;
}

bool SameBoxes(const Schedule& s, int sys, int pgm) {
  return Boxes(s, sys, pgm, false) == Boxes(s, sys, pgm, true);
}

bool SameHits(const std::vector<OverlapHit>& a, const std::vector<OverlapHit>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].sys != b[i].sys || a[i].pgm != b[i].pgm || a[i].kind != b[i].kind) return false;
  return true;
}

bool SameRequestHits(const Case& c) {
  return SameHits(FindOverlaps(c.sched, c.requestSys, c.request),
                  FindOverlapsWalkingAllPairs(c.sched, c.requestSys, c.request));
}

// Clears every slot whose removal keeps the difference.
template <class Differs>
void Shrink(Schedule& s, int keepSys, int keepPgm, Differs differs) {
  for (int sys = 0; sys <= s.SysMax; ++sys)
    for (int pgm = 1; pgm <= s.PgmMax; ++pgm) {
      // Passing -1 for both keeps no slot back, as the request check does. Otherwise the slot
      // being checked has to stay.
      if ((sys == keepSys && pgm == keepPgm) || s.at(sys, pgm).PgmCount == 0) continue;
      const Pgm saved = s.at(sys, pgm);
      s.at(sys, pgm) = Pgm{};
      // Restores the slot if the difference went away with it, so the schedule still differs after
      // each step and later removals build on earlier ones.
      if (!differs(s)) s.at(sys, pgm) = saved;
    }
}

std::string Describe(const Schedule& s) {
  std::ostringstream o;
  o << "NowDT " << s.NowDT << "\n";
  for (int sys = 0; sys <= s.SysMax; ++sys) {
    o << "system " << sys << " group " << s.SysGroup[sys] << " frying " << s.FryingSec[sys]
      << " overrun " << s.OverRunSec[sys] << "\n";
    for (int pgm = 1; pgm <= s.PgmMax; ++pgm) {
      const Pgm& g = s.at(sys, pgm);
      // Needs both to be zero, so a damaged slot with a start but no runs left is still printed.
      if (g.PgmCount == 0 && g.PgmStart == 0) continue;
      o << "  slot " << pgm << ": " << g.PgmStart << "-" << g.PgmEnd << " window " << g.PgmFryStart
        << "-" << g.PgmOverEnd << " count " << g.PgmCount << " running " << g.PgmRunning
        << " week ";
      for (int w = 1; w <= 7; ++w) o << g.PgmWeek[w];
      o << " \"" << g.PgmComment << "\"\n";
    }
  }
  return o.str();
}

std::string Joined(const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& t : texts) {
    all += "  ";
    // The box texts separate their lines with a bare CR, which on a terminal would make the parts
    // overwrite each other.
    for (char ch : t) all += ch == '\r' ? std::string("\\r") : std::string(1, ch);
    all += "\n";
  }
  return all;
}

std::string Describe(const OverlapRun& x) {
  std::ostringstream o;
  o << x.start << "-" << x.end << " window " << x.fryStart << "-" << x.overEnd << " count "
    << x.count << " frying " << x.fryingSec << " overrun " << x.overRunSec << " week ";
  for (int w = 1; w <= 7; ++w) o << x.week[w];
  return o.str();
}

TEST(OverlapRandomTest, FoldChangesNoResultOnGeneratedSchedules) {
  constexpr uint64_t kSchedules = 10000;
  // The test run checks the schedules of seeds 1 to 10,000; ZEL_OVERLAP_FIRST=n checks the
  // 10,000 from n on (scripts/soak draws n), ZEL_OVERLAP_SEED=n reruns the one of seed n.
  uint64_t first = 1;
  if (const char* from = std::getenv("ZEL_OVERLAP_FIRST"); from && *from) first = std::strtoull(from, nullptr, 10);
  uint64_t last = first + kSchedules - 1;
  // Takes precedence over ZEL_OVERLAP_FIRST by narrowing the range to one seed.
  if (const char* one = std::getenv("ZEL_OVERLAP_SEED")) first = last = std::strtoull(one, nullptr, 10);
  int checks = 0, quiet = 0, plain = 0, widened = 0, failures = 0;
  for (uint64_t seed = first; seed <= last && failures < 3; ++seed) {
    Case c = Generate(seed);
    Schedule& s = c.sched;
    for (int sys = 0; sys <= s.SysMax; ++sys)
      for (int pgm = 1; pgm <= s.PgmMax; ++pgm) {
        const std::vector<std::string> got = Boxes(s, sys, pgm, false);
        const std::vector<std::string> want = Boxes(s, sys, pgm, true);
        ++checks;
        quiet += got.empty();
        for (const std::string& t : got)
          (t.ends_with("と時間が重なります") ? plain : widened) += 1;
        if (got == want) continue;
        ++failures;
        // Shrinks the schedule in place, so the message below describes the reduced one and builds
        // its boxes from it again.
        Shrink(s, sys, pgm, [&](const Schedule& t) { return !SameBoxes(t, sys, pgm); });
        ADD_FAILURE() << "ZEL_OVERLAP_SEED=" << seed << " (" << kShapeNames[c.shape] << "), CheckOverlap("
                      << sys << ", " << pgm << ") differs from walking every pair:\n"
                      << Describe(s) << "boxes:\n"
                      << Joined(Boxes(s, sys, pgm, false)) << "walking every pair:\n"
                      << Joined(Boxes(s, sys, pgm, true));
        // Ends the outer loop too, as the break leaves only the inner one. One differing slot per
        // seed is enough, and the schedule is no longer the generated one.
        sys = s.SysMax + 1;
        break;
      }
    if (!SameRequestHits(c)) {
      ++failures;
      Shrink(s, -1, -1, [&](const Schedule& t) {
        // Copies the whole case to keep the request and its system fixed while only the stored
        // slots vary.
        Case d = c;
        d.sched = t;
        return !SameRequestHits(d);
      });
      ADD_FAILURE() << "ZEL_OVERLAP_SEED=" << seed << " (" << kShapeNames[c.shape]
                    << "), FindOverlaps of a request on system " << c.requestSys << " ("
                    << Describe(c.request) << ") differs from walking every pair:\n"
                    << Describe(s);
    }
  }
  std::printf("%d checks: %d without a box, %d plain and %d widened boxes\n", checks, quiet, plain,
              widened);
  // The generator must reach both messages and checks without any, not only one of them.
  if (first != last) {
    // A seed gives 6 to 24 checks, too few for these shares, hence the test for a range. With
    // 120,000 checks, more than 12,000 must be without a box and more than 2,400 boxes must be
    // widened. The last two counters count boxes, so one check can add several.
    EXPECT_GT(quiet, checks / 10);
    EXPECT_GT(plain, checks / 10);
    EXPECT_GT(widened, checks / 50);
  }
}

}  // namespace
}  // namespace zel
