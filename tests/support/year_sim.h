#pragma once
// A stretch of unattended running, simulated: the real scheduler with its real data files and the
// real start-up load at every restart, on a clock (a real time zone, NTP steps) that jumps from one
// second where something can happen to the next. Reservations, macro lengths, dialogs left open
// (each holding one system, or every system), restarts and clock steps are drawn from one seed. A
// reckoner of its own works out every reservation's occurrences from its pattern and checks each
// start and end against them: each runs at most once, inside its window, only while no peer runs;
// none of a system no dialog holds is left waiting while the scheduler idles; every occurrence
// passed unstarted is told by one lost-window line of its reservation naming the first of them,
// with their number (at most the runs left) and a reason that fits what the passes saw; counts
// and the positions rolled forward match the files at the end.

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/data_files.h"
#include "core/system_holds.h"
#include "scheduler/scheduler.h"
#include "support/scheduler_fakes.h"
#include "support/temp_dir.h"

namespace zel::test {

struct YearSimConfig {
  uint64_t seed = 1;
  int systems = 100;  // SysMax + 1
  int pgmMax = 10;
  int reservations = 300;         // at most systems * pgmMax; equal fills every slot
  int64_t beginUtc = 1798761600;  // 2027-01-01 00:00 UTC
  int days = 365;
  int maxMacroSec = 30;
  int restarts = 60, dialogs = 400, clockSteps = 60;
  // The mix: shares (percent) of every-day patterns (the rest: Monday to Friday, or one to three
  // weekdays), of endless counts and of small counts (1..5; the rest 1..99); first dates up to
  // this many days ahead. Each start and end is a save through the real files, so the number of
  // runs sets the time a run takes.
  int dailyPercent = 50, endlessPercent = 25, smallCountPercent = 0, firstDaySpread = 20;
  // Where the data files go (tmpfs keeps thousands of synced saves quick).
  std::filesystem::path parent = "/dev/shm";
  // Every this many simulated days a line of figures so far on stderr (0: none).
  int progressDays = 0;
};

struct YearSimResult {
  std::vector<std::string> faults;
  // missed: occurrences passed unstarted by the reckoning; told: the lost-window lines, toldTimes
  // the occurrences they count (short of missed by what the runs-left cap leaves out).
  int64_t passes = 0, starts = 0, ends = 0, missed = 0, afterJump = 0, restarts = 0, steps = 0,
          dialogs = 0, told = 0, toldTimes = 0, capped = 0;
};

namespace sim {

// Wall times on a continuous scale of naive seconds (no zone), by the calendar of <chrono>.
inline int64_t Naive(DTNum t) {
  using namespace std::chrono;
  const int64_t d = t / 1000000, hms = t % 1000000;
  const sys_days day =
      year_month_day{year(static_cast<int>(d / 10000)), month(static_cast<unsigned>(d / 100 % 100)),
                     std::chrono::day(static_cast<unsigned>(d % 100))};
  return static_cast<int64_t>(day.time_since_epoch().count()) * 86400 + hms / 10000 * 3600 +
         hms / 100 % 100 * 60 + hms % 100;
}
inline DTNum FromNaive(int64_t n) {
  using namespace std::chrono;
  int64_t days = n >= 0 ? n / 86400 : -((-n + 86399) / 86400);
  const int64_t rem = n - days * 86400;
  const year_month_day ymd{sys_days{std::chrono::days{days}}};
  const int64_t date = static_cast<int>(ymd.year()) * 10000 +
                       static_cast<unsigned>(ymd.month()) * 100 + static_cast<unsigned>(ymd.day());
  return date * 1000000 + rem / 3600 * 10000 + rem / 60 % 60 * 100 + rem % 60;
}
// 0 Sunday .. 6 Saturday of a naive second.
inline int WeekdayIndex(int64_t naive) {
  using namespace std::chrono;
  int64_t days = naive >= 0 ? naive / 86400 : -((-naive + 86399) / 86400);
  return static_cast<int>(weekday{sys_days{std::chrono::days{days}}}.c_encoding());
}

// True time (UTC seconds, and the monotonic clock) plus the error of the wall clock, read through
// the process's time zone.
class ZoneClock final : public Clock {
 public:
  int64_t trueSec = 0;
  int64_t stepSec = 0;
  LocalTime Now() const override { return At(trueSec); }
  int64_t MonotonicMs() const override { return trueSec * 1000; }
  LocalTime At(int64_t t) const {
    const time_t w = static_cast<time_t>(t + stepSec);
    std::tm tm{};
    localtime_r(&w, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,  tm.tm_hour,
            tm.tm_min,         tm.tm_sec,     tm.tm_gmtoff};
  }
  DTNum WallAt(int64_t t) const { return ToDT(At(t)); }
  // The earliest true second after `after` at which the wall clock may show `wall` (either
  // reading of a repeated or skipped hour; an early guess only costs a pass).
  int64_t TrueFor(DTNum wall, int64_t after) const {
    int64_t best = INT64_MAX;
    for (int dst = 0; dst <= 1; ++dst) {
      std::tm tm{};
      const int64_t d = wall / 1000000, h = wall % 1000000;
      tm.tm_year = static_cast<int>(d / 10000) - 1900;
      tm.tm_mon = static_cast<int>(d / 100 % 100) - 1;
      tm.tm_mday = static_cast<int>(d % 100);
      tm.tm_hour = static_cast<int>(h / 10000);
      tm.tm_min = static_cast<int>(h / 100 % 100);
      tm.tm_sec = static_cast<int>(h % 100);
      tm.tm_isdst = dst;
      const int64_t t = static_cast<int64_t>(mktime(&tm)) - stepSec;
      if (t > after && t < best) best = t;
    }
    return best;
  }
};

struct Occ {
  int64_t f, o;  // window, naive seconds
  DTNum start;   // PgmStart of the occurrence
  int64_t o0;    // o as the times give it (o moves when the clocks go forward over the window)
};

struct Res {
  int id = 0, sys = 0;
  int count = 0;  // 1..99, 100 endless
  std::vector<Occ> occ;
  int runs = 0;     // starts made
  int ended = 0;    // ends made
  int next = 0;     // first occurrence not yet run or passed
  int runOcc = -1;  // the occurrence running, or -1
  int untold = 0;   // occurrences passed unstarted since the last lost-window line
  int firstUntold = -1;
  // The last occurrence a pass saw open while idle, the run of zel that saw it (a restart's
  // scheduler knows nothing of the one before) and the one that saw its system held; the same
  // for the first untold occurrence.
  int seenOcc = -1, seenLife = -1, heldLife = -1;
  int firstSeenLife = -1, firstHeldLife = -1;
  bool Done() const { return count != kCountEndless && runs >= count; }
};

class Macros;

// The world of one run of zel: what start-up builds and shutdown saves.
struct Zel {
  Zel(const std::filesystem::path& dir, const Clock& clock, int sysMax, int pgmMax,
      MacroRunnerPort& runner)
      : now(clock), scheduler(sched, rireki, dir, saver, clock, now, host, runner, rec, mail) {
    sched.Resize(sysMax, pgmMax);
    LoadSchedule(dir, sched, now);
    LoadGroups(dir, sched);
    LoadRireki(dir, rireki);
  }
  void Shutdown(const std::filesystem::path& dir) {
    saver.Save(dir, sched);
    SaveRireki(dir, rireki);
  }
  Schedule sched;
  std::vector<std::string> rireki = std::vector<std::string>(kRirekiMax);
  NowReader now;
  FakeHost host;
  NoRecording rec;
  NoMail mail;
  PgmSaver saver;
  Scheduler scheduler;
};

class Sim final : public MacroRunnerPort {
 public:
  explicit Sim(const YearSimConfig& c) : cfg_(c), rng_(c.seed), dir_(c.parent) {}

