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

// The saves after start-up: a schedule loaded from the folder, saved once (every file compared
// with the disk), then saved again with the change each case makes. Wall time counts: most of
// a durable save is waiting for the disk. Goal: 20 ms wall even when every file changed.
struct Loaded {
  std::filesystem::path dir = MakeFolder();
  zel::Schedule s;
  zel::PgmSaver saver;
  FixedClock clock;
  zel::NowReader now{clock};
  Loaded() {
    s.Resize(99, 99);
    zel::LoadSchedule(dir, s, now);
    saver.Save(dir, s);
  }
  ~Loaded() { std::filesystem::remove_all(dir); }
};

void Goal(benchmark::State& state, double ms) { state.counters["goal_ms"] = ms; }

// Nothing changed since the last save.
void BM_SavePgmFiles(benchmark::State& state) {
  Loaded w;
  for (auto _ : state) benchmark::DoNotOptimize(w.saver.Save(w.dir, w.s).ok);
  Goal(state, 20);
}
BENCHMARK(BM_SavePgmFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// One reservation of one system changed (an edit, a mail registration): one file written.
void BM_SavePgmFilesOneChanged(benchmark::State& state) {
  Loaded w;
  for (auto _ : state) {
    w.s.at(42, 7).PgmCh = static_cast<int16_t>(w.s.at(42, 7).PgmCh == 8 ? 9 : 8);
    if (!w.saver.Save(w.dir, w.s)) state.SkipWithError("save failed");
  }
  Goal(state, 20);
}
BENCHMARK(BM_SavePgmFilesOneChanged)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every file changed (another selected system): all 100 files written as one set.
void BM_SavePgmFilesAllChanged(benchmark::State& state) {
  Loaded w;
  for (auto _ : state) {
    w.s.SelSys = w.s.SelSys == 3 ? 4 : 3;
    if (!w.saver.Save(w.dir, w.s)) state.SkipWithError("save failed");
  }
  Goal(state, 20);
}
BENCHMARK(BM_SavePgmFilesAllChanged)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first save of a schedule: every file built and compared with the disk, none written.
void BM_SavePgmFilesFirst(benchmark::State& state) {
  Loaded w;
  for (auto _ : state) {
    state.PauseTiming();
    zel::PgmSaver fresh;  // knows nothing of what was saved
    state.ResumeTiming();
    benchmark::DoNotOptimize(fresh.Save(w.dir, w.s).ok);
  }
}
BENCHMARK(BM_SavePgmFilesFirst)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the disk itself takes for the least durable replacement of one file (write, fsync,
// rename, folder fsync): the floor under every figure above.
void BM_DiskFloorOneFile(benchmark::State& state) {
  Loaded w;
  const std::string bytes(25000, 'x');
  for (auto _ : state) zel::ReplaceFile(w.dir / "floor.txt", bytes);
}
BENCHMARK(BM_DiskFloorOneFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
