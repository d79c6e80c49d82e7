// The capture engine under load: hours of 48 kHz stereo 16-bit sound from the ALSA file plugin
// (a FIFO fed with a counting pattern), paced at a multiple of real time, with a disk hog on the
// same file system and a busy main thread. The WAV is then checked frame by frame.
//
//   capture_bench [--minutes N] [--speed X] [--dir D]     (defaults: 180 minutes at 20x, .)
//   capture_bench --realtime [--minutes N]                 (10 minutes from ALSA device "pulse",
//                                                           e.g. PulseAudio's null sink monitor)
// Reports xruns, overflows, peak ring fill, dropped frames and CPU seconds per second of sound.
#include <fcntl.h>
#include <pthread.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "recording/capture.h"

namespace fs = std::filesystem;
using namespace zel;

namespace {

double ThreadCpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

double ProcessCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  double minutes = 180, speed = 20;
  bool realtime = false;
  fs::path dir = fs::current_path();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--minutes" && i + 1 < argc) minutes = std::atof(argv[++i]);
    else if (a == "--speed" && i + 1 < argc) speed = std::atof(argv[++i]);
    else if (a == "--dir" && i + 1 < argc) dir = argv[++i];
    else if (a == "--realtime") realtime = true;
    else {
      std::fprintf(stderr, "usage: capture_bench [--minutes N] [--speed X] [--dir D] [--realtime]\n");
      return 2;
    }
  }
  if (realtime && argc <= 2) minutes = 10;
  std::signal(SIGPIPE, SIG_IGN);
  const fs::path work = dir / ("capture-bench-" + std::to_string(::getpid()));
  fs::create_directories(work / "alsa");
  const fs::path fifo = work / "in.fifo";
  const CaptureFormat f{48000, 2, 16};
  const uint64_t frames = static_cast<uint64_t>(minutes * 60 * f.rate);

  std::string device = "pulse";
  std::atomic<bool> done{false};
  std::thread feeder;
  std::atomic<double> feederCpu{0};
  if (!realtime) {
    ::mkfifo(fifo.c_str(), 0600);
    std::ofstream(work / "alsa" / "asoundrc")
        << "pcm.benchin { type file slave.pcm \"null\" file \"/dev/null\" infile \"" << fifo.string()
        << "\" format \"raw\" }\n";
    ::setenv("XDG_CONFIG_HOME", work.c_str(), 1);
    device = "benchin";
    // The counting pattern: sample n (both channels counted) holds n & 0xFFFF.
    feeder = std::thread([&] {
      // Waits for the reader (ALSA) without blocking for ever, then writes blocking.
      int fd = -1;
      while (!done && (fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) < 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (fd >= 0) {
        ::fcntl(fd, F_SETFL, 0);
        // ALSA's file plugin takes a short read as it comes (the rest of the period is the null
        // device's): a deep pipe keeps every read whole.
        ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
      }
      std::vector<uint16_t> buf(48000 * 2);
      uint64_t n = 0;
      while (!done && fd >= 0) {
        for (auto& s : buf) s = static_cast<uint16_t>(n++);
        const char* p = reinterpret_cast<const char*>(buf.data());
        size_t left = buf.size() * 2;
        while (left > 0 && !done) {
          const ssize_t w = ::write(fd, p, left);
          if (w <= 0) break;
          p += w;
          left -= static_cast<size_t>(w);
        }
        if (left) break;
      }
      if (fd >= 0) ::close(fd);
      feederCpu = ThreadCpu();
    });
  }

  auto pcm = MakeAlsaPcm();
  PcmStatus st = pcm->Open(device);
  if (st.ok()) st = pcm->SetFormat(f);
  if (!st.ok()) {
    std::fprintf(stderr, "capture_bench: %s\n", PcmFaultText(st, device).c_str());
    done = true;
    pcm->Close();
    if (feeder.joinable()) feeder.join();
    fs::remove_all(work);
    return 1;
  }
  CaptureOptions o;
  o.device = device;
  o.speed = realtime ? 1.0 : speed;
  Capture cap(*pcm, f, o);

  // The disk hog: 64 MiB files written and flushed on the same file system, over and over.
  std::atomic<double> hogCpu{0};
  std::atomic<uint64_t> hogBytes{0};
  std::thread hog([&] {
    std::vector<char> block(1 << 20, 'x');
    while (!done) {
      const fs::path p = work / "hog.bin";
      const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      for (int i = 0; i < 64 && !done; ++i)
        if (::write(fd, block.data(), block.size()) > 0) hogBytes += block.size();
      ::fsync(fd);
      ::close(fd);
      ::unlink(p.c_str());
    }
    hogCpu = ThreadCpu();
  });

  const double cpu0 = ProcessCpu();
  const auto t0 = std::chrono::steady_clock::now();
  std::string err;
  const fs::path wav = work / "bench.wav";
  if (!cap.Start(wav.string(), err)) {
    std::fprintf(stderr, "capture_bench: %s\n", err.c_str());
    return 1;
  }
  // The busy main thread: computes while the capture runs, looking up now and then.
  const double gui0 = ThreadCpu();
  volatile double sink = 0;
  uint64_t lastShown = 0;
  while (cap.Stats().frames < frames && !cap.Ended()) {
    for (int i = 0; i < 200000; ++i) sink = sink + i * 0.5;
    const uint64_t fr = cap.Stats().frames;
    if (fr - lastShown >= f.rate * 600ull) {
      lastShown = fr;
      std::fprintf(stderr, "  %.0f min recorded\n", fr / double(f.rate) / 60);
    }
  }
  const double guiCpu = ThreadCpu() - gui0;
  cap.Stop();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  done = true;
  const double cpuEnd = ProcessCpu();
  pcm->Close();  // the feeder's next write fails and it ends
  hog.join();
  if (feeder.joinable()) feeder.join();
  const double cpu = cpuEnd - cpu0 - guiCpu - hogCpu - feederCpu;
  const CaptureStats s = cap.Stats();

  // Frame by frame: the samples must count on without a gap.
  uint64_t bad = 0, checked = 0;
  int64_t readFrames = -1;
  if (!realtime) {
    SF_INFO info{};
    SNDFILE* sf = sf_open(wav.c_str(), SFM_READ, &info);
    if (sf) {
      readFrames = info.frames;
      std::vector<short> buf(48000 * 2);
      uint16_t expect = 0;
      for (sf_count_t n; (n = sf_readf_short(sf, buf.data(), 48000)) > 0;) {
        for (sf_count_t i = 0; i < n * 2; ++i, ++expect)
          if (static_cast<uint16_t>(buf[i]) != expect) {
            ++bad;
            expect = static_cast<uint16_t>(buf[i]);
          }
        checked += n;
      }
      sf_close(sf);
    }
  }
  const double sound = s.frames / double(f.rate);
  std::printf("capture_bench: %s, %.1f min of sound (%llu frames) in %.1f s wall (%.1fx)\n",
              realtime ? "real time" : "file plugin", sound / 60, (unsigned long long)s.frames, wall,
              sound / wall);
  std::printf("  xruns %llu (%llu frames), ring overflows %llu frames, ring peak %.1f%% of %.1f MB\n",
              (unsigned long long)s.xruns, (unsigned long long)s.xrunFrames,
              (unsigned long long)s.overflowFrames, 100.0 * s.peakRingBytes / s.ringBytes,
              s.ringBytes / 1e6);
  if (!realtime)
    std::printf("  WAV: %lld frames read, %llu checked, %llu gaps in the count\n",
                (long long)readFrames, (unsigned long long)checked, (unsigned long long)bad);
  std::printf("  engine CPU %.2f s = %.4f s per second of sound (%.2f%% of one core in real time)\n",
              cpu, cpu / sound, 100.0 * cpu / sound);
  std::printf("  disk hog wrote %.1f GB meanwhile%s%s\n", hogBytes / 1e9, s.endedEarly ? "; ENDED: " : "",
              s.error.c_str());
  fs::remove_all(work);
  const bool ok = !s.endedEarly && s.overflowFrames == 0 && s.xrunFrames == 0 && bad == 0 &&
                  (realtime || readFrames == static_cast<int64_t>(s.frames));
  return ok ? 0 : 1;
}
