// waveconv IN OUT [s44] [p0|p1|p2|p3] [d] [a]
// Resamples a WAV recording to 44.1 kHz (s44, quality p0 quick .. p3 very high), applies the
// 50/15 us de-emphasis (d) and normalises the peak to full scale (a). OUT keeps IN's sample
// format and appears only when complete. Exit status 0 on success, 1 on failure, 2 on bad usage.

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/wave_convert.h"

namespace {

std::atomic<bool> g_stop{false};

void OnSignal(int) { g_stop = true; }

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::printf("usage: waveconv IN OUT [s44] [p0|p1|p2|p3] [d] [a]\n"
                "  s44     resample to 44100 Hz (p0 quick .. p3 very high quality, default p2)\n"
                "  d       50/15 us de-emphasis\n"
                "  a       normalise the peak to full scale\n"
                "See waveconv(1).\n");
    return 0;
  }
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::printf("waveconv (Zellomat) %s\n", ZEL_VERSION);
    return 0;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: waveconv IN OUT [s44] [p0|p1|p2|p3] [d] [a]\n");
    return 2;
  }
  zel::wave::ConvertOptions opt;
  std::string error;
  if (!zel::wave::ParseConvertArgs(std::vector<std::string>(argv + 3, argv + argc), &opt, &error)) {
    std::fprintf(stderr, "waveconv: %s\n", error.c_str());
    return 2;
  }
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &sa, nullptr);

  if (!zel::wave::ConvertWave(argv[1], argv[2], opt, &error, &g_stop)) {
    std::fprintf(stderr, "waveconv: %s; %s was not written\n", error.c_str(), argv[2]);
    return 1;
  }
  return 0;
}
