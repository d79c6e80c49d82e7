#include "recording/level_meter.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/tones.h"

namespace zel {
namespace {

using test::kSilence;
using test::TonePcm;
using test::TonePiece;

struct Measured {
  std::vector<LevelSecond> seconds;
  LoudnessSummary end;
};

// Feeds in pieces of `chunk` bytes (odd sizes split frames).
Measured Measure(const std::string& pcm, CaptureFormat f, size_t chunk = 48000 * 4 / 7) {
  LevelMeter m(f);
  Measured out;
  for (size_t at = 0; at < pcm.size(); at += chunk) {
    m.Add(pcm.data() + at, std::min(chunk, pcm.size() - at));
    for (const LevelSecond& s : m.TakeSeconds()) out.seconds.push_back(s);
  }
  out.end = m.Summary();
  return out;
}

// Integrated loudness of the EBU Tech 3341 test signals (1 kHz stereo sine pieces), and loudness
// range of the Tech 3342 ones: the figures the standard gives.
struct LoudnessCase {
  const char* name;
  std::vector<TonePiece> pieces;
  double integrated;  // 0: not checked
  double range = -1;  // -1: not checked
};

class LoudnessReference : public ::testing::TestWithParam<LoudnessCase> {};

TEST_P(LoudnessReference, MatchesTheStandard) {
  const LoudnessCase& c = GetParam();
  const Measured m = Measure(TonePcm(c.pieces, 48000, 2), {48000, 2, 16});
  if (c.integrated != 0) {
    EXPECT_NEAR(m.end.integratedLufs, c.integrated, 0.1);
  }
  if (c.range >= 0) {
    EXPECT_NEAR(m.end.rangeLu, c.range, 1.0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tech3341And3342, LoudnessReference,
    ::testing::Values(
        LoudnessCase{"minus23", {{20, -23}}, -23.0},
        LoudnessCase{"minus33", {{20, -33}}, -33.0},
        LoudnessCase{"relativeGate", {{10, -36}, {60, -23}, {10, -36}}, -23.0},
        LoudnessCase{"absoluteGate", {{10, -72}, {10, -36}, {60, -23}, {10, -36}, {10, -72}}, -23.0},
        LoudnessCase{"steps", {{20, -26}, {20.1, -20}, {20, -26}}, -23.0},
        LoudnessCase{"range10", {{20, -20}, {20, -30}}, 0, 10.0},
        LoudnessCase{"range5", {{20, -20}, {20, -15}}, 0, 5.0},
        LoudnessCase{"range20", {{20, -40}, {20, -20}}, 0, 20.0}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(LevelMeter, SilenceIsAtTheFloorEverywhere) {
  const Measured m = Measure(TonePcm({{5, kSilence}}, 48000, 2), {48000, 2, 16});
  ASSERT_EQ(m.seconds.size(), 5u);
  for (const LevelSecond& s : m.seconds) {
    EXPECT_EQ(s.PeakDb(), kLevelFloorDb);
    EXPECT_EQ(s.ch[1].rmsDb, kLevelFloorDb);
    EXPECT_EQ(s.momentaryLufs, kLevelFloorDb);
  }
  EXPECT_EQ(m.end.integratedLufs, kLevelFloorDb);
  EXPECT_EQ(m.end.truePeakDbtp, kLevelFloorDb);
  EXPECT_EQ(m.end.clippedSamples, 0u);
}

// Per second and channel peak and RMS, momentary and short-term loudness of a -20 dBFS tone in
// each format the recorder has (8 bit within its coarser grid).
TEST(LevelMeter, TonePerSecondInEveryKind) {
  for (const CaptureFormat f : {CaptureFormat{48000, 2, 16}, CaptureFormat{44100, 1, 16},
                                CaptureFormat{22050, 2, 8}, CaptureFormat{11025, 1, 8}}) {
    SCOPED_TRACE(f.rate * 100 + f.channels * 10 + f.bits);
    const Measured m = Measure(TonePcm({{4, -20}}, f.rate, f.channels, f.bits), f, 1001);
    ASSERT_EQ(m.seconds.size(), 4u);
    const double grid = f.bits == 8 ? 0.3 : 0.02;
    for (const LevelSecond& s : m.seconds)
      for (unsigned k = 0; k < f.channels; ++k) {
        EXPECT_NEAR(s.ch[k].peakDb, -20, grid);
        EXPECT_NEAR(s.ch[k].rmsDb, -20 - 3.01, grid);
      }
    // Two channels of a sine read as its peak level; one as 3 dB less.
    const double lufs = f.channels == 2 ? -20 : -23.01;
    EXPECT_NEAR(m.seconds.back().momentaryLufs, lufs, 0.2);
    EXPECT_NEAR(m.seconds.back().shortTermLufs, lufs, 0.2);
    EXPECT_NEAR(m.end.truePeakDbtp, -20, f.bits == 8 ? 0.5 : 0.3);
    EXPECT_EQ(m.end.clippedSamples, 0u);
  }
}

TEST(LevelMeter, ToneThatStopsAfterNinetySeconds) {
  const Measured m = Measure(TonePcm({{90, -20}, {30, kSilence}}, 48000, 2), {48000, 2, 16});
  ASSERT_EQ(m.seconds.size(), 120u);
  EXPECT_NEAR(m.seconds[89].PeakDb(), -20, 0.02);
  EXPECT_EQ(m.seconds[90].PeakDb(), kLevelFloorDb);
  EXPECT_EQ(m.seconds[90].second, 90u);
  // The momentary window has left the tone by then, the short-term one still holds it.
  EXPECT_EQ(m.seconds[91].momentaryLufs, kLevelFloorDb);
  EXPECT_GT(m.seconds[90].shortTermLufs, -30);
  EXPECT_NEAR(m.end.integratedLufs, -20, 0.1);
}

TEST(LevelMeter, FullScaleSquareClipsEverySample) {
  const Measured m =
      Measure(TonePcm({{3, 0, TonePiece::Square, 1000}}, 48000, 2), {48000, 2, 16});
  ASSERT_EQ(m.seconds.size(), 3u);
  EXPECT_NEAR(m.seconds[0].PeakDb(), 0, 0.01);
  EXPECT_NEAR(m.seconds[0].ch[0].rmsDb, 0, 0.01);
  EXPECT_EQ(m.end.clippedSamples, m.end.samples);
  EXPECT_NEAR(m.end.ClippedPercent(), 100.0, 1e-9);
  // Between the samples the square's edges swing above full scale.
  EXPECT_GT(m.end.truePeakDbtp, 0.0);
}

// A quarter of the sample rate at 45 degrees: every sample sits 3 dB below the wave's crest, which
// only the oversampled true peak sees.
TEST(LevelMeter, TruePeakSeesTheCrestBetweenTheSamples) {
  std::string pcm;
  for (int i = 0; i < 48000 * 2; ++i) {
    const long v = std::lround(0.5 * 32768 * std::sin(M_PI / 2 * i + M_PI / 4));
    for (int c = 0; c < 2; ++c) {
      pcm += static_cast<char>(v & 0xFF);
      pcm += static_cast<char>((v >> 8) & 0xFF);
    }
  }
  const Measured m = Measure(pcm, {48000, 2, 16});
  EXPECT_NEAR(m.seconds[1].PeakDb(), -9.03, 0.05);
  EXPECT_NEAR(m.end.truePeakDbtp, -6.02, 0.2);
}

TEST(LevelMeter, LiveLevelsFollowTheLastTenth) {
  LevelMeter m({48000, 2, 16});
  EXPECT_EQ(m.Live().frames, 0u);
  const std::string loud = TonePcm({{0.5, -6}}, 48000, 2), quiet = TonePcm({{0.5, -40}}, 48000, 2);
  m.Add(loud.data(), loud.size());
  EXPECT_NEAR(m.Live().ch[0].peakDb, -6, 0.05);
  m.Add(quiet.data(), quiet.size());
  EXPECT_NEAR(m.Live().ch[1].peakDb, -40, 0.05);
  EXPECT_NEAR(m.Live().ch[1].rmsDb, -43.01, 0.1);
  EXPECT_EQ(m.Live().frames, 48000u);
}

TEST(LevelMeter, LinkTextsCarryTheFigures) {
  LevelSecond s;
  s.second = 4711;
  s.channels = 2;
  s.ch[0] = {-3.25, -6.5};
  s.ch[1] = {kLevelFloorDb, kLevelFloorDb};
  s.momentaryLufs = -23.04;
  s.shortTermLufs = -22.96;
  const auto back = ParseLevelText(LevelText(s));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->second, 4711u);
  EXPECT_DOUBLE_EQ(back->ch[0].rmsDb, -6.5);
  EXPECT_DOUBLE_EQ(back->ch[1].peakDb, kLevelFloorDb);
  EXPECT_DOUBLE_EQ(back->shortTermLufs, -22.96);
  const LoudnessSummary l{-16.5, 7.25, -0.75, 1000, 3};
  const auto lb = ParseLoudnessText(LoudnessText(l));
  ASSERT_TRUE(lb);
  EXPECT_DOUBLE_EQ(lb->rangeLu, 7.25);
  EXPECT_EQ(lb->clippedSamples, 3u);
  for (const char* bad : {"Level=1,2,3", "Level=1,3,0,0,0,0,0,0", "Level=a,2,0,0,0,0,0,0",
                          "Level=-1,2,0,0,0,0,0,0", "Loudness=1,2,3,10,11", "Loudness=nan,0,0,1,0",
                          "Loudness=1,2,3,4,5,6", "Open"})
    EXPECT_FALSE(ParseLevelText(bad) || ParseLoudnessText(bad)) << bad;
}

}  // namespace
}  // namespace zel
