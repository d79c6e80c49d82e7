// waveconv IN OUT [s44] [p0|p1|p2|p3] [d] [a|r[LUFS]] [t]
// Resamples a WAV recording to 44.1 kHz (s44, quality p0 quick .. p3 very high), applies the
// 50/15 us de-emphasis (d) and normalises the peak to full scale (a) or the loudness by EBU R128
// to LUFS (r: -16, r-23: -23), the true peak kept at -1 dBTP. OUT keeps IN's sample
// format and appears only when complete. OUT "-" writes the WAV to standard output instead;
// "t" writes OUT and the same WAV to standard output, for an encoder reading a pipe.
// Exit status 0 on success, 1 on failure, 2 on bad usage.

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
    std::printf("usage: waveconv IN OUT [s44] [p0|p1|p2|p3] [d] [a|r[LUFS]] [t]\n"
                "  OUT -   write the WAV to standard output\n"
                "  s44     resample to 44100 Hz (p0 quick .. p3 very high quality, default p2)\n"
                "  d       50/15 us de-emphasis\n"
                "  a       normalise the peak to full scale\n"
                "  r       normalise the loudness to -16 LUFS (EBU R128), true peak at most -1 dBTP\n"
                "  rLUFS   the same to another target, -40 .. -5 (r-23: -23 LUFS)\n"
                "  t       write OUT and the same WAV to standard output\n"
                "See waveconv(1).\n");
    return 0;
  }
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::printf("waveconv (Zellomat) %s\n", ZEL_VERSION);
    return 0;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: waveconv IN OUT [s44] [p0|p1|p2|p3] [d] [a|r[LUFS]] [t]\n");
    return 2;
  }
  zel::wave::ConvertOptions opt;
  std::string error;
  if (!zel::wave::ParseConvertArgs(std::vector<std::string>(argv + 3, argv + argc), &opt, &error)) {
    std::fprintf(stderr, "waveconv: %s\n", error.c_str());
    return 2;
  }
  std::string out = argv[2];
  if (out == "-") {
    out.clear();
    opt.streamFd = 1;
  }
  // An encoder that ends early is a write error here, not a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &sa, nullptr);

  // Status 4: the reader of the stream stopped before the end (the file, if any, is complete).
  bool streamBroken = false;
  const bool ok = zel::wave::ConvertWave(argv[1], out, opt, &error, &g_stop, &streamBroken);
  if (streamBroken) std::fprintf(stderr, "waveconv: the reader of standard output stopped reading\n");
  if (!ok) {
    std::fprintf(stderr, "waveconv: %s; %s was not written\n", error.c_str(), argv[2]);
    return streamBroken ? 4 : 1;
  }
  return streamBroken ? 4 : 0;
}