  YearSimResult Run() {
    (void)TakeMissedRuns();  // noted by whatever ran before in this process
    Generate();
    const int64_t endSec = cfg_.beginUtc + int64_t{cfg_.days} * 86400;
    clock_.trueSec = cfg_.beginUtc;
    Start();
    int64_t t = cfg_.beginUtc;
    size_t ev = 0;
    const auto wall0 = std::chrono::steady_clock::now();
    int64_t reported = 0;
    while (t < endSec && r_.faults.size() < 20) {
      if (cfg_.progressDays > 0 && (t - cfg_.beginUtc) / 86400 >= reported + cfg_.progressDays) {
        reported = (t - cfg_.beginUtc) / 86400;
        const double secs =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        std::fprintf(stderr,
                     "day %lld after %.0f s: %lld passes, %lld starts, %lld ends, %lld restarts, "
                     "%zu faults\n",
                     static_cast<long long>(reported), secs, static_cast<long long>(r_.passes),
                     static_cast<long long>(r_.starts), static_cast<long long>(r_.ends),
                     static_cast<long long>(r_.restarts), r_.faults.size());
      }
      if (hold_ && t >= holdUntil_) hold_.reset();  // the dialog closes
      // Events of the plan that are due come first, in their order.
      while (ev < events_.size() && events_[ev].at <= t) {
        const Event& e = events_[ev++];
        if (e.kind == Event::Step) {
          clock_.stepSec += e.arg;
          ++r_.steps;
        } else if (e.kind == Event::Restart) {
          hold_.reset();  // the dialogs go with the program
          zel_->Shutdown(dir_.path());
          zel_.reset();
          t += e.arg;
          clock_.trueSec = t;
          Start();
          ++r_.restarts;
        } else {  // a dialog left open until its idle close: it holds its systems meanwhile
          hold_ = std::make_unique<SystemHold>();
          if (e.sys < 0)
            hold_->AddAll();
          else
            hold_->Add(e.sys);
          holdUntil_ = t + e.arg;
          ++r_.dialogs;
        }
      }
      clock_.trueSec = t;
      const bool busy = Pass(t);
      const int64_t after = clock_.trueSec;
      t = busy ? std::max(after, t + 1) : std::max(after, NextEvent(t, ev));
    }
    Finish();
    return r_;
  }

