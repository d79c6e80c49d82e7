// Load and save of the reservation files at the largest configuration:
// 100 systems x 99 slots, every slot with a 100-character Japanese comment.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "core/data_files.h"

namespace {

struct FixedClock : zel::Clock {
  zel::LocalTime Now() const override { return {2024, 12, 16, 12, 0, 0}; }
  int64_t MonotonicMs() const override { return 0; }
};

std::filesystem::path MakeFolder() {
  char tmpl[] = "/tmp/zel-bench-XXXXXX";
  std::filesystem::path dir = mkdtemp(tmpl);
  zel::Schedule s;
  s.Resize(99, 99);
  std::string comment;
  for (int i = 0; i < 100; ++i) comment += "録";
  for (int sys = 0; sys <= 99; ++sys)
    for (int p = 1; p <= 99; ++p) {
      zel::Pgm& g = s.at(sys, p);
      g.PgmStart = 20241223210000;
      g.PgmEnd = 20241223215400;
      g.PgmCh = 8;
      g.PgmCount = 5;
      for (int d = 1; d <= 7; ++d) g.PgmWeek[d] = 1;
      g.PgmComment = comment;
    }
  zel::SaveSysMax(dir, 99);
  zel::SavePgmMax(dir, 99);
  zel::SavePgmFiles(dir, s);
  return dir;
}

void BM_LoadSchedule(benchmark::State& state) {
  auto dir = MakeFolder();
  FixedClock clock;
  for (auto _ : state) {
    zel::Schedule s;
    s.Resize(99, 99);
    zel::NowReader now(clock);
    zel::LoadSchedule(dir, s, now);
    benchmark::DoNotOptimize(s.pgms.data());
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LoadSchedule)->Unit(benchmark::kMillisecond);

void BM_SavePgmFiles(benchmark::State& state) {
  auto dir = MakeFolder();
  zel::Schedule s;
  s.Resize(99, 99);
  FixedClock clock;
  zel::NowReader now(clock);
  zel::LoadSchedule(dir, s, now);
  for (auto _ : state) benchmark::DoNotOptimize(zel::SavePgmFiles(dir, s));
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SavePgmFiles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
