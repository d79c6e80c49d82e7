// crash_campaign: the program's real saves, killed or cut off at random points, and the folder
// checked after start-up recovery each time.
//
//   crash_campaign kill N [--seed S] [--first I] [--dir PARENT]
//       N runs of the driver, each killed with SIGKILL after a random delay.
//   crash_campaign powercut [--seed S] [--steps N] [--writer real|nofsync|nodirsync] [--prove]
//       one driver run under the recording shim, then every power cut of its trace (see
//       powercut_model.h). --prove runs the real writer (must pass) and both faulty writers
//       (must be caught).
//   crash_campaign drive DIR SHADOW LOG SEED STEPS WRITER   (the driver alone)
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "core/file_io.h"
#include "core/file_set.h"
#include "core/file_health.h"
#include "crash/crash_world.h"
#include "crash/powercut_model.h"
#include "support/temp_dir.h"

using namespace zel::crash;
namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Arg(int argc, char** argv, const char* name, const std::string& def) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  return def;
}
bool Flag(int argc, char** argv, const char* name) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return true;
  return false;
}

// Seeds of the runs: one campaign seed gives them all.
uint64_t RunSeed(uint64_t seed, long i) { return seed * 1000003ull + static_cast<uint64_t>(i); }

int Kill(long n, uint64_t seed, long first, const fs::path& parent) {
  zel::test::TempDir tmp(parent);
  const fs::path dir = tmp.Sub("data"), shadow = tmp.Sub("shadow"), log = tmp / "intent.log";
  const auto t0 = std::chrono::steady_clock::now();
  long inside = 0, rolled = 0, temps = 0;
  // Run `first` is made with the same content as in a campaign that began at 0, on a fresh folder.
  for (long i = first; i < first + n; ++i) {
    const Hashes before = FolderHashes(dir);
    fs::remove(log);
    std::mt19937_64 rng(RunSeed(seed, i) ^ 0x5eed);
    // Mostly short runs (kills early in a save, the first save included), some longer.
    const long delayUs = rng() % 4 == 0 ? static_cast<long>(rng() % 60000) : static_cast<long>(rng() % 8000);
    const pid_t pid = ::fork();
    if (pid < 0) {
      std::perror("fork");
      return 2;
    }
    if (pid == 0) {
      Drive(dir, shadow, log, RunSeed(seed, i), -1, Writer::Real);
      _exit(0);
    }
    timespec ts{delayUs / 1000000, (delayUs % 1000000) * 1000};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const zel::SetRecovery rec = zel::RecoverFileSets(dir);
    rolled += rec.rolledForward;
    temps += rec.tempsRemoved;
    const CheckResult r = Check(dir, before, Slurp(log));
    inside += r.pending;
    if (!r.failures.empty() || !rec.ok) {
      std::printf("crash-campaign: FAILED at kill %ld (seed %llu, killed after %ld us, %s)\n", i,
                  static_cast<unsigned long long>(seed), delayUs,
                  r.pending ? ("inside " + r.pendingWhat).c_str() : "between saves");
      if (!rec.ok) std::printf("  start-up recovery could not finish the journalled save\n");
      for (const std::string& f : r.failures) std::printf("  %s\n", f.c_str());
      std::printf("  again: crash_campaign kill 1 --seed %llu --first %ld (same content; the kill lands near the same point)\n",
                  static_cast<unsigned long long>(seed), i);
      const fs::path keep = fs::temp_directory_path() / ("crash-campaign-failed-" + std::to_string(::getpid()));
      std::error_code ec;
      fs::copy(tmp.path(), keep, fs::copy_options::recursive, ec);
      std::printf("  copy of the folder and its intent log: %s\n", keep.c_str());
      return 1;
    }
    // The originals kept of damaged files, checked, go as a user would clear them away (else the
    // folder grows by one a round).
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().find(zel::kKeptInfix) != std::string::npos) fs::remove(e.path());
    if (n >= 1000 && (i - first + 1) % 1000 == 0)
      std::fprintf(stderr, "crash-campaign: %ld of %ld kills checked\n", i - first + 1, n);
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("crash-campaign: %ld kills, 0 failures (seed %llu); %ld inside a save, %ld journalled saves rolled forward, "
              "%ld temporaries removed at start-up; %.1f s\n",
              n, static_cast<unsigned long long>(seed), inside, rolled, temps, s);
  return 0;
}