  // The macro runner: records the run and takes its time.
  void RunMacro(Schedule& s) override {
    const Pgm& g = s.at(s.CurSys, s.CurPgm);
    const int id = IdOf(g.PgmComment);
    const DTNum w = s.NowDT;
    if (id < 0) {
      Fault(w, "a macro ran for an unknown reservation \"" + g.PgmComment + "\"");
    } else if (s.MacroKind == 0) {
      OnStart(res_[id], w);
    } else {
      OnEnd(res_[id], w);
    }
    clock_.trueSec += static_cast<int64_t>(rng_() % (cfg_.maxMacroSec + 1));
  }

 private:
  struct Event {
    enum Kind { Step, Restart, Dialog } kind;
    int64_t at, arg;
    int sys = -1;  // the system a dialog holds; -1 every system
  };

  int64_t Rand(int64_t lo, int64_t hi) {  // lo..hi inclusive
    return lo + static_cast<int64_t>(rng_() % static_cast<uint64_t>(hi - lo + 1));
  }

  void Generate() {
    const int S = cfg_.systems - 1;
    Schedule s;
    s.Resize(S, cfg_.pgmMax);
    groups_.assign(cfg_.systems, 0);
    for (int k = 0; k <= S; ++k) {
      if (Rand(0, 9) < 3)
        groups_[k] =
            static_cast<int16_t>(1 << Rand(0, 9) | (Rand(0, 3) == 0 ? 1 << Rand(0, 9) : 0));
      s.SysGroup[k] = groups_[k];
      if (Rand(0, 9) < 3) {
        s.FryingSec[k] = static_cast<int16_t>(Rand(0, 120));
        s.OverRunSec[k] = static_cast<int16_t>(Rand(0, 120));
      }
    }
    // Systems in turn, so every system gets its share and a full configuration fills every slot.
    std::vector<int> used(cfg_.systems, 0);
    const int64_t beginNaive = sim::Naive(clock_.WallAt(cfg_.beginUtc));
    // Occurrences past the end are never needed (the last check skips reservations without one).
    const int64_t lastNaive = beginNaive + int64_t{cfg_.days + 9} * 86400;
    for (int id = 0; id < cfg_.reservations; ++id) {
      int sys = static_cast<int>(Rand(0, S));
      while (used[sys] >= cfg_.pgmMax) sys = (sys + 1) % cfg_.systems;
      const int slot = ++used[sys];
      Res r;
      r.id = id;
      r.sys = sys;
      r.count = Rand(0, 99) < cfg_.endlessPercent      ? kCountEndless
                : Rand(0, 99) < cfg_.smallCountPercent ? static_cast<int>(Rand(1, 5))
                                                       : static_cast<int>(Rand(1, 99));
      const int64_t pattern = Rand(0, 99);
      bool week[7] = {};
      if (pattern < cfg_.dailyPercent) {
        std::fill(week, week + 7, true);
      } else if (pattern < cfg_.dailyPercent + (100 - cfg_.dailyPercent) / 3) {
        std::fill(week + 1, week + 6, true);
      } else {
        for (int n = static_cast<int>(Rand(1, 3)); n > 0; --n) week[Rand(0, 6)] = true;
      }
      // One in ten starts between 02:00 and 03:00, where the clock skips or repeats an hour.
      const int64_t startSod = Rand(0, 9) == 0
                                   ? Rand(7200, 10799)
                                   : Rand(0, 1439) * 60 + (Rand(0, 4) == 0 ? Rand(0, 59) : 0);
      const int64_t len = (Rand(0, 1) ? Rand(1, 60) : Rand(1, 360)) * 60;
      const int64_t endSod = (startSod + len) % 86400;
      const int64_t firstDay = (beginNaive / 86400) + Rand(-3, cfg_.firstDaySpread);
      const int64_t fry = s.FryingSec[sys], over = s.OverRunSec[sys];
      for (int64_t d = firstDay; d * 86400 < lastNaive; ++d) {
        if (!week[WeekdayIndex(d * 86400)]) continue;
        const int64_t st = d * 86400 + startSod;
        const int64_t en = (endSod > startSod ? d : d + 1) * 86400 + endSod;
        r.occ.push_back({st - fry, en + over, FromNaive(st), en + over});
      }
      // The stored first date may lie off the weekdays, as in files written elsewhere: it is no
      // occurrence of its own (start-up aligns it, or counts from the first weekday once past).
      Pgm& g = s.at(sys, slot);
      g.PgmStart = FromNaive(firstDay * 86400 + startSod);
      g.PgmEnd = FromNaive(firstDay * 86400 + endSod);
      FixEndDate(g);
      g.PgmCount = static_cast<int16_t>(r.count);
      g.PgmCh = static_cast<int16_t>(Rand(1, 999));
      for (int w = 0; w < 7; ++w) g.PgmWeek[w + 1] = week[w];
      g.PgmComment = "予約" + std::to_string(id);
      sysRes_.resize(cfg_.systems);
      sysRes_[sys].push_back(id);
      res_.push_back(std::move(r));
    }
    const std::filesystem::path dir = dir_.path();
    SaveMaxima(dir, S, cfg_.pgmMax);
    SavePgmFiles(dir, s);
    SaveGroups(dir, s);
    SaveFrying(dir, s);
    SaveOverRun(dir, s);

    const int64_t span = int64_t{cfg_.days} * 86400;
    for (int i = 0; i < cfg_.clockSteps; ++i) {
      int64_t d = Rand(0, 9) < 3 ? Rand(1, 10) : Rand(1, 3600);
      if (Rand(0, 1)) d = -d;
      events_.push_back({Event::Step, cfg_.beginUtc + Rand(1, span - 1), d});
    }
    for (int i = 0; i < cfg_.restarts; ++i)
      events_.push_back({Event::Restart, cfg_.beginUtc + Rand(1, span - 1),
                         Rand(0, 9) < 7 ? Rand(1, 120) : Rand(121, 3 * 3600)});
    // Mostly a form on one system for up to its idle time, now and then the macro editor's ten
    // minutes; one in five an unsaved change of the settings that holds every system.
    for (int i = 0; i < cfg_.dialogs; ++i) {
      const int64_t len = Rand(0, 9) == 0 ? Rand(66, 600) : Rand(1, 65);
      const int sys = Rand(0, 4) == 0 ? -1 : static_cast<int>(Rand(0, S));
      events_.push_back({Event::Dialog, cfg_.beginUtc + Rand(1, span - 1), len, sys});
    }
    // The zone's own jumps get a pass of their own.
    for (int64_t t = cfg_.beginUtc; t < cfg_.beginUtc + span; t += 3600) {
      if (OffsetAt(t + 3600) == OffsetAt(t)) continue;
      int64_t lo = t, hi = t + 3600;
      while (hi - lo > 1) {
        const int64_t mid = (lo + hi) / 2;
        (OffsetAt(mid) == OffsetAt(t) ? lo : hi) = mid;
      }
      zoneJumps_.push_back(hi);
    }
    std::stable_sort(events_.begin(), events_.end(),
                     [](const Event& a, const Event& b) { return a.at < b.at; });
  }

