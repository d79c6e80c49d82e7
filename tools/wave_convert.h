#pragma once
// waveconv's work: resample to 44.1 kHz, de-emphasis, normalisation of one WAV file, streamed
// block by block so that memory stays flat however long the recording is. Normalisation is by
// the peak (to full scale) or by the loudness (EBU R128, to a target in LUFS with the true peak
// kept at -1 dBTP); either measures while it converts into a work file and scales from there.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/loudness_target.h"

namespace zel::wave {

struct ConvertOptions {
  bool to44k = false;     // "s44": resample to 44100 Hz (nothing to do when already there)
  int quality = 2;        // "p0".."p3": quick, medium, high, very high
  bool deemphasis = false;  // "d"
  bool normalise = false;   // "a": the peak to full scale
  bool loudness = false;    // "r" or "r<LUFS>": the integrated loudness to `targetLufs`
  double targetLufs = kLoudnessTargetDefault;
  // The same WAV stream also goes to this descriptor (a pipe to an encoder) when >= 0. Its
  // header carries the exact length, so the frames are the file's, byte for byte.
  int streamFd = -1;
  // Resampler threads (soxr works the channels in parallel; the output does not change).
  int threads = 2;
};

// The gain (dB) that brings a signal of `integratedLufs` and `truePeakDbtp` to `targetLufs`
// without its true peak passing the ceiling: the smaller of the two. 0 for a signal with no
// measurable loudness (silence, shorter than one 400 ms block).
double LoudnessGainDb(double integratedLufs, double truePeakDbtp, double targetLufs);

// Parses the arguments after IN and OUT. Returns false and sets `error` on an unknown one.
bool ParseConvertArgs(const std::vector<std::string>& args, ConvertOptions* opt,
                      std::string* error);

// Rounds `v` (full scale 1.0) to a signed integer of `bits` bits. Values already on the grid
// (digital silence among them) pass unchanged; others get triangular dither when `dither`.
// The result never leaves the integer range.
class Quantizer {
 public:
  Quantizer(int bits, bool dither);
  int32_t operator()(double v);

 private:
  double scale_;
  double lo_, hi_;
  bool dither_;
  uint64_t rng_ = 0x9E3779B97F4A7C15ull;
  double Uniform();
};

// Output frames for `inFrames` at `inRate` resampled to `outRate`: the exact ratio, rounded.
int64_t ResampledLength(int64_t inFrames, int inRate, int outRate);

// Converts `in` into `out`. `out` appears only complete (written to a temporary file in its
// folder, flushed, renamed); on any failure no `out` is left and `error` says why. An empty
// `out` writes only the stream. A stream that breaks while `out` is written (the encoder
// ended) stops the stream, not the file; without `out` it is a failure. `cancel`, when set
// during the run, stops it as a failure.
// `streamBroken` is set when the stream's reader stopped reading before the end.
bool ConvertWave(const std::string& in, const std::string& out, const ConvertOptions& opt,
                 std::string* error, const std::atomic<bool>* cancel = nullptr,
                 bool* streamBroken = nullptr);

}  // namespace zel::wave
