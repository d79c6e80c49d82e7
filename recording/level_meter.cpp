#include "recording/level_meter.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zel {

namespace {

constexpr double kFullScale = 32768.0;

// The four phases of the interpolation filter, h[k] for the sample k steps back: a 48-tap
// Kaiser-windowed sinc (beta 7), each phase scaled to unit gain; flat within 0.005 dB up to
// 15 kHz at 48 kHz, as BS.1770's own example filter is shaped.
constexpr float kTruePeakFilter[4][12] = {
    {-0.0001229837f, 0.0015454848f, -0.0064205173f, 0.0185899456f, -0.0463330870f, 0.1295157580f,
     0.9730838380f, -0.0960545632f, 0.0370175189f, -0.0145519584f, 0.0047050967f, -0.0009745324f},
    {-0.0007169284f, 0.0056122951f, -0.0207031797f, 0.0567868315f, -0.1406010749f, 0.4535075040f,
     0.7738542854f, -0.1786785575f, 0.0713720618f, -0.0271676671f, 0.0081114815f, -0.0013770519f},
    {-0.0013770519f, 0.0081114815f, -0.0271676671f, 0.0713720618f, -0.1786785575f, 0.7738542854f,
     0.4535075040f, -0.1406010749f, 0.0567868315f, -0.0207031797f, 0.0056122951f, -0.0007169284f},
    {-0.0009745324f, 0.0047050967f, -0.0145519584f, 0.0370175189f, -0.0960545632f, 0.9730838380f,
     0.1295157580f, -0.0463330870f, 0.0185899456f, -0.0064205173f, 0.0015454848f, -0.0001229837f}};

// The filter in the order of the window (oldest sample first), the four phases side by side so
// that one multiply-add serves all four.
struct WindowFilter {
  float h[12][4];
  constexpr WindowFilter() : h() {
    for (int p = 0; p < 4; ++p)
      for (int j = 0; j < 12; ++j) h[j][p] = kTruePeakFilter[p][11 - j];
  }
};
constexpr WindowFilter kWindowFilter;
// Above the largest sum of magnitudes of one phase (1.74).
constexpr float kFilterGain = 1.75f;

double PowerDb(double meanSquare) {
  if (meanSquare <= 0) return kLevelFloorDb;
  return std::max(kLevelFloorDb, 10.0 * std::log10(meanSquare));
}

double Lufs(double v) { return std::isfinite(v) ? std::max(kLevelFloorDb, v) : kLevelFloorDb; }

// Numbers separated by commas, all of them, or none.
std::optional<std::vector<double>> Numbers(const std::string& text, size_t count) {
  std::vector<double> out;
  const char* p = text.c_str();
  while (*p) {
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    if (end == p || !std::isfinite(v)) return std::nullopt;
    out.push_back(v);
    p = end;
    if (*p == ',') ++p;
    else if (*p) return std::nullopt;
  }
  if (out.size() != count) return std::nullopt;
  return out;
}

}  // namespace

double AmplitudeDb(double amplitude) {
  if (amplitude <= 0) return kLevelFloorDb;
  return std::max(kLevelFloorDb, 20.0 * std::log10(amplitude));
}

double LevelSecond::PeakDb() const {
  double p = ch[0].peakDb;
  if (channels > 1) p = std::max(p, ch[1].peakDb);
  return p;
}

double LoudnessSummary::ClippedPercent() const {
  return samples == 0 ? 0.0 : 100.0 * static_cast<double>(clippedSamples) / samples;
}

LevelMeter::LevelMeter(const CaptureFormat& f) : fmt_(f) {
  if (fmt_.channels < 1 || fmt_.channels > 2) fmt_.channels = 2;
  if (fmt_.rate == 0) fmt_.rate = 44100;
  r128_ = ebur128_init(fmt_.channels, fmt_.rate,
                     EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA);
  live_.channels = static_cast<int>(fmt_.channels);
}

LevelMeter::~LevelMeter() {
  auto* st = static_cast<ebur128_state*>(r128_);
  if (st) ebur128_destroy(&st);
}

