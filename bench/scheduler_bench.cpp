// One scheduler pass at the largest configuration (100 systems x 99 slots, every slot occupied):
// with nothing due, and with one start due (a runner that returns at once; the pass then writes
// the history and the reservation file of the started system as one set).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "core/clock.h"
#include "core/data_files.h"
#include "core/time_calc.h"
#include "scheduler/scheduler.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

class StillClock final : public Clock {
 public:
  LocalTime Now() const override { return {2024, 3, 15, 19, 0, 0}; }
  int64_t MonotonicMs() const override { return 0; }
};

struct Host final : SchedulerHost {
  void PauseTimers() override {}
  void ResumeTimers() override {}
  void SchedulerTimerOff() override {}
  void ShowPgmList() override {}
  MainView View() const override { return MainView::Shown; }
};

struct Runner final : MacroRunnerPort {
  void RunMacro(Schedule&) override {}
};

struct World {
  fs::path dir = fs::temp_directory_path() / ("zel-sched-bench-" + std::to_string(getpid()));
  Schedule sched;
  std::vector<std::string> rireki = std::vector<std::string>(1000);
  StillClock clock;
  NowReader now{clock};
  Host host;
  Runner runner;
  NoRecording rec;
  NoMail mail;
  PgmSaver saver;
  Scheduler scheduler{sched, rireki, dir, saver, clock, now, host, runner, rec, mail};

  World() {
    fs::create_directories(dir);
    sched.Resize(99, 99);
    for (int s = 0; s <= 99; ++s) {
      sched.SysGroup[s] = 1;  // one group: every start decision looks at all peers
      for (int p = 1; p <= 99; ++p) {
        Pgm& g = sched.at(s, p);
        g.PgmStart = MakeDT(AddDays(20240316, p % 30), 210000);
        g.PgmEnd = MakeDT(AddDays(20240316, p % 30), 215400);
        g.PgmCount = 5;
        g.PgmCh = 8;
        for (int w = 1; w <= 7; ++w) g.PgmWeek[w] = 1;
        g.PgmComment = "ベンチマーク用の予約";
        CalcWindow(sched, s, p);
      }
    }
  }
  ~World() { fs::remove_all(dir); }
};

void BM_SchedulerPassNothingDue(benchmark::State& state) {
  World w;
  for (auto _ : state) w.scheduler.SchedulerPass();
}
BENCHMARK(BM_SchedulerPassNothingDue)->Unit(benchmark::kMicrosecond);

void BM_SchedulerPassOneStartDue(benchmark::State& state) {
  World w;
  Pgm& due = w.sched.at(99, 99);
  due.PgmStart = 20240315185900;
  due.PgmEnd = 20240315200000;
  CalcWindow(w.sched, 99, 99);
  // The folder as a running zel has it: every file saved once, so that each pass writes only
  // what its start changed (the reservation file of system 99 and the history).
  w.saver.Save(w.dir, w.sched);
  SaveRireki(w.dir, w.rireki);
  for (auto _ : state) {
    w.scheduler.SchedulerPass();
    state.PauseTiming();
    // Back to idle on disk too, so that the next start changes its file again.
    w.sched.at(99, 99).PgmRunning = 0;
    w.saver.Save(w.dir, w.sched);
    state.ResumeTiming();
  }
  // Wall time, the durable save of the start's reservation file and the history included.
  state.counters["goal_ms"] = 5;
}
BENCHMARK(BM_SchedulerPassOneStartDue)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace zel

BENCHMARK_MAIN();