  static int64_t OffsetAt(int64_t t) {
    const time_t w = static_cast<time_t>(t);
    std::tm tm{};
    localtime_r(&w, &tm);
    return tm.tm_gmtoff;
  }

  void Start() {
    zel_ = std::make_unique<Zel>(dir_.path(), clock_, cfg_.systems - 1, cfg_.pgmMax, *this);
    zel_->scheduler.SetMissedNotice(
        [this](const Schedule&, const MissedRun& m, MissReason why) { OnTold(m, why); });
    ++life_;
    lastPassWall_ = 0;
    // A fresh start reckons every window from the stored times again.
    for (Res& r : res_)
      for (Occ& o : r.occ) o.o = o.o0;
    minNextO_ = INT64_MIN;
    minNextF_.assign(cfg_.systems, INT64_MIN);
    Advance(sim::Naive(zel_->sched.NowDT));
  }

  // The clock has shown `naive`: occurrences whose window ended by then are passed (rolled
  // forward); the idle ones among them were missed and are owed a lost-window line. Passing while
  // the reservation runs (its run holds the times until it ends) or after its last start (its
  // count ends at zero) is no miss.
  // `minNextO_` is at most the end of every reservation's next window: until the clock reaches
  // it nothing passes (a window's end only moves later, and a start reckons them again).
  void Advance(int64_t naive) {
    if (naive <= hwm_) return;
    hwm_ = naive;
    if (hwm_ < minNextO_) return;
    int64_t minO = INT64_MAX;
    for (Res& r : res_) {
      while (r.next < static_cast<int>(r.occ.size()) && r.occ[r.next].o <= hwm_) {
        if (!r.Done() && r.runOcc < 0) {
          ++r_.missed;
          if (r.untold++ == 0) {
            r.firstUntold = r.next;
            const bool seen = r.seenOcc == r.next;
            r.firstSeenLife = seen ? r.seenLife : -1;
            r.firstHeldLife = seen ? r.heldLife : -1;
          }
        }
        ++r.next;
      }
      if (r.next < static_cast<int>(r.occ.size())) minO = std::min(minO, r.occ[r.next].o);
    }
    minNextO_ = minO;
  }

