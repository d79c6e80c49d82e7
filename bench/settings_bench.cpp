// The files of an exchange of systems saved as one set (every macro file, Frying.DAT,
// OverRun.DAT, every PGMn.DAT, Groups.DAT, SYSNAME.DAT) at 100 systems x 99 slots, each slot
// with a 100-character comment and each macro with 100 steps.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "core/data_files.h"
#include "settings/settings.h"

namespace {

struct World {
  std::filesystem::path dir;
  zel::Schedule sched;
  zel::MacroTable macros;
};

void Fill(World& w) {
  char tmpl[] = "/tmp/zel-bench-set-XXXXXX";
  w.dir = mkdtemp(tmpl);
  w.sched.Resize(99, 99);
  zel::SizeMacroTable(w.macros, 99);
  std::string comment;
  for (int i = 0; i < 100; ++i) comment += "録";
  for (int sys = 0; sys <= 99; ++sys) {
    for (int p = 1; p <= 99; ++p) {
      zel::Pgm& g = w.sched.at(sys, p);
      g.PgmStart = 20241223210000 + sys;
      g.PgmEnd = 20241223215400;
      g.PgmCount = 5;
      for (int d = 1; d <= 7; ++d) g.PgmWeek[d] = 1;
      g.PgmComment = comment;
    }
    w.sched.FryingSec[sys] = static_cast<int16_t>(sys);
    for (int kind : {zel::kMacroStart, zel::kMacroEnd})
      for (int st = 0; st < zel::kMacroSteps; ++st)
        w.macros.Step(sys, kind, st) = {static_cast<int16_t>(1 + sys % 8), 5, 300, 100, "電源"};
  }
  zel::SaveFileSet(w.dir, zel::SysnameFiles(w.sched, w.macros));
}

// One exchange of two neighbours: the six files of the two systems change, the rest is skipped.
void BM_SysnameSetOneExchange(benchmark::State& state) {
  World w;
  Fill(w);
  for (auto _ : state) {
    zel::SwapSystems(w.sched, w.macros, 40, 41);
    benchmark::DoNotOptimize(zel::SaveFileSet(w.dir, zel::SysnameFiles(w.sched, w.macros)).ok);
  }
  std::filesystem::remove_all(w.dir);
}
BENCHMARK(BM_SysnameSetOneExchange)->Unit(benchmark::kMillisecond);

// Every file changed: system 0 moved to the bottom through all 99 exchanges.
void BM_SysnameSetEverythingChanged(benchmark::State& state) {
  World w;
  Fill(w);
  for (auto _ : state) {
    for (int s = 0; s < 99; ++s) zel::SwapSystems(w.sched, w.macros, s, s + 1);
    benchmark::DoNotOptimize(zel::SaveFileSet(w.dir, zel::SysnameFiles(w.sched, w.macros)).ok);
  }
  std::filesystem::remove_all(w.dir);
}
BENCHMARK(BM_SysnameSetEverythingChanged)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
