// waveconv against sox on the same generated recording (48 kHz stereo 16-bit, a 997 Hz tone at
// -6 dB), reported as ratios:
//   WaveconvVsSox       `waveconv IN OUT s44 p3 a` / `sox --norm IN -b 16 OUT rate -v 44100`:
//                       wall time, CPU time, peak memory, and the tone's SNR after conversion (dB);
//   DeemphasisCost      wall and CPU time with "d" added / without;
//   LoudnessVsPeak      loudness normalisation (EBU R128, "r") / peak normalisation ("a"): wall
//                       time, CPU time and peak memory, converted to 44.1 kHz at p3 and without
//                       resampling (where the measuring shows most);
//   WaveconvMemory      peak memory on a 60-minute file / on a 10-minute file (flat: about 1),
//                       with peak and with loudness normalisation;
//   SondrixVsScript     sondrix's whole job (44.1 kHz at p3, normalisation, MP3 at 128 kbit/s,
//                       form MP3a: the wave is not kept) / what a user would script instead,
//                       `sox --norm IN -b 16 -t wav - rate -v 44100 | lame -b 128 - OUT.mp3`:
//                       wall time, CPU time, peak memory, measured by turns in one run; and
//                       lame alone on the converted file / the script, the floor of any job
//                       that encodes with the same options (lame uses one core);
//   SondrixMemory       sondrix's peak memory (its tools included) on 60 minutes / on 10.
// Every benchmark also gives the machine's load average (1 minute) before and after it: the
// ratios are side by side, so a busy machine slows both, but less evenly when it is very busy.
// The files are written into a temporary folder by the benchmark itself and removed at the end.
// Run: build/bin/waveconv_bench

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::string kWaveconv = std::string(ZEL_BIN_DIR) + "/waveconv";
const std::string kSondrix = std::string(ZEL_BIN_DIR) + "/sondrix";

double LoadAverage() {
  double l = -1;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &l) != 1) l = -1;
    std::fclose(f);
  }
  return l;
}

struct Run {
  double seconds = 0;
  double cpuSeconds = 0;  // user + system: steadier than wall time on a busy machine
  long maxRssKb = 0;
  bool ok = false;
};

std::string g_self;  // this program, for the measuring helper below