  bool Peers(int a, int b) const { return a == b || (groups_[a] & groups_[b]) != 0; }
  bool PeerRunning(int sys) const {
    for (int id : running_)
      if (Peers(sys, res_[id].sys)) return true;
    return false;
  }

  // Starts that are due: the window open, runs left, no peer running.
  // `minNextF_[sys]` is at most the opening of the next window of each of the system's
  // reservations (a reservation's next window only moves later; a start reckons them again).
  std::vector<int> DueStarts(int64_t naive) {
    std::vector<int> due;
    // A system is blocked when it runs or shares a group with one that runs.
    blocked_.assign(cfg_.systems, 0);
    int runGroups = 0;
    for (int id : running_) {
      blocked_[res_[id].sys] = 1;
      runGroups |= groups_[res_[id].sys];
    }
    for (int k = 0; k < cfg_.systems; ++k) {
      // A held system's starts wait for its dialog.
      if (naive < minNextF_[k] || blocked_[k] || (groups_[k] & runGroups) != 0 ||
          SystemHolds::Held(k))
        continue;
      int64_t minF = INT64_MAX;
      for (int id : sysRes_[k]) {
        const Res& r = res_[id];
        if (r.Done() || r.next >= static_cast<int>(r.occ.size())) continue;
        const Occ& o = r.occ[r.next];
        minF = std::min(minF, o.f);
        if (r.runOcc < 0 && o.f <= naive && naive < o.o) due.push_back(r.id);
      }
      minNextF_[k] = minF;
    }
    std::sort(due.begin(), due.end());
    return due;
  }