void LevelMeter::Add(const void* data, size_t bytes) {
  const unsigned block = fmt_.BlockAlign();
  const auto* in = static_cast<const uint8_t*>(data);
  // A frame begun in the last piece is completed first.
  if (!carry_.empty()) {
    const size_t need = std::min(bytes, block - carry_.size());
    carry_.insert(carry_.end(), in, in + need);
    in += need;
    bytes -= need;
    if (carry_.size() < block) return;
    std::vector<uint8_t> one;
    one.swap(carry_);
    Add(one.data(), one.size());
  }
  const size_t frames = bytes / block;
  const size_t samples = frames * fmt_.channels;
  scratch_.resize(samples);
  if (fmt_.bits == 16) {
    std::memcpy(scratch_.data(), in, samples * 2);  // the host is little-endian, as the WAV
  } else {
    for (size_t i = 0; i < samples; ++i) scratch_[i] = static_cast<int16_t>((in[i] - 128) * 256);
  }
  carry_.assign(in + frames * block, in + bytes);
  // In pieces that end at the seconds and tenths, whose figures are taken there.
  const int16_t* s = scratch_.data();
  size_t left = frames;
  const uint64_t tenth = std::max<uint64_t>(1, fmt_.rate / 10);
  while (left > 0) {
    const uint64_t toSecond = fmt_.rate - secondFrames_;
    const uint64_t toTenth = tenth - blockFrames_;
    const size_t n = static_cast<size_t>(std::min<uint64_t>({left, toSecond, toTenth}));
    AddFrames(s, n);
    s += n * fmt_.channels;
    left -= n;
  }
}

void LevelMeter::AddFrames(const int16_t* s, size_t frames) {
  const unsigned c = fmt_.channels;
  // The ends of the format's range (8 bit samples were widened by 256).
  const int32_t lo = -32768, hi = fmt_.bits == 16 ? 32767 : 127 * 256;
  for (unsigned k = 0; k < c; ++k) {
    int32_t piecePeak = 0;
    double sum = 0;
    uint64_t clip = 0;
    for (size_t i = 0; i < frames; ++i) {
      const int32_t v = s[i * c + k];
      const int32_t a = v < 0 ? -v : v;
      piecePeak = std::max(piecePeak, a);
      sum += static_cast<double>(v) * v;
      clip += v <= lo || v >= hi;
    }
    const int32_t peak = std::max(blockPeak_[k], piecePeak);
    blockPeak_[k] = peak;
    peakMax_ = std::max(peakMax_, peak);
    blockSumSq_[k] += sum;
    clipped_ += clip;
    // Between the samples: the oversampled signal's largest magnitude. Each output weighs 12
    // samples with weights whose magnitudes add up to less than kFilterGain, so a piece (with
    // the 11 samples before it) that stays below the true peak so far by that much cannot
    // raise it: only its last samples go into the window then.
    float* z = tpHist_[k];
    unsigned at = tpAt_;
    float tp = truePeak_;
    const int32_t around = std::max(piecePeak, tpLastPeak_[k]);
    tpLastPeak_[k] = piecePeak;
    const size_t from =
        kFilterGain * static_cast<float>(around / kFullScale) < tp ? frames - std::min<size_t>(frames, 12) : 0;
    for (size_t i = from; i < frames; ++i) {
      const float x = static_cast<float>(s[i * c + k] / kFullScale);
      z[at] = z[at + 12] = x;
      at = at == 11 ? 0 : at + 1;
      if (from > 0) continue;
      const float* w = z + at;  // the last 12 samples, oldest first
      float y[4] = {0, 0, 0, 0};
      for (int j = 0; j < 12; ++j)
        for (int p = 0; p < 4; ++p) y[p] += kWindowFilter.h[j][p] * w[j];
      for (int p = 0; p < 4; ++p) tp = std::max(tp, std::fabs(y[p]));
    }
    truePeak_ = tp;
    if (k + 1 == c) tpAt_ = at;
  }
  if (r128_) ebur128_add_frames_short(static_cast<ebur128_state*>(r128_), s, frames);
  frames_ += frames;
  secondFrames_ += frames;
  blockFrames_ += frames;
  const uint64_t tenth = std::max<uint64_t>(1, fmt_.rate / 10);
  if (blockFrames_ >= tenth) {
    for (unsigned k = 0; k < c; ++k) {
      live_.ch[k].peakDb = AmplitudeDb(blockPeak_[k] / kFullScale);
      live_.ch[k].rmsDb = PowerDb(blockSumSq_[k] / blockFrames_ / (kFullScale * kFullScale));
      peak_[k] = std::max(peak_[k], blockPeak_[k]);
      sumSq_[k] += blockSumSq_[k];
      blockPeak_[k] = 0;
      blockSumSq_[k] = 0;
    }
    live_.frames = frames_;
    blockFrames_ = 0;
  }
  if (secondFrames_ >= fmt_.rate) EndSecond();
}

