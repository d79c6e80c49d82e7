// A year of unattended running at the largest configuration (100 systems x 99 reservations, every
// slot occupied) on the real scheduler and data files, with restarts, dialogs, NTP steps and
// Europe/Berlin's daylight-saving time; reports the wall time and what the year held.
// ZEL_SIM_SEED=<n> picks the year (default 1); ZEL_SIM_DAYS=<n> shortens it. The figures so far go
// to stderr every five simulated days.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <cstdio>
#include <string>

#include "support/year_sim.h"

namespace zel {
namespace {

void BM_SimulatedYearFullOccupancy(benchmark::State& state) {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  test::YearSimConfig cfg;
  const char* seed = getenv("ZEL_SIM_SEED");
  cfg.seed = seed && *seed ? std::stoull(seed) : 1;
  const char* days = getenv("ZEL_SIM_DAYS");
  cfg.days = days && *days ? std::stoi(days) : 365;
  cfg.pgmMax = 99;
  cfg.reservations = 100 * 99;
  cfg.restarts = cfg.days / 6 + 1;
  cfg.dialogs = cfg.days * 2;
  cfg.clockSteps = cfg.days / 6 + 1;
  cfg.progressDays = 5;
  test::YearSimResult r;
  for (auto _ : state) r = test::RunYearSim(cfg);
  state.counters["seed"] = static_cast<double>(cfg.seed);
  state.counters["days"] = cfg.days;
  state.counters["passes"] = static_cast<double>(r.passes);
  state.counters["starts"] = static_cast<double>(r.starts);
  state.counters["ends"] = static_cast<double>(r.ends);
  state.counters["missed"] = static_cast<double>(r.missed);
  state.counters["restarts"] = static_cast<double>(r.restarts);
  state.counters["faults"] = static_cast<double>(r.faults.size());
  for (const std::string& f : r.faults)
    std::fprintf(stderr, "ZEL_SIM_SEED=%llu: %s\n", static_cast<unsigned long long>(cfg.seed),
                 f.c_str());
}
BENCHMARK(BM_SimulatedYearFullOccupancy)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace zel
BENCHMARK_MAIN();
