// The overlap check and the list lines at the largest configuration: 100 systems x 99 slots,
// all systems in one group, every reservation endless on every day of the week.
#include <benchmark/benchmark.h>

#include "core/list_lines.h"
#include "core/overlap.h"
#include "core/time_calc.h"

namespace {

class CountingUi final : public zel::Ui {
 public:
  void Message(const std::string&, const std::string& text, zel::MsgIcon) override {
    ++boxes;
    bytes += text.size();
  }
  zel::Answer Ask(const std::string&, const std::string&, bool, int) override {
    return zel::Answer::Yes;
  }
  void Beep() override {}
  int boxes = 0;
  size_t bytes = 0;
};

// X is slot 1 of system 0 at 23:00-23:30. With `collide` every other reservation lies on X's
// time; otherwise each has its own 10 minutes earlier in the day, so every pair is walked
// through both phases to the end.
zel::Schedule FullSchedule(bool collide) {
  zel::Schedule s;
  s.Resize(99, 99);
  const zel::DateNum monday = 20241216;
  s.NowDT = zel::MakeDT(monday, 120000);
  int n = 0;
  for (int sys = 0; sys <= 99; ++sys) {
    s.SysGroup[sys] = 1;
    s.FryingSec[sys] = 30;
    s.OverRunSec[sys] = 60;
    for (int p = 1; p <= 99; ++p, ++n) {
      zel::Pgm& g = s.at(sys, p);
      int start = collide ? 230000 : ((n % 130) / 6) * 10000 + (n % 6) * 1000;
      g.PgmStart = zel::MakeDT(monday, start);
      g.PgmEnd = zel::AddMinutes(g.PgmStart, collide ? 30 : 5);
      g.PgmCh = static_cast<int16_t>(p);
      g.PgmCount = zel::kCountEndless;
      for (int w = 1; w <= 7; ++w) g.PgmWeek[w] = 1;
      g.PgmComment = "夜のニュースと天気予報 " + std::to_string(p);
      zel::CalcWindow(s, sys, p);
    }
  }
  zel::Pgm& x = s.at(0, 1);
  x.PgmStart = zel::MakeDT(monday, 230000);
  x.PgmEnd = zel::MakeDT(monday, 233000);
  zel::CalcWindow(s, 0, 1);
  return s;
}

// Arg 0: CheckOverlap as the program runs it; arg 1: every pair walked in full, as before the
// week fold ruled out pairs that cannot meet.
void RunCheck(benchmark::State& state, const zel::Schedule& s, CountingUi& ui) {
  const bool walkAll = state.range(0) == 1;
  for (auto _ : state) {
    if (walkAll)
      zel::CheckOverlapWalkingAllPairs(s, ui, 0, 1);
    else
      zel::CheckOverlap(s, ui, 0, 1);
  }
  state.SetLabel(walkAll ? "before: every pair walked" : "after: week fold, then walk");
}

void BM_CheckOverlap_NoCollision(benchmark::State& state) {
  zel::Schedule s = FullSchedule(false);
  CountingUi ui;
  RunCheck(state, s, ui);
  if (ui.boxes != 0) state.SkipWithError("unexpected collision");
  state.counters["pairs"] = 100 * 99 - 1;
}
BENCHMARK(BM_CheckOverlap_NoCollision)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_CheckOverlap_AllCollide(benchmark::State& state) {
  zel::Schedule s = FullSchedule(true);
  CountingUi ui;
  RunCheck(state, s, ui);
  state.counters["boxes_per_check"] =
      benchmark::Counter(ui.boxes, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_CheckOverlap_AllCollide)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// All reservation lines of a full system (what the main window's list shows).
void BM_PgmListLines_FullSystem(benchmark::State& state) {
  zel::Schedule s = FullSchedule(false);
  if (state.range(0) == 0)
    for (int p = 1; p <= 99; ++p) s.at(5, p).PgmComment = "Evening news and weather " + std::to_string(p);
  for (auto _ : state) benchmark::DoNotOptimize(zel::PgmListLines(s, 5));
  state.SetLabel(state.range(0) ? "Japanese comments" : "ASCII comments");
}
BENCHMARK(BM_PgmListLines_FullSystem)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