  bool Pass(int64_t t) {
    Zel& z = *zel_;
    const DTNum wall = clock_.WallAt(t);
    const int64_t naive = sim::Naive(wall);
    // The clocks went forward since the last pass: a window that began and ended in the hour
    // never shown opens now for its own length.
    const int64_t offset = OffsetAt(t + clock_.stepSec);
    if (lastPassWall_ != 0 && offset > lastPassOffset_) {
      const int64_t from = sim::Naive(lastPassWall_);
      for (Res& r : res_) {
        if (r.Done() || r.runOcc >= 0 || r.next >= static_cast<int>(r.occ.size())) continue;
        Occ& o = r.occ[r.next];
        if (o.f > from && o.o <= naive) {
          o.o = naive + std::max<int64_t>(o.o - o.f, 1);
          ++r_.afterJump;
        }
      }
    }
    Advance(naive);
    passStarts_ = passEnds_ = 0;
    const std::vector<int> due = DueStarts(naive);
    std::vector<int> overdue;
    for (int id : running_)
      if (res_[id].occ[res_[id].runOcc].o <= naive && !SystemHolds::Held(res_[id].sys))
        overdue.push_back(id);
    const int before = z.host.passes, lists = z.host.listRefreshes;
    // The idle reservations whose window the pass sees open, as the scheduler notes them waiting.
    open_.clear();
    for (const Res& r : res_)
      if (!r.Done() && r.runOcc < 0 && r.next < static_cast<int>(r.occ.size()) &&
          r.occ[r.next].f <= naive && naive < r.occ[r.next].o)
        open_.push_back({r.id, r.next});
    z.scheduler.Tick();
    if (z.host.passes == before) return true;  // same hh:mm:ss as the tick before: no pass
    ++r_.passes;
    for (const auto& [id, i] : open_) {
      Res& r = res_[id];
      if (r.seenOcc != i) r.heldLife = -1;
      r.seenOcc = i;
      r.seenLife = life_;
      if (SystemHolds::Held(r.sys)) r.heldLife = life_;
    }
    lastPassWall_ = wall;
    lastPassOffset_ = offset;
    if (passStarts_ == 0 && !due.empty()) {  // a passed pick rolled first may cost a pass or two
      if (++idleStrikes_ >= 3)
        Fault(wall, "予約" + std::to_string(due.front()) +
                        " is due (window open, no peer running) but was not started");
    } else {
      idleStrikes_ = 0;
    }
    if (passEnds_ == 0 && !overdue.empty())
      Fault(wall,
            "予約" + std::to_string(overdue.front()) + " is past its window but was not ended");
    Advance(naive);
    return passStarts_ + passEnds_ > 0 || z.host.listRefreshes != lists || !due.empty() ||
           !overdue.empty();
  }

  void OnStart(Res& r, DTNum w) {
    ++passStarts_;
    ++r_.starts;
    const int64_t n = sim::Naive(w);
    const std::string who = "予約" + std::to_string(r.id);
    if (r.runOcc >= 0) return Fault(w, who + " started while it runs");
    if (r.Done()) return Fault(w, who + " started after its last run");
    if (PeerRunning(r.sys)) Fault(w, who + " started while a peer runs");
    if (SystemHolds::Held(r.sys)) Fault(w, who + " started while a dialog holds its system");
    const int i = r.next;
    if (i >= static_cast<int>(r.occ.size()) || n < r.occ[i].f || n >= r.occ[i].o) {
      return Fault(w, who + " started outside its window" +
                          (i < static_cast<int>(r.occ.size())
                               ? " (next window " + std::to_string(FromNaive(r.occ[i].f)) + ".." +
                                     std::to_string(FromNaive(r.occ[i].o)) + ")"
                               : ""));
    }
    ++r.runs;
    r.runOcc = i;
    r.next = i + 1;
    running_.push_back(r.id);
  }

  void OnEnd(Res& r, DTNum w) {
    ++passEnds_;
    ++r_.ends;
    const std::string who = "予約" + std::to_string(r.id);
    if (r.runOcc < 0) return Fault(w, who + " ended while not running");
    if (SystemHolds::Held(r.sys)) Fault(w, who + " ended while a dialog holds its system");
    if (sim::Naive(w) < r.occ[r.runOcc].o)
      Fault(w, who + " ended before its window closed at " +
                   std::to_string(FromNaive(r.occ[r.runOcc].o)));
    ++r.ended;
    r.runOcc = -1;
    running_.erase(std::find(running_.begin(), running_.end(), r.id));
  }