void LevelMeter::EndSecond() {
  LevelSecond out;
  out.second = seconds_++;
  out.channels = static_cast<int>(fmt_.channels);
  for (unsigned k = 0; k < fmt_.channels; ++k) {
    // The tenth that ends with the second has been folded in already.
    const int32_t peak = std::max(peak_[k], blockPeak_[k]);
    const double sum = sumSq_[k] + blockSumSq_[k];
    out.ch[k].peakDb = AmplitudeDb(peak / kFullScale);
    out.ch[k].rmsDb = PowerDb(sum / secondFrames_ / (kFullScale * kFullScale));
    peak_[k] = 0;
    sumSq_[k] = 0;
    blockPeak_[k] = 0;
    blockSumSq_[k] = 0;
  }
  blockFrames_ = 0;
  if (auto* st = static_cast<ebur128_state*>(r128_)) {
    double m = -HUGE_VAL, s = -HUGE_VAL;
    ebur128_loudness_momentary(st, &m);
    ebur128_loudness_shortterm(st, &s);
    out.momentaryLufs = Lufs(m);
    out.shortTermLufs = Lufs(s);
  }
  secondFrames_ = 0;
  done_.push_back(out);
}

std::vector<LevelSecond> LevelMeter::TakeSeconds() {
  std::vector<LevelSecond> out;
  out.swap(done_);
  return out;
}

LoudnessSummary LevelMeter::Summary() const {
  LoudnessSummary s;
  s.samples = frames_ * fmt_.channels;
  s.clippedSamples = clipped_;
  auto* st = static_cast<ebur128_state*>(r128_);
  if (!st) return s;
  double i = -HUGE_VAL, lra = 0;
  ebur128_loudness_global(st, &i);
  if (ebur128_loudness_range(st, &lra) != EBUR128_SUCCESS || !std::isfinite(lra)) lra = 0;
  s.integratedLufs = Lufs(i);
  s.rangeLu = lra;
  // Never below the sample peak (the filter's phases pass close to the samples, not through).
  s.truePeakDbtp = AmplitudeDb(std::max<double>(truePeak_, peakMax_ / kFullScale));
  return s;
}

std::string LevelText(const LevelSecond& s) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "Level=%llu,%d,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f",
                static_cast<unsigned long long>(s.second), s.channels, s.ch[0].peakDb,
                s.ch[0].rmsDb, s.ch[1].peakDb, s.ch[1].rmsDb, s.momentaryLufs, s.shortTermLufs);
  return buf;
}

std::optional<LevelSecond> ParseLevelText(const std::string& text) {
  if (text.rfind("Level=", 0) != 0) return std::nullopt;
  const auto v = Numbers(text.substr(6), 8);
  if (!v || (*v)[0] < 0 || ((*v)[1] != 1 && (*v)[1] != 2)) return std::nullopt;
  LevelSecond s;
  s.second = static_cast<uint64_t>((*v)[0]);
  s.channels = static_cast<int>((*v)[1]);
  s.ch[0] = {(*v)[2], (*v)[3]};
  s.ch[1] = {(*v)[4], (*v)[5]};
  s.momentaryLufs = (*v)[6];
  s.shortTermLufs = (*v)[7];
  return s;
}

std::string LoudnessText(const LoudnessSummary& s) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "Loudness=%.2f,%.2f,%.2f,%llu,%llu", s.integratedLufs, s.rangeLu,
                s.truePeakDbtp, static_cast<unsigned long long>(s.samples),
                static_cast<unsigned long long>(s.clippedSamples));
  return buf;
}

std::optional<LoudnessSummary> ParseLoudnessText(const std::string& text) {
  if (text.rfind("Loudness=", 0) != 0) return std::nullopt;
  const auto v = Numbers(text.substr(9), 5);
  if (!v || (*v)[3] < 0 || (*v)[4] < 0 || (*v)[4] > (*v)[3]) return std::nullopt;
  LoudnessSummary s;
  s.integratedLufs = (*v)[0];
  s.rangeLu = (*v)[1];
  s.truePeakDbtp = (*v)[2];
  s.samples = static_cast<uint64_t>((*v)[3]);
  s.clippedSamples = static_cast<uint64_t>((*v)[4]);
  return s;
}

}  // namespace zel
