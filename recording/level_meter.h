#pragma once
// Levels of a recording as it is written: per second and channel the sample peak and the RMS
// level, the momentary and short-term loudness (EBU R128, libebur128), every tenth of a second
// the live peak and RMS for the meters, and at the end integrated loudness, loudness range, true
// peak and the share of clipped samples. Plain C++: the capture engine runs it in its writer
// thread, and `record` the same, so that both recorders report alike.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "recording/wav_header.h"

namespace zel {

// Level of digital silence (and of loudness not measurable yet), in dB.
inline constexpr double kLevelFloorDb = -120.0;

struct ChannelLevel {
  double peakDb = kLevelFloorDb;  // dBFS of the largest sample
  double rmsDb = kLevelFloorDb;   // dBFS of the root mean square (a full-scale square is 0)
};

// One whole second of sound (the last, shorter one of a recording is not reported).
struct LevelSecond {
  uint64_t second = 0;  // 0: the first second of the recording
  int channels = 0;
  ChannelLevel ch[2];
  double momentaryLufs = kLevelFloorDb;  // the 400 ms ending with this second
  double shortTermLufs = kLevelFloorDb;  // the 3 s ending with this second
  double PeakDb() const;
};

// The latest tenth of a second, for the meters.
struct LiveLevels {
  int channels = 0;
  ChannelLevel ch[2];
  uint64_t frames = 0;  // frames measured so far (0: nothing yet)
};

struct LoudnessSummary {
  double integratedLufs = kLevelFloorDb;
  double rangeLu = 0;
  double truePeakDbtp = kLevelFloorDb;
  uint64_t samples = 0;         // samples of all channels
  uint64_t clippedSamples = 0;  // at the lowest or highest value the format holds
  double ClippedPercent() const;
};

class LevelMeter {
 public:
  explicit LevelMeter(const CaptureFormat& f);
  ~LevelMeter();
  LevelMeter(const LevelMeter&) = delete;
  LevelMeter& operator=(const LevelMeter&) = delete;

  // Samples as in the WAV file (16 bit signed little-endian or 8 bit unsigned, interleaved), in
  // pieces of any size: a frame split between two calls is joined.
  void Add(const void* data, size_t bytes);
  // The seconds completed since the last call.
  std::vector<LevelSecond> TakeSeconds();
  const LiveLevels& Live() const { return live_; }
  // The figures of everything added so far.
  LoudnessSummary Summary() const;

 private:
  void AddFrames(const int16_t* s, size_t frames);
  void EndSecond();

  CaptureFormat fmt_;
  void* r128_ = nullptr;  // the libebur128 state (momentary, short-term, integrated, range)
  // True peak: four times oversampled by a 48-tap interpolation filter (as ITU-R BS.1770-4
  // Annex 2 describes), over the last 12 samples of each channel (written twice, so that the
  // window is always contiguous). libebur128's own costs four times as much.
  float tpHist_[2][24] = {};
  unsigned tpAt_ = 0;
  int32_t tpLastPeak_[2] = {0, 0};  // the largest sample of the piece before
  float truePeak_ = 0;
  int32_t peakMax_ = 0;  // the largest sample of the whole recording
  std::vector<uint8_t> carry_;
  std::vector<int16_t> scratch_;
  uint64_t frames_ = 0, secondFrames_ = 0, blockFrames_ = 0, seconds_ = 0;
  uint64_t clipped_ = 0;
  int32_t peak_[2] = {0, 0}, blockPeak_[2] = {0, 0};
  double sumSq_[2] = {0, 0}, blockSumSq_[2] = {0, 0};
  LiveLevels live_;
  std::vector<LevelSecond> done_;
};

// dBFS of a linear amplitude (1.0 full scale), kLevelFloorDb at or below the floor.
double AmplitudeDb(double amplitude);

// One second as a line of the link ("Level=" ...) and back.
std::string LevelText(const LevelSecond& s);
std::optional<LevelSecond> ParseLevelText(const std::string& text);
// The end figures as a line of the link ("Loudness=" ...) and back.
std::string LoudnessText(const LoudnessSummary& s);
std::optional<LoudnessSummary> ParseLoudnessText(const std::string& text);

}  // namespace zel