  // A lost-window line: it tells every occurrence of its reservation passed unstarted since the
  // last one, up to the runs left (a miss costs no run, so more can pass than are left), and
  // names the first of them.
  void OnTold(const MissedRun& m, MissReason why) {
    ++r_.told;
    r_.toldTimes += m.times;
    const DTNum w = clock_.WallAt(clock_.trueSec);
    const int id = IdOf(m.before.PgmComment);
    if (id < 0)
      return Fault(w,
                   "a lost window told of an unknown reservation \"" + m.before.PgmComment + "\"");
    Res& r = res_[id];
    const std::string who = "予約" + std::to_string(id);
    if (m.sys != r.sys) Fault(w, who + " told as lost on system " + std::to_string(m.sys));
    if (r.untold == 0)
      return Fault(w, who + " told as lost at " + std::to_string(m.before.PgmStart) + " (" +
                          std::to_string(m.times) + " times) but none passed unstarted");
    const int left = r.count == kCountEndless ? r.untold : r.count - r.ended;
    const int want = std::min(r.untold, left);
    r_.capped += r.untold - want;
    if (m.times != want)
      Fault(w, who + " told " + std::to_string(m.times) + " lost, the reckoning has " +
                   std::to_string(r.untold) + " with " + std::to_string(left) + " runs left");
    if (m.before.PgmStart != r.occ[r.firstUntold].start)
      Fault(w, who + " told as lost from " + std::to_string(m.before.PgmStart) +
                   ", the first lost is " + std::to_string(r.occ[r.firstUntold].start));
    // Why, as this run of zel can know it of the first: held if a pass saw its system held, the
    // runner's doing (busy, a peer running) if a pass saw it wait, else not running (the window
    // passed while zel was stopped or the clock stepped over it) or busy (it opened and closed
    // within one pass's macros).
    const bool held = r.firstHeldLife == life_, seen = r.firstSeenLife == life_;
    const bool whyOk = held   ? why == MissReason::Held
                       : seen ? why == MissReason::Busy || why == MissReason::PeerRunning
                              : why == MissReason::NotRunning || why == MissReason::Busy;
    if (!whyOk)
      Fault(w, who + " told as lost \"" + MissReasonText(why) + "\" but " +
                   (held   ? "its system was held"
                    : seen ? "a pass saw it wait"
                           : "no pass saw it open"));
    r.untold = 0;
    r.firstUntold = -1;
  }

  int64_t NextEvent(int64_t t, size_t ev) const {
    int64_t next = t + 3600;
    if (ev < events_.size()) next = std::min(next, events_[ev].at);
    if (hold_ && holdUntil_ > t) next = std::min(next, holdUntil_);
    for (int64_t j : zoneJumps_)
      if (j > t) next = std::min(next, j);
    // The earliest wall time ahead, read into true time once (the reading keeps the order; naive
    // seconds and DTNum order alike).
    const DTNum wall = clock_.WallAt(t);
    const int64_t wallNaive = sim::Naive(wall);
    int64_t firstNaive = INT64_MAX;
    auto naiveEvent = [&](int64_t n) {
      if (n > wallNaive && n < firstNaive) firstNaive = n;
    };
    for (const Res& r : res_) {
      if (r.runOcc >= 0) {
        naiveEvent(r.occ[r.runOcc].o);
      } else if (!r.Done() && r.next < static_cast<int>(r.occ.size())) {
        naiveEvent(r.occ[r.next].f);
        naiveEvent(r.occ[r.next].o);
      }
    }
    DTNum first = firstNaive == INT64_MAX ? INT64_MAX : FromNaive(firstNaive);
    auto wallEvent = [&](DTNum w) {
      if (w > wall && w < first) first = w;
    };
    const Schedule& s = zel_->sched;
    for (int k = 0; k <= s.SysMax; ++k)
      for (int p = 1; p <= s.PgmMax; ++p) {
        const Pgm& g = s.pgms[k][p];
        if (g.PgmCount == 0 && g.PgmRunning == 0) continue;
        wallEvent(g.PgmRunning ? g.PgmOverEnd : g.PgmFryStart);
        wallEvent(g.PgmOverEnd);
      }
    if (first != INT64_MAX) next = std::min(next, clock_.TrueFor(first, t));
    return std::max(next, t + 1);
  }

