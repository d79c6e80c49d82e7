// Unattended running at scale: a year and a full week of random reservations through restarts,
// dialogs left open, NTP steps and daylight-saving time (Europe/Berlin), checked against a
// reckoning of each reservation's own occurrences. The test run draws from a fixed list of seeds;
// ZEL_SIM_SEED=<n> runs seed n instead (a failure names its seed; scripts/soak draws fresh ones)
// and ZEL_SIM_DAYS=<n> shortens the run.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "support/env_guard.h"
#include "support/reservations.h"
#include "support/year_sim.h"

namespace zel {
namespace {

using ZoneScope = test::ZoneGuard;

// The seeds of the test run, or the one ZEL_SIM_SEED names.
std::vector<uint64_t> Seeds() {
  const char* s = getenv("ZEL_SIM_SEED");
  if (s && *s) return {std::stoull(s)};
  return {1, 2};
}

void Expect(test::YearSimConfig cfg) {
  if (const char* d = getenv("ZEL_SIM_DAYS"); d && *d) cfg.days = std::stoi(d);
  const auto t0 = std::chrono::steady_clock::now();
  const test::YearSimResult r = test::RunYearSim(cfg);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::string faults;
  for (const std::string& f : r.faults) faults += "\n  " + f;
  EXPECT_TRUE(r.faults.empty()) << "ZEL_SIM_SEED=" << cfg.seed << " repeats this run:" << faults;
  // Something happened at all: a year that starts nothing proves nothing.
  EXPECT_GT(r.starts, 50) << "ZEL_SIM_SEED=" << cfg.seed;
  EXPECT_GT(r.restarts, 0);
  // Each line was checked against its reservation; in sum every miss is told but those beyond
  // the runs left (a miss costs no run).
  EXPECT_EQ(r.missed, r.toldTimes + r.capped) << "ZEL_SIM_SEED=" << cfg.seed;
  std::printf(
      "seed %llu, %d days in %.1f s: %lld passes, %lld starts, %lld ends, %lld after a clock jump, "
      "%lld missed,"
      " %lld restarts, %lld clock steps, %lld dialogs, %lld lost-window lines telling %lld"
      " (%lld beyond the runs left)\n",
      static_cast<unsigned long long>(cfg.seed), cfg.days, secs, static_cast<long long>(r.passes),
      static_cast<long long>(r.starts), static_cast<long long>(r.ends),
      static_cast<long long>(r.afterJump), static_cast<long long>(r.missed),
      static_cast<long long>(r.restarts), static_cast<long long>(r.steps),
      static_cast<long long>(r.dialogs), static_cast<long long>(r.told),
      static_cast<long long>(r.toldTimes), static_cast<long long>(r.capped));
}

class SimulatedYear : public ::testing::TestWithParam<uint64_t> {};

TEST_P(SimulatedYear, AYearOfThreeHundredReservationsOnAHundredSystems) {
  ZoneScope zone("Europe/Berlin");
  test::YearSimConfig cfg;
  cfg.seed = GetParam();
  // The usual mix (half of them every day, a quarter endless): some 28,000 starts.
  Expect(cfg);
}

TEST_P(SimulatedYear, AWeekAtFullOccupancyAcrossTheSpringJump) {
  ZoneScope zone("Europe/Berlin");
  test::YearSimConfig cfg;
  cfg.seed = GetParam();
  cfg.pgmMax = 99;
  cfg.reservations = 100 * 99;
  cfg.beginUtc = 1805932800;  // 2027-03-25, three days before the clocks go forward
  cfg.days = 7;
  cfg.restarts = 4;
  cfg.dialogs = 30;
  cfg.clockSteps = 4;
  // Every slot taken, the usual mix: some 5,500 starts this week, most windows meeting a peer's.
  Expect(cfg);
}

// Dialogs left open all the time: every due start of a system no dialog holds still
// comes inside its window, and the held ones start once their dialog has closed.
TEST_P(SimulatedYear, AMonthOfDialogsLeftOpenHoldsOnlyTheirSystems) {
  ZoneScope zone("Europe/Berlin");
  test::YearSimConfig cfg;
  cfg.seed = GetParam();
  cfg.systems = 12;
  cfg.reservations = 80;
  cfg.days = 31;
  cfg.restarts = 6;
  cfg.dialogs = 2500;  // some eighty a day
  cfg.clockSteps = 6;
  Expect(cfg);
}

INSTANTIATE_TEST_SUITE_P(Seed, SimulatedYear, ::testing::ValuesIn(Seeds()),
                         [](const auto& seed) { return std::to_string(seed.param); });

// A runner that notes each macro with the wall time of its pass.
struct NotedRun {
  int sys, kind;
  DTNum at;
};
class NotingRunner final : public MacroRunnerPort {
 public:
  void RunMacro(Schedule& s) override { runs.push_back({s.CurSys, s.MacroKind, s.NowDT}); }
  std::vector<NotedRun> runs;
};

struct DstCase {
  const char* name;
  DTNum start, end;
  bool peerRuns;                            // system 1 runs 01:00-04:30 in the same group
  std::vector<std::pair<int, DTNum>> want;  // (kind, wall time of the pass) of system 0
};

void PrintTo(const DstCase& c, std::ostream* os) { *os << c.name; }

const DstCase kDstCases[] = {
    {"SpringWindowInsideTheSkippedHour",
     20270328021000,
     20270328024000,
     false,
     {{0, 20270328030000}, {1, 20270328033000}}},
    {"SpringWindowFromTheSkippedHourOn",
     20270328023000,
     20270328033000,
     false,
     {{0, 20270328030000}, {1, 20270328033000}}},
    {"SpringWindowIntoTheSkippedHour",
     20270328015000,
     20270328022000,
     false,
     {{0, 20270328015000}, {1, 20270328030000}}},
    {"SpringSkippedWindowBlockedByARunningPeer",
     20270328021000,
     20270328024000,
     true,
     {}},
    {"AutumnWindowInsideTheRepeatedHour",
     20271031021000,
     20271031024000,
     false,
     {{0, 20271031021000}, {1, 20271031024000}}},
    {"AutumnRunAcrossTheStepBack",
     20271031025000,
     20271031031000,
     false,
     {{0, 20271031025000}, {1, 20271031031000}}},
};

class DaylightSavingRows : public ::testing::TestWithParam<DstCase> {};

// The two nights of the year in Berlin, a pass every second from 01:00 to 05:00 true local
// standard time: a window in the skipped hour starts at the first second after the jump and keeps
// its length; a window in the repeated hour runs once; a run across the step back ends at its end.
TEST_P(DaylightSavingRows, SkippedAndRepeatedHours) {
  const DstCase& c = GetParam();
  ZoneScope zone("Europe/Berlin");
  test::TempDir tmp;
  Schedule sched;
  sched.Resize(1, 2);
  sched.SysGroup[0] = sched.SysGroup[1] = 1;
  std::vector<std::string> rireki(kRirekiMax);
  test::sim::ZoneClock clock;
  // 01:00 local standard time of that night.
  clock.trueSec = c.start / 1000000 == 20270328 ? 1806192000 : 1824940800;
  NowReader now(clock);
  test::FakeHost host;
  NotingRunner runner;
  NoRecording rec;
  NoMail mail;
  PgmSaver saver;
  Scheduler scheduler(sched, rireki, tmp.path(), saver, clock, now, host, runner, rec, mail);
  test::AddReservation(sched, 0, 1, c.start, c.end, 5, "1111111", "予約");
  if (c.peerRuns) {
    const DateNum d = static_cast<DateNum>(c.start / 1000000);
    test::AddReservation(sched, 1, 1, MakeDT(d, 10000), MakeDT(d, 43000), 5, "1111111", "他");
  }
  for (int i = 0; i < 4 * 3600; ++i, ++clock.trueSec) scheduler.Tick();
  std::vector<std::pair<int, DTNum>> got;
  for (const NotedRun& r : runner.runs)
    if (r.sys == 0) got.push_back({r.kind, r.at});
  EXPECT_EQ(got, c.want);
  const int runs = static_cast<int>(c.want.size()) / 2;
  EXPECT_EQ(sched.at(0, 1).PgmCount, 5 - runs);
  EXPECT_EQ(DatePart(sched.at(0, 1).PgmStart), AddDays(DatePart(c.start), 1));  // tomorrow next
}

INSTANTIATE_TEST_SUITE_P(Nights, DaylightSavingRows, ::testing::ValuesIn(kDstCases),
                         [](const auto& row) { return std::string(row.param.name); });

// A suspend across the spring night (the wall clock jumps hours while the monotonic one stands):
// the windows passed meanwhile, the skipped hour's too, roll forward without a run.
TEST(DaylightSaving, ASuspendAcrossTheJumpRunsNothingItSlept) {
  ZoneScope zone("Europe/Berlin");
  test::TempDir tmp;
  Schedule sched;
  sched.Resize(1, 2);
  std::vector<std::string> rireki(kRirekiMax);
  test::sim::ZoneClock clock;
  clock.trueSec = 1806192000;  // 2027-03-28 01:00 local standard time
  NowReader now(clock);
  test::FakeHost host;
  NotingRunner runner;
  NoRecording rec;
  NoMail mail;
  PgmSaver saver;
  Scheduler scheduler(sched, rireki, tmp.path(), saver, clock, now, host, runner, rec, mail);
  test::AddReservation(sched, 0, 1, 20270328021000, 20270328024000, 5, "1111111", "予約");
  test::AddReservation(sched, 0, 2, 20270328050000, 20270328053000, 5, "1111111", "予約");
  for (int i = 0; i < 1800; ++i, ++clock.trueSec) scheduler.Tick();
  clock.stepSec += 5 * 3600;  // asleep from 01:30 until 07:30 summer time
  for (int i = 0; i < 600; ++i, ++clock.trueSec) scheduler.Tick();
  EXPECT_TRUE(runner.runs.empty());
  for (int p = 1; p <= 2; ++p) {
    EXPECT_EQ(sched.at(0, p).PgmCount, 5);
    EXPECT_EQ(DatePart(sched.at(0, p).PgmStart), 20270329);
  }
}

// Found by the year: the clock set back while a run went on, then zel restarted: the fresh
// scheduler took the run for one moved into the future, cut it and started it again.
TEST(ClockStepBack, ARunGoesOnToItsEndAfterARestart) {
  test::TempDir tmp;
  test::FakeClock clock{20240315190000};
  std::vector<test::Run> runs;
  auto life = [&](auto&& body) {  // one run of zel: start-up from the files, body, shutdown
    Schedule sched;
    sched.Resize(1, 2);
    NowReader now(clock);
    LoadSchedule(tmp.path(), sched, now);
    std::vector<std::string> rireki(kRirekiMax);
    test::FakeHost host;
    test::FakeRunner runner(clock, host);
    NoRecording rec;
    NoMail mail;
    PgmSaver saver;
    Scheduler scheduler(sched, rireki, tmp.path(), saver, clock, now, host, runner, rec, mail);
    body(sched, scheduler);
    runs.insert(runs.end(), runner.runs.begin(), runner.runs.end());
    SavePgmFiles(tmp.path(), sched);
  };
  life([&](Schedule& sched, Scheduler&) {
    test::AddReservation(sched, 0, 1, 20240315190000, 20240315200000, 5, "1111111", "予約");
  });
  life([&](Schedule&, Scheduler& scheduler) {
    scheduler.SchedulerPass();  // starts
    clock.AdvanceSeconds(1800);
    scheduler.SchedulerPass();
  });
  clock.Set(20240315183000);  // set back an hour while zel was stopped
  life([&](Schedule& sched, Scheduler& scheduler) {
    for (DTNum t : {20240315183000, 20240315190000, 20240315195959}) {
      clock.Set(t);
      scheduler.SchedulerPass();
    }
    EXPECT_EQ(runs.size(), 1u) << "the run was cut or started again";
    clock.Set(20240315200000);
    scheduler.SchedulerPass();
    EXPECT_EQ(sched.at(0, 1).PgmCount, 4);
  });
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].kind, 1);
}

}  // namespace
}  // namespace zel