// The folder's files, as the traced run starts from them.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out[e.path().filename().string()] = Slurp(e.path());
  return out;
}

PowerCutReport PowerCut(uint64_t seed, long steps, const std::string& writer, bool quiet) {
  zel::test::TempDir tmp(fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path());
  const fs::path dir = tmp.Sub("data"), shadow = tmp.Sub("shadow"), scratch = tmp.Sub("scratch");
  // A folder with every kind of file in it first, untraced.
  Drive(dir, shadow, tmp / "warm.log", RunSeed(seed, 0), 16, Writer::Real);
  // As the traced program's start-up would: no temporary of those saves is left.
  zel::RecoverFileSets(dir);
  const auto initial = Snapshot(dir);
  const fs::path trace = tmp / "trace", marks = tmp / "intent.log";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("LD_PRELOAD", ZEL_POWERCUT_SHIM, 1);
    ::setenv("ZEL_TRACE_DIR", dir.c_str(), 1);
    ::setenv("ZEL_TRACE_FILE", trace.c_str(), 1);
    ::setenv("ZEL_TRACE_MARKS", marks.c_str(), 1);
    const std::string seedText = std::to_string(RunSeed(seed, 1)), stepsText = std::to_string(steps);
    ::execl("/proc/self/exe", "crash_campaign", "drive", dir.c_str(), shadow.c_str(), marks.c_str(),
            seedText.c_str(), stepsText.c_str(), writer.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  PowerCutReport rep;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    rep.failing = 1;
    rep.first.push_back("the traced driver did not finish");
    return rep;
  }
  rep = RunPowerCutModel(initial, Slurp(trace), scratch);
  if (!quiet) {
    std::printf("power-cut model, writer %s, seed %llu, %ld saves: %ld cut points, %ld folders checked, %ld refused\n",
                writer.c_str(), static_cast<unsigned long long>(seed), steps, rep.cuts, rep.states, rep.failing);
    for (const std::string& f : rep.first) std::printf("  %s\n", f.c_str());
  }
  return rep;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const uint64_t seed = std::strtoull(Arg(argc, argv, "--seed", "1").c_str(), nullptr, 10);
  if (mode == "drive" && argc == 8) {
    Writer w;
    if (!ParseWriter(argv[7], w)) return 2;
    Drive(argv[2], argv[3], argv[4], std::strtoull(argv[5], nullptr, 10), std::atol(argv[6]), w);
    return 0;
  }
  if (mode == "kill" && argc > 2) {
    const long n = std::atol(argv[2]);
    return Kill(n, seed, std::atol(Arg(argc, argv, "--first", "0").c_str()),
                Arg(argc, argv, "--dir", fs::exists("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string()));
  }
  if (mode == "powercut") {
    const long steps = std::atol(Arg(argc, argv, "--steps", "14").c_str());
    if (Flag(argc, argv, "--prove")) {
      // The real writers pass; each faulty one is caught.
      bool ok = PowerCut(seed, steps, "real", false).failing == 0;
      for (const char* faulty : {"nofsync", "nodirsync"}) {
        const PowerCutReport r = PowerCut(seed, steps, faulty, false);
        if (r.failing == 0) std::printf("power-cut model: the %s writer was NOT caught\n", faulty);
        ok = ok && r.failing > 0;
      }
      std::printf("power-cut model: %s (seed %llu)\n", ok ? "ok" : "FAILED", static_cast<unsigned long long>(seed));
      return ok ? 0 : 1;
    }
    Writer w;
    const std::string writer = Arg(argc, argv, "--writer", "real");
    if (!ParseWriter(writer, w)) return 2;
    return PowerCut(seed, steps, writer, false).failing == 0 ? 0 : 1;
  }
  std::fprintf(stderr,
               "usage: crash_campaign kill N [--seed S] [--first I] [--dir PARENT]\n"
               "       crash_campaign powercut [--seed S] [--steps N] [--writer real|nofsync|nodirsync] [--prove]\n");
  return 2;
}