// Runs `args` as a grandchild and reports its wall time, peak memory and status as one line.
// A child made by fork or vfork starts with its parent's peak memory on record, so the
// benchmark, grown by its own buffers, would add that to every program it measures; a fresh
// small helper process in between keeps the figure the program's own.
int MeasureHelper(char** argv) {
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execvp(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  double cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  std::printf("%f %f %ld %d\n", secs, cpu, ru.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : 128);
  return 0;
}

Run Measure(std::vector<std::string> args) {
  args.insert(args.begin(), {g_self, "--measure"});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  Run r;
  if (pipe(fds) != 0) return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  pid_t pid;
  int rc = posix_spawn(&pid, g_self.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return r;
  }
  char buf[128] = {};
  ssize_t n = read(fds[0], buf, sizeof buf - 1);
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  int status = 1;
  if (n > 0 && std::sscanf(buf, "%lf %lf %ld %d", &r.seconds, &r.cpuSeconds, &r.maxRssKb, &status) == 4) r.ok = status == 0;
  return r;
}

class Files {
 public:
  ~Files() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  const fs::path& dir() {
    if (dir_.empty()) {
      std::string tmpl = (fs::temp_directory_path() / "waveconv-bench.XXXXXX").string();
      dir_ = ::mkdtemp(tmpl.data());
    }
    return dir_;
  }
  // A recording of `minutes`, written once.
  std::string Recording(int minutes) {
    fs::path p = dir() / ("rec" + std::to_string(minutes) + ".wav");
    if (fs::exists(p)) return p.string();
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
    std::vector<short> block(48000 * 2);
    const double w = 2 * M_PI * 997 / 48000;
    for (int64_t sec = 0; sec < int64_t(minutes) * 60; ++sec) {
      for (int i = 0; i < 48000; ++i) {
        double s = 16384 * std::sin(w * double(sec * 48000 + i));
        block[size_t(2 * i)] = block[size_t(2 * i + 1)] = short(std::lrint(s));
      }
      sf_writef_short(f, block.data(), 48000);
    }
    sf_close(f);
    return p.string();
  }

 private:
  fs::path dir_;
};

Files g_files;

// SNR (dB) of the 997 Hz tone in the left channel over ten seconds from the middle of the file.
double ToneSnr(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return 0;
  const int64_t n = int64_t(info.samplerate) * 10;
  sf_seek(f, info.frames / 2, SEEK_SET);
  std::vector<double> buf(size_t(n * info.channels));
  sf_readf_double(f, buf.data(), n);
  sf_close(f);
  double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
  const double w = 2 * M_PI * 997 / info.samplerate;
  for (int64_t i = 0; i < n; ++i) {
    double s = std::sin(w * double(i)), c = std::cos(w * double(i)), x = buf[size_t(i * info.channels)];
    ss += s * s; cc += c * c; sc += s * c; xs += x * s; xc += x * c;
  }
  double det = ss * cc - sc * sc, a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
  double sig = 0, noise = 0;
  for (int64_t i = 0; i < n; ++i) {
    double fit = a * std::sin(w * double(i)) + b * std::cos(w * double(i));
    double e = buf[size_t(i * info.channels)] - fit;
    sig += fit * fit;
    noise += e * e;
  }
  return 10 * std::log10(sig / noise);
}

void WaveconvVsSox(benchmark::State& state) {
  const std::string in = g_files.Recording(10);
  state.counters["load_before"] = LoadAverage();
  const std::string outW = (g_files.dir() / "w.wav").string(), outS = (g_files.dir() / "s.wav").string();
  Run w, s;
  for (auto _ : state) {
    w = Measure({kWaveconv, in, outW, "s44", "p3", "a"});
    s = Measure({"sox", "--norm", in, "-b", "16", outS, "rate", "-v", "44100"});
    if (!w.ok || !s.ok) state.SkipWithError("a program failed");
    state.SetIterationTime(w.seconds);
  }
  state.counters["waveconv_s"] = w.seconds;
  state.counters["sox_s"] = s.seconds;
  state.counters["time_ratio"] = w.seconds / s.seconds;
  state.counters["cpu_ratio"] = w.cpuSeconds / s.cpuSeconds;
  state.counters["waveconv_MB"] = w.maxRssKb / 1024.0;
  state.counters["sox_MB"] = s.maxRssKb / 1024.0;
  state.counters["mem_ratio"] = double(w.maxRssKb) / double(s.maxRssKb);
  double snrW = ToneSnr(outW), snrS = ToneSnr(outS);
  state.counters["waveconv_snr_dB"] = snrW;
  state.counters["sox_snr_dB"] = snrS;
  state.counters["snr_diff_dB"] = snrW - snrS;
  state.counters["load_after"] = LoadAverage();
}
BENCHMARK(WaveconvVsSox)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

void DeemphasisCost(benchmark::State& state) {
  const std::string in = g_files.Recording(10);
  const std::string out = (g_files.dir() / "d.wav").string();
  Run plain, d;
  for (auto _ : state) {
    plain = Measure({kWaveconv, in, out, "s44", "p3", "a"});
    d = Measure({kWaveconv, in, out, "s44", "p3", "d", "a"});
    state.SetIterationTime(d.seconds);
  }
  state.counters["without_d_s"] = plain.seconds;
  state.counters["with_d_s"] = d.seconds;
  state.counters["d_cost_ratio"] = d.seconds / plain.seconds;
  state.counters["d_cpu_ratio"] = d.cpuSeconds / plain.cpuSeconds;
}
BENCHMARK(DeemphasisCost)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

void LoudnessVsPeak(benchmark::State& state) {
  const std::string in = g_files.Recording(10);
  const std::string out = (g_files.dir() / "l.wav").string();
  state.counters["load_before"] = LoadAverage();
  Run peak, loud, peakPlain, loudPlain;
  for (auto _ : state) {
    peak = Measure({kWaveconv, in, out, "s44", "p3", "a"});
    loud = Measure({kWaveconv, in, out, "s44", "p3", "r"});
    peakPlain = Measure({kWaveconv, in, out, "a"});
    loudPlain = Measure({kWaveconv, in, out, "r"});
    if (!peak.ok || !loud.ok || !peakPlain.ok || !loudPlain.ok) state.SkipWithError("waveconv failed");
    state.SetIterationTime(loud.seconds);
  }
  state.counters["peak_s44_s"] = peak.seconds;
  state.counters["r128_s44_s"] = loud.seconds;
  state.counters["s44_time_ratio"] = loud.seconds / peak.seconds;
  state.counters["s44_cpu_ratio"] = loud.cpuSeconds / peak.cpuSeconds;
  state.counters["peak_plain_s"] = peakPlain.seconds;
  state.counters["r128_plain_s"] = loudPlain.seconds;
  state.counters["plain_time_ratio"] = loudPlain.seconds / peakPlain.seconds;
  state.counters["plain_cpu_ratio"] = loudPlain.cpuSeconds / peakPlain.cpuSeconds;
  state.counters["mem_ratio"] = double(loud.maxRssKb) / double(peak.maxRssKb);
  state.counters["load_after"] = LoadAverage();
}
BENCHMARK(LoudnessVsPeak)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

void WaveconvMemory(benchmark::State& state) {
  const std::string in10 = g_files.Recording(10), in60 = g_files.Recording(60);
  const std::string out = (g_files.dir() / "m.wav").string();
  Run r10, r60, l10, l60;
  for (auto _ : state) {
    r10 = Measure({kWaveconv, in10, out, "s44", "p3", "d", "a"});
    r60 = Measure({kWaveconv, in60, out, "s44", "p3", "d", "a"});
    l10 = Measure({kWaveconv, in10, out, "s44", "p3", "d", "r"});
    l60 = Measure({kWaveconv, in60, out, "s44", "p3", "d", "r"});
    state.SetIterationTime(r60.seconds);
  }
  state.counters["10min_MB"] = r10.maxRssKb / 1024.0;
  state.counters["60min_MB"] = r60.maxRssKb / 1024.0;
  state.counters["mem_60_over_10"] = double(r60.maxRssKb) / double(r10.maxRssKb);
  state.counters["60min_s"] = r60.seconds;
  // The same with loudness normalisation in place of the peak.
  state.counters["r128_60min_MB"] = l60.maxRssKb / 1024.0;
  state.counters["r128_mem_60_over_10"] = double(l60.maxRssKb) / double(l10.maxRssKb);
}
BENCHMARK(WaveconvMemory)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// sondrix's command line for an MP3a job on `wave` in `dir`, the MP3 into `dir`/mp3.
std::string SondrixLine(const fs::path& dir, const std::string& wave) {
  return "/fs443/#fs44/emph0/#emph/gain1/#gain/wave" + wave + "/#wave/path" + dir.string() +
         "/#path/formMP3a/#form/opti-b 128/#opti/comp" + (dir / "mp3").string() + "/#comp";
}

// Runs sondrix's job on a fresh copy of `recording` (the form deletes the wave).
Run RunSondrix(const std::string& recording) {
  const fs::path dir = g_files.dir() / "job";
  fs::create_directories(dir / "mp3");
  fs::copy_file(recording, dir / "JOB.WAV", fs::copy_options::overwrite_existing);
  Run r = Measure({kSondrix, SondrixLine(dir, "JOB.WAV")});
  r.ok = r.ok && fs::exists(dir / "mp3" / "JOB.MP3") && !fs::exists(dir / "JOB.WAV");
  return r;
}

void SondrixVsScript(benchmark::State& state) {
  const std::string in = g_files.Recording(10);
  const std::string mp3 = (g_files.dir() / "script.mp3").string();
  // The user's own script is a shell pipeline; the shell's part in it is nothing.
  const std::string script =
      "sox --norm '" + in + "' -b 16 -t wav - rate -v 44100 | lame --quiet -b 128 - '" + mp3 + "'";
  const std::string converted = (g_files.dir() / "converted.wav").string();
  if (!Measure({kWaveconv, in, converted, "s44", "p3", "a"}).ok) state.SkipWithError("waveconv failed");
  state.counters["load_before"] = LoadAverage();
  Run j, s, l;
  for (auto _ : state) {
    j = RunSondrix(in);
    s = Measure({"/bin/sh", "-c", script});
    l = Measure({"lame", "--quiet", "-b", "128", converted, mp3});
    if (!j.ok || !s.ok) state.SkipWithError("a program failed");
    state.SetIterationTime(j.seconds);
  }
  state.counters["sondrix_s"] = j.seconds;
  state.counters["script_s"] = s.seconds;
  state.counters["time_ratio"] = j.seconds / s.seconds;
  state.counters["cpu_ratio"] = j.cpuSeconds / s.cpuSeconds;
  state.counters["lame_alone_ratio"] = l.seconds / s.seconds;
  state.counters["sondrix_MB"] = j.maxRssKb / 1024.0;
  state.counters["script_MB"] = s.maxRssKb / 1024.0;
  state.counters["load_after"] = LoadAverage();
}
BENCHMARK(SondrixVsScript)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

void SondrixMemory(benchmark::State& state) {
  const std::string in10 = g_files.Recording(10), in60 = g_files.Recording(60);
  state.counters["load_before"] = LoadAverage();
  Run r10, r60;
  for (auto _ : state) {
    r10 = RunSondrix(in10);
    r60 = RunSondrix(in60);
    if (!r10.ok || !r60.ok) state.SkipWithError("sondrix failed");
    state.SetIterationTime(r60.seconds);
  }
  state.counters["10min_MB"] = r10.maxRssKb / 1024.0;
  state.counters["60min_MB"] = r60.maxRssKb / 1024.0;
  state.counters["mem_60_over_10"] = double(r60.maxRssKb) / double(r10.maxRssKb);
  state.counters["60min_s"] = r60.seconds;
  state.counters["load_after"] = LoadAverage();
}
BENCHMARK(SondrixMemory)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--measure") return MeasureHelper(argv + 2);
  g_self = fs::read_symlink("/proc/self/exe").string();
  setenv("QT_QPA_PLATFORM", "offscreen", 0);  // sondrix's window needs no display here
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
