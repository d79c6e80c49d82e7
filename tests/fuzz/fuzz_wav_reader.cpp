// waveconv on any file. Two runs per input: without options, then with the options the input's
// length picks (44.1 kHz and its quality, de-emphasis, normalisation).
// What must hold: a failed run leaves no output and no temporary file. A run without options
// writes back what it read: same channels, rate, sample format and frames, and the same samples
// (exactly up to 24 bits and for 32-bit floats; 32-bit integer and 64-bit float samples pass
// through 32-bit floats by design, so they are compared to that precision). A run with options
// writes the channels and the number of frames at the rate that the ratio gives.
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tools/wave_convert.h"

namespace {

namespace fs = std::filesystem;
using zel::fuzz::Check;

struct Sound {
  SF_INFO info{};
  std::vector<double> samples;
  int64_t frames = 0;  // frames that really read
};

// Reads a whole file as doubles (integer samples scaled to full scale 1.0); false when it does
// not open.
bool Read(const fs::path& p, Sound& s) {
  SNDFILE* f = sf_open(p.c_str(), SFM_READ, &s.info);
  if (!f) return false;
  std::vector<double> buf(4096 * static_cast<size_t>(s.info.channels));
  for (;;) {
    sf_count_t got = sf_readf_double(f, buf.data(), 4096);
    if (got <= 0) break;
    s.frames += got;
    s.samples.insert(s.samples.end(), buf.begin(), buf.begin() + got * s.info.channels);
  }
  sf_close(f);
  return true;
}

bool OnlyInput(const fs::path& dir) {
  const auto files = zel::fuzz::Snapshot(dir);
  return files.size() == 1 && files.count("in.wav");
}

bool Same(double a, double b, int subtype) {
  if (std::isnan(a)) return std::isnan(b);
  if (subtype == SF_FORMAT_PCM_32 || subtype == SF_FORMAT_DOUBLE) {
    const double f = static_cast<double>(static_cast<float>(a));
    return b == f || std::fabs(b - a) <= std::fabs(a) * 0x1.0p-23 + 0x1.0p-30;
  }
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path& dir = zel::fuzz::Scratch();
  const fs::path in = dir / "in.wav", out = dir / "out.wav";
  zel::fuzz::WriteBytes(in, std::string_view(reinterpret_cast<const char*>(data), size));

  std::string error;
  zel::wave::ConvertOptions plain;
  Sound src;
  if (!zel::wave::ConvertWave(in.string(), out.string(), plain, &error)) {
    Check(OnlyInput(dir), "a failed run left a file");
    return 0;
  }
  Check(Read(in, src), "converted a file that does not open");
  Sound copy;
  Check(Read(out, copy), "the output does not open");
  const int subtype = src.info.format & SF_FORMAT_SUBMASK;
  Check(copy.info.channels == src.info.channels && copy.info.samplerate == src.info.samplerate,
        "channels or rate changed");
  Check(copy.info.format == src.info.format, "sample format changed");
  Check(copy.frames == src.frames, "frames changed");
  for (size_t i = 0; i < src.samples.size(); ++i)
    Check(Same(src.samples[i], copy.samples[i], subtype), "a sample changed");
  fs::remove(out);

  zel::wave::ConvertOptions opt;
  opt.to44k = size & 1;
  opt.quality = static_cast<int>((size >> 1) & 3);
  opt.deemphasis = size & 8;
  opt.normalise = size & 16;
  const bool resample = opt.to44k && src.info.samplerate != 44100;
  const int64_t want = resample ? zel::wave::ResampledLength(src.frames, src.info.samplerate, 44100) : src.frames;
  // A very low rate would make millions of frames from a few bytes: right, but no use here.
  if (want > (int64_t{1} << 16)) return 0;
  if (!zel::wave::ConvertWave(in.string(), out.string(), opt, &error)) {
    Check(OnlyInput(dir), "a failed run left a file");
    return 0;
  }
  Sound conv;
  Check(Read(out, conv), "the converted output does not open");
  Check(conv.info.channels == src.info.channels, "channels changed");
  Check(conv.info.samplerate == (resample ? 44100 : src.info.samplerate), "wrong rate");
  Check(conv.frames == want, "wrong number of frames");
  return 0;
}
