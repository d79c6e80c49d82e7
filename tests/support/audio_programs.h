#pragma once
// Helpers for tests of the audio programs: small generated WAV files and reading them back.

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace zel::test {

namespace fs = std::filesystem;

struct WavData {
  int rate = 0;
  int channels = 0;
  int format = 0;                // libsndfile format (major | subtype)
  std::vector<double> samples;   // interleaved, full scale 1.0
  int64_t frames() const { return channels ? int64_t(samples.size()) / channels : 0; }
  double at(int64_t frame, int ch) const { return samples[size_t(frame * channels + ch)]; }
};

// Writes `frames` frames of gen(frame, channel) (full scale 1.0) as a WAV of `subtype`.
inline bool WriteWav(const fs::path& path, int rate, int channels, int subtype, int64_t frames,
                     const std::function<double(int64_t, int)>& gen) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | subtype;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return false;
  // Integer samples are rounded here so that the grid is exactly 1/2^(bits-1), as on reading.
  int bits = subtype == SF_FORMAT_PCM_U8 || subtype == SF_FORMAT_PCM_S8 ? 8
             : subtype == SF_FORMAT_PCM_16                             ? 16
             : subtype == SF_FORMAT_PCM_24                             ? 24
             : subtype == SF_FORMAT_PCM_32                             ? 32
                                                                       : 0;
  std::vector<double> block;
  std::vector<int> iblock;
  for (int64_t i = 0; i < frames;) {
    int64_t n = std::min<int64_t>(4096, frames - i);
    block.resize(size_t(n * channels));
    for (int64_t k = 0; k < n; ++k)
      for (int c = 0; c < channels; ++c) block[size_t(k * channels + c)] = gen(i + k, c);
    sf_count_t put;
    if (bits) {
      iblock.resize(block.size());
      double scale = std::ldexp(1.0, bits - 1);
      for (size_t k = 0; k < block.size(); ++k) {
        double v = std::clamp(std::nearbyint(block[k] * scale), -scale, scale - 1);
        iblock[k] = int(uint32_t(int64_t(v)) << (32 - bits));
      }
      put = sf_writef_int(f, iblock.data(), n);
    } else {
      put = sf_writef_double(f, block.data(), n);
    }
    if (put != n) {
      sf_close(f);
      return false;
    }
    i += n;
  }
  return sf_close(f) == 0;
}

inline std::function<double(int64_t, int)> Sine(double freq, int rate, double amp) {
  return [=](int64_t i, int) { return amp * std::sin(2 * M_PI * freq * double(i) / rate); };
}

inline bool ReadWav(const fs::path& path, WavData* out) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return false;
  out->rate = info.samplerate;
  out->channels = info.channels;
  out->format = info.format;
  out->samples.assign(size_t(info.frames * info.channels), 0.0);
  sf_count_t got = sf_readf_double(f, out->samples.data(), info.frames);
  sf_close(f);
  out->samples.resize(size_t(got * info.channels));
  return got == info.frames;
}

// Signal-to-noise ratio (dB) of a tone of `freq` in channel `ch`, from frames [from, to):
// the tone is fitted by least squares, everything else counts as noise.
inline double ToneSnrDb(const WavData& w, int ch, double freq, int64_t from, int64_t to) {
  double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
  for (int64_t i = from; i < to; ++i) {
    double ph = 2 * M_PI * freq * double(i) / w.rate;
    double s = std::sin(ph), c = std::cos(ph), x = w.at(i, ch);
    ss += s * s; cc += c * c; sc += s * c; xs += x * s; xc += x * c;
  }
  double det = ss * cc - sc * sc;
  double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
  double sig = 0, noise = 0;
  for (int64_t i = from; i < to; ++i) {
    double ph = 2 * M_PI * freq * double(i) / w.rate;
    double fit = a * std::sin(ph) + b * std::cos(ph);
    double e = w.at(i, ch) - fit;
    sig += fit * fit;
    noise += e * e;
  }
  return 10 * std::log10(sig / std::max(noise, 1e-300));
}

inline double PeakAbs(const WavData& w) {
  double p = 0;
  for (double s : w.samples) p = std::max(p, std::fabs(s));
  return p;
}

// Names of the entries of `dir`, hidden ones included.
inline std::vector<std::string> ListDir(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace zel::test