  // Shutdown, a last start-up through the files, and what they hold against the reckoning.
  void Finish() {
    hold_.reset();
    zel_->Shutdown(dir_.path());
    zel_.reset();
    Start();
    const Schedule& s = zel_->sched;
    const DTNum wall = s.NowDT;
    // Those the last start-up rolled forward: its first pass would tell them.
    for (const MissedRun& m : TakeMissedRuns()) OnTold(m, MissReason::NotRunning);
    for (const Res& r : res_)
      if (r.untold > 0)
        Fault(wall, "予約" + std::to_string(r.id) + ": " + std::to_string(r.untold) +
                        " windows from " + std::to_string(r.occ[r.firstUntold].start) +
                        " passed unstarted and were never told");
    std::vector<char> seen(res_.size(), 0);
    for (int k = 0; k <= s.SysMax; ++k)
      for (int p = 1; p <= s.PgmMax; ++p) {
        const Pgm& g = s.at(k, p);
        if (g.PgmCount == 0) continue;
        const int id = IdOf(g.PgmComment);
        if (id < 0) {
          Fault(wall, "the files hold an unknown reservation \"" + g.PgmComment + "\"");
          continue;
        }
        seen[id] = 1;
        const Res& r = res_[id];
        const std::string who = "予約" + std::to_string(id);
        const int left = r.count == kCountEndless ? kCountEndless : r.count - r.ended;
        if (g.PgmCount != left)
          Fault(wall, who + " holds count " + std::to_string(g.PgmCount) + ", expected " +
                          std::to_string(left));
        if (k != r.sys) Fault(wall, who + " moved to system " + std::to_string(k));
        const int i = r.runOcc >= 0 ? r.runOcc : r.next;
        if ((g.PgmRunning == 1) != (r.runOcc >= 0))
          Fault(wall, who + " running flag " + std::to_string(g.PgmRunning) + " disagrees");
        if (i < static_cast<int>(r.occ.size()) && g.PgmStart != r.occ[i].start)
          Fault(wall, who + " stands at " + std::to_string(g.PgmStart) + ", expected " +
                          std::to_string(r.occ[i].start));
      }
    for (const Res& r : res_) {
      const int left = r.count == kCountEndless ? kCountEndless : r.count - r.ended;
      if (!seen[r.id] && left > 0)
        Fault(wall, "予約" + std::to_string(r.id) + " was lost with " + std::to_string(left) +
                        " runs left");
    }
  }

  static int IdOf(const std::string& comment) {
    static const std::string kPrefix = "予約";
    if (comment.rfind(kPrefix, 0) != 0) return -1;
    try {
      return std::stoi(comment.substr(kPrefix.size()));
    } catch (...) {
      return -1;
    }
  }

  void Fault(DTNum w, const std::string& what) {
    std::ostringstream o;
    o << w << " (true " << clock_.trueSec << ", clock off by " << clock_.stepSec << " s): " << what;
    r_.faults.push_back(o.str());
  }

  YearSimConfig cfg_;
  std::mt19937_64 rng_;
  TempDir dir_;
  ZoneClock clock_;
  std::unique_ptr<Zel> zel_;
  std::vector<Res> res_;
  std::vector<int16_t> groups_;
  std::vector<Event> events_;
  std::vector<int64_t> zoneJumps_;
  YearSimResult r_;
  int64_t hwm_ = INT64_MIN;
  DTNum lastPassWall_ = 0;
  int64_t lastPassOffset_ = 0;
  int passStarts_ = 0, passEnds_ = 0, idleStrikes_ = 0;
  std::vector<int> running_;  // reservations running now, by id
  std::vector<std::pair<int, int>> open_;  // (id, occurrence) idle and open at this pass
  int life_ = 0;                           // runs of zel so far
  std::vector<char> blocked_;
  // Lower bounds of the next window's opening and end over all reservations (see Advance).
  std::vector<int64_t> minNextF_;
  int64_t minNextO_ = INT64_MIN;
  std::vector<std::vector<int>> sysRes_;  // reservations by system
  // The dialog open now and the true second it closes.
  std::unique_ptr<SystemHold> hold_;
  int64_t holdUntil_ = 0;
};

}  // namespace sim

inline YearSimResult RunYearSim(const YearSimConfig& cfg) { return sim::Sim(cfg).Run(); }

}  // namespace zel::test
