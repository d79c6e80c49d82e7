// The level meter's cost: CPU time of the measuring (peak, RMS, EBU R128 momentary, short-term,
// integrated, range and true peak) per second of 48 kHz stereo 16-bit sound, fed as the capture
// engine's writer thread feeds it (pieces of 20 ms). The goal is at most 0.3 % of one core.
//
//   level_meter_bench      (the figure is the counter core_percent)
#include <benchmark/benchmark.h>
#include <time.h>

#include <cmath>
#include <string>

#include "recording/level_meter.h"

namespace {

double ThreadCpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Ten seconds of programme-like sound: two tones and a slow swell, different per channel; or
// (`steady`) the same tones at a constant level, the dearest case for the true peak, which then
// skips no piece.
std::string Sound(unsigned rate, bool steady = false) {
  std::string out;
  const unsigned frames = rate * 10;
  for (unsigned n = 0; n < frames; ++n)
    for (int c = 0; c < 2; ++c) {
      const double t = double(n) / rate;
      const double v = (steady ? 0.5 : 0.3 + 0.2 * std::sin(2 * M_PI * 0.3 * t)) *
                       (std::sin(2 * M_PI * (440 + 110 * c) * t) + 0.3 * std::sin(2 * M_PI * 3100 * t));
      const long s = std::lround(v * 32767 * 0.7);
      out += char(s & 0xFF);
      out += char((s >> 8) & 0xFF);
    }
  return out;
}

void BM_LevelMeter48kStereo(benchmark::State& state) {
  const std::string pcm = Sound(48000, state.range(0) == 1);
  const size_t piece = 960 * 4;
  double cpu = 0, sound = 0;
  for (auto _ : state) {
    zel::LevelMeter m({48000, 2, 16});
    const double t0 = ThreadCpu();
    for (size_t at = 0; at < pcm.size(); at += piece) {
      m.Add(pcm.data() + at, std::min(piece, pcm.size() - at));
      benchmark::DoNotOptimize(m.TakeSeconds());
    }
    benchmark::DoNotOptimize(m.Summary());
    cpu += ThreadCpu() - t0;
    sound += 10;
  }
  state.counters["core_percent"] = 100.0 * cpu / sound;
}
// 0: programme-like, 1: steady.
BENCHMARK(BM_LevelMeter48kStereo)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
