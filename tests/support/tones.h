#pragma once
// Generated sound for the level tests: pieces of sine tone, square wave or silence, as the raw
// interleaved samples a recording holds (16 bit signed little-endian or 8 bit unsigned).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace zel::test {

struct TonePiece {
  double seconds = 1;
  double dbfs = -20;  // peak level; kSilence for none
  enum Shape { Sine, Square } shape = Sine;
  double hz = 1000;
};
inline constexpr double kSilence = -1000;

inline std::string TonePcm(const std::vector<TonePiece>& pieces, unsigned rate, unsigned channels,
                           unsigned bits = 16) {
  std::string out;
  uint64_t n = 0;
  for (const TonePiece& p : pieces) {
    const uint64_t frames = static_cast<uint64_t>(std::llround(p.seconds * rate));
    const double amp = p.dbfs <= kSilence ? 0.0 : std::pow(10.0, p.dbfs / 20.0);
    for (uint64_t i = 0; i < frames; ++i, ++n) {
      const double phase = 2 * M_PI * p.hz * static_cast<double>(n) / rate;
      double v = p.shape == TonePiece::Sine ? std::sin(phase) : (std::sin(phase) >= 0 ? 1.0 : -1.0);
      v *= amp;
      for (unsigned c = 0; c < channels; ++c) {
        if (bits == 16) {
          const long s = std::clamp(std::lround(v * 32768.0), -32768L, 32767L);
          out += static_cast<char>(s & 0xFF);
          out += static_cast<char>((s >> 8) & 0xFF);
        } else {
          out += static_cast<char>(std::clamp(std::lround(v * 128.0) + 128, 0L, 255L));
        }
      }
    }
  }
  return out;
}

}  // namespace zel::test
