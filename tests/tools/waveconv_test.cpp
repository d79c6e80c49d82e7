// waveconv, run as built, on small generated WAV files.

#include <ebur128.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <thread>

#include "support/audio_programs.h"
#include "tools/deemphasis.h"
#include "tools/wave_convert.h"

namespace zel::test {
namespace {

// Passed both to RunProgram and, in the limit tests, to /bin/sh as the word that becomes $0.
const std::string kWaveconv = std::string(ZEL_BIN_DIR) + "/waveconv";

// The two paths go in front of the options, which keep the caller's order. `args` is taken by
// value, so the insertion changes only this copy.
RunResult Waveconv(const fs::path& in, const fs::path& out, std::vector<std::string> args) {
  args.insert(args.begin(), {in.string(), out.string()});
  return RunProgram(kWaveconv, args);
}

// --- output rate, length and tone quality, per input rate and quality step ---

struct RateCase {
  int rate;
  std::string quality;
  double minSnrDb;  // of a 997 Hz tone at -6 dB (16-bit dither alone leaves 87 dB)
  // The default lets the 16-bit cases leave the field out; only the float cases name a format.
  int subtype = SF_FORMAT_PCM_16;
};
// GoogleTest finds this overload by argument type and prints the fields in a failure message
// instead of raw bytes.
void PrintTo(const RateCase& c, std::ostream* os) { *os << c.rate << " " << c.quality << " " << c.subtype; }

class WaveconvRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(WaveconvRate, GivesExactLengthAt44100AndCleanTone) {
  const RateCase& c = GetParam();
  TempDir dir;
  const int64_t frames = c.rate * 3 + 17;  // an odd length tests the rounding
  ASSERT_TRUE(WriteWav(dir / "in.wav", c.rate, 2, c.subtype, frames, Sine(997, c.rate, 0.5)));
  RunResult r = Waveconv(dir / "in.wav", dir / "out.wav", {"s44", c.quality});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  WavData w;
  ASSERT_TRUE(ReadWav(dir / "out.wav", &w));
  EXPECT_EQ(w.rate, 44100);
  EXPECT_EQ(w.channels, 2);
  EXPECT_EQ(w.format, SF_FORMAT_WAV | c.subtype);
  // For 48000 Hz, 144017 frames come to 132315.62 at 44100 Hz, so the one-frame tolerance accepts
  // 132315 or 132316.
  double exact = double(frames) * 44100 / c.rate;
  EXPECT_LE(std::fabs(double(w.frames()) - exact), 1.0) << w.frames() << " vs " << exact;
  // Each channel is measured on its own, so a clean left one cannot hide a spoilt right one.
  EXPECT_GT(ToneSnrDb(w, 0, 997, 2000, w.frames() - 2000), c.minSnrDb);
  EXPECT_GT(ToneSnrDb(w, 1, 997, 2000, w.frames() - 2000), c.minSnrDb);
  // The whole listing is compared, so a temporary file left beside the output fails the test too.
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"in.wav", "out.wav"}));
}

INSTANTIATE_TEST_SUITE_P(
    Rates, WaveconvRate,
    ::testing::Values(RateCase{48000, "p0", 40}, RateCase{48000, "p1", 80}, RateCase{48000, "p2", 80},
                      RateCase{48000, "p3", 80}, RateCase{32000, "p3", 80}, RateCase{22050, "p2", 80},
                      // Without 16-bit quantisation the resampler itself shows.
                      RateCase{48000, "p1", 90, SF_FORMAT_FLOAT}, RateCase{48000, "p3", 130, SF_FORMAT_FLOAT}),
    [](const auto& i) {
      // Test names must be unique and hold only letters, digits and underscores. 48000 Hz with p1
      // and with p3 occurs twice each, and the suffix tells them apart, as in 48000_p3 and
      // 48000_p3_float.
      return std::to_string(i.param.rate) + "_" + i.param.quality +
             (i.param.subtype == SF_FORMAT_FLOAT ? "_float" : "");
    });

// With the rate already at 44100, neither a filter nor dither may touch the samples, whatever
// quality is asked for.
TEST(Waveconv, LeavesA44100FileBitForBitWithS44Alone) {
  TempDir dir;
  ASSERT_TRUE(WriteWav(dir / "in.wav", 44100, 2, SF_FORMAT_PCM_16, 30000, Sine(1234, 44100, 0.7)));
  RunResult r = Waveconv(dir / "in.wav", dir / "out.wav", {"s44", "p3"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  WavData a, b;
  ASSERT_TRUE(ReadWav(dir / "in.wav", &a));
  ASSERT_TRUE(ReadWav(dir / "out.wav", &b));
  EXPECT_EQ(b.rate, 44100);
  // Compares the decoded samples, their number included; the headers of the two files may differ.
  EXPECT_EQ(a.samples, b.samples);
}

// --- de-emphasis against the analog 50/15 us curve ---

class WaveconvDeemphasis : public ::testing::TestWithParam<int> {};

// Takes the gain at one frequency after another from the impulse response and compares it with the
// analog formula, so the real output of the program is judged and not only the filter design.
TEST_P(WaveconvDeemphasis, FollowsTheAnalogCurveWithinHalfADecibel) {
  const int rate = GetParam();
  TempDir dir;
  // An impulse in a float file: the output is the filter's impulse response, unquantised.
  const int64_t n = 8192;
  ASSERT_TRUE(WriteWav(dir / "in.wav", rate, 1, SF_FORMAT_FLOAT, n,
                       [](int64_t i, int) { return i == 0 ? 0.5 : 0.0; }));
  // Without s44 no resampling takes place, so rate and length must come out unchanged; the sums
  // below rely on both.
  RunResult r = Waveconv(dir / "in.wav", dir / "out.wav", {"d"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  WavData w;
  ASSERT_TRUE(ReadWav(dir / "out.wav", &w));
  ASSERT_EQ(w.rate, rate);
  ASSERT_EQ(w.frames(), n);
  double worst = 0, worstF = 0;
  // Each step is 5 % higher, which spaces the points evenly on a logarithmic scale. The sweep ends
  // below half the sample rate: at 44100 Hz the limit is 17640 Hz.
  for (double f = 20; f <= 0.4 * rate; f *= 1.05) {
    // One term of a Fourier transform: the real and imaginary sums over the whole response give
    // the gain at f.
    double re = 0, im = 0;
    for (int64_t i = 0; i < n; ++i) {
      re += w.samples[size_t(i)] * std::cos(2 * M_PI * f * double(i) / rate);
      im -= w.samples[size_t(i)] * std::sin(2 * M_PI * f * double(i) / rate);
    }
    // Dividing by the impulse height of 0.5 makes an unchanged signal read 0 dB; a magnitude of
    // 0.25 would read about -6 dB.
    double db = 20 * std::log10(std::hypot(re, im) / 0.5);
    double err = std::fabs(db - wave::AnalogDeemphasisDb(f));
    if (err > worst) worst = err, worstF = f;
  }
  EXPECT_LT(worst, 0.5) << "at " << worstF << " Hz";
}

INSTANTIATE_TEST_SUITE_P(Rates, WaveconvDeemphasis, ::testing::Values(32000, 44100, 48000));

// Checks the filter coefficients directly, without running the program, which allows a tighter
// limit and more rates than the test on files. The point at 0.001 Hz stands in for a constant
// signal, which must pass with a gain of 0 dB.
TEST(Deemphasis, DesignStaysCloseToTheAnalogCurveAtEveryRecordingRate) {
  for (int rate : {8000, 11025, 16000, 22050, 32000, 44100, 48000}) {
    wave::FirstOrderIir f = wave::DesignDeemphasis(rate);
    EXPECT_NEAR(wave::IirResponseDb(f, 0.001, rate), 0.0, 1e-6) << rate;
    for (double fr = 20; fr <= 0.4 * rate; fr *= 1.1)
      EXPECT_NEAR(wave::IirResponseDb(f, fr, rate), wave::AnalogDeemphasisDb(fr), 0.2) << rate << " " << fr;
  }
}

// --- normalisation, silence, other sample formats ---

TEST(Waveconv, NormalisesThePeakToFullScaleWithoutClipping) {
  TempDir dir;
  // A quiet tone with one louder spike: the spike must reach full scale, the rest scale with it.
  auto gen = [](int64_t i, int c) {
    // The largest value is negative and in the left channel only, so the peak has to be found by
    // magnitude and across both channels. At -0.4 it calls for a gain of about 2.5, which lifts
    // the 0.1 tone to about 0.25.
    if (i == 5000) return c == 0 ? -0.4 : 0.2;
    return 0.1 * std::sin(2 * M_PI * 440 * double(i) / 44100);
  };
  ASSERT_TRUE(WriteWav(dir / "in.wav", 44100, 2, SF_FORMAT_PCM_16, 20000, gen));
  RunResult r = Waveconv(dir / "in.wav", dir / "out.wav", {"a"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  WavData in, out;
  ASSERT_TRUE(ReadWav(dir / "in.wav", &in));
  ASSERT_TRUE(ReadWav(dir / "out.wav", &out));
  ASSERT_EQ(out.samples.size(), in.samples.size());
  double peak = PeakAbs(out);
  EXPECT_LE(peak, 1.0);
  // -0.1 dB is about 0.989 of full scale.
  EXPECT_GT(20 * std::log10(peak), -0.1);
  // The gain is taken from the measured peaks, and the same one must fit every sample of both
  // channels, or the stereo balance would shift. The tolerance is one and a half 16-bit steps, for
  // rounding and dither.
  double gain = peak / PeakAbs(in);
  for (size_t i = 0; i < in.samples.size(); ++i)
    ASSERT_NEAR(out.samples[i], in.samples[i] * gain, 1.5 / 32768) << i;
}

TEST(Waveconv, NormalisationAfterResamplingPullsTheOvershootBackInside) {
  TempDir dir;
  // A full-scale square wave overshoots when resampled; a float file shows by how much.
  auto square = [](int64_t i, int) { return (i / 40) % 2 ? 1.0 : -1.0; };
  ASSERT_TRUE(WriteWav(dir / "in.wav", 48000, 2, SF_FORMAT_FLOAT, 48000, square));
  ASSERT_EQ(Waveconv(dir / "in.wav", dir / "plain.wav", {"s44", "p2"}).exitCode, 0);
  RunResult r = Waveconv(dir / "in.wav", dir / "norm.wav", {"s44", "p2", "a"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  WavData plain, norm;
  ASSERT_TRUE(ReadWav(dir / "plain.wav", &plain));
  ASSERT_TRUE(ReadWav(dir / "norm.wav", &norm));
  // A precondition: without an overshoot of more than 1 % the comparison below would say nothing
  // about pulling peaks back.
  ASSERT_GT(PeakAbs(plain), 1.01);
  EXPECT_NEAR(PeakAbs(norm), 1.0, 1e-6);
  ASSERT_EQ(norm.samples.size(), plain.samples.size());
  // Normalisation must come after resampling for this to hold. A plain peak of 1.25, for instance,
  // gives a gain of 0.8, applied to every sample alike.
  double gain = 1.0 / PeakAbs(plain);
  for (size_t i = 0; i < norm.samples.size(); ++i)
    ASSERT_NEAR(norm.samples[i], plain.samples[i] * gain, 1e-6) << i;
}

TEST(Waveconv, SilenceStaysSilentWhateverIsAsked) {
  TempDir dir;
  // Left channel a tone, right channel digital silence: the right one must stay exact zero.
  auto gen = [](int64_t i, int c) { return c == 0 ? 0.3 * std::sin(double(i) * 0.05) : 0.0; };
  ASSERT_TRUE(WriteWav(dir / "in.wav", 48000, 2, SF_FORMAT_PCM_16, 30000, gen));
  ASSERT_TRUE(WriteWav(dir / "zero.wav", 48000, 2, SF_FORMAT_PCM_16, 30000, [](int64_t, int) { return 0.0; }));
  // zero.wav has no peak at all, so a gain worked out as full scale divided by peak would have no
  // finite value. The second round also writes over the out.wav of the first.
  for (const char* name : {"in.wav", "zero.wav"}) {
    RunResult r = Waveconv(dir / name, dir / "out.wav", {"s44", "p3", "d", "a"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    WavData out;
    ASSERT_TRUE(ReadWav(dir / "out.wav", &out));
    // The comparison is exact: dither added to silence would fail it, and so would a NaN, which
    // equals nothing.
    for (int64_t i = 0; i < out.frames(); ++i) ASSERT_EQ(out.at(i, 1), 0.0) << name << " frame " << i;
  }
}

// Peak normalisation ("a") is the same, byte for byte, whatever else waveconv learns: the
// outputs below were taken before loudness normalisation existed. The input is made from
// integers only, so that no maths library can change it.
uint64_t Fnv1a(const std::string& bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char b : bytes) h = (h ^ b) * 0x100000001b3ull;
  return h;
}

struct GoldenCase {
  const char* name;
  int subtype;
  std::vector<std::string> args;
  uint64_t hash;
};
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

class WaveconvPeakGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(WaveconvPeakGolden, GivesTheSameBytesAsBefore) {
  const GoldenCase& c = GetParam();
  TempDir dir;
  auto gen = [](int64_t i, int ch) { return double((i * 7919 + ch * 104729) % 20001 - 10000) / 40000.0; };
  ASSERT_TRUE(WriteWav(dir / "in.wav", 48000, 2, c.subtype, 30011, gen));
  RunResult r = Waveconv(dir / "in.wav", dir / "out.wav", c.args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Fnv1a(Slurp(dir / "out.wav")), c.hash) << std::hex << Fnv1a(Slurp(dir / "out.wav"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WaveconvPeakGolden,
    ::testing::Values(GoldenCase{"s16_a", SF_FORMAT_PCM_16, {"a"}, 0x40b900ea1bafccafull},
                      GoldenCase{"s16_d_a", SF_FORMAT_PCM_16, {"d", "a"}, 0xa353af98fb3c97c8ull},
                      GoldenCase{"s24_a", SF_FORMAT_PCM_24, {"a"}, 0xf516dd03c7d4d314ull}),
    [](const auto& i) { return std::string(i.param.name); });

// --- loudness normalisation (EBU R128) ---

struct Loudness {
  double integrated = 0, truePeakDb = 0;
};
// The output measured as a loudness meter would measure it.
Loudness Measure(const WavData& w) {
  ebur128_state* st = ebur128_init(unsigned(w.channels), unsigned(w.rate), EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
  if (w.channels == 1) ebur128_set_channel(st, 0, EBUR128_DUAL_MONO);
  ebur128_add_frames_double(st, w.samples.data(), size_t(w.frames()));
  Loudness l;
  ebur128_loudness_global(st, &l.integrated);
  double tp = 0;
  for (int c = 0; c < w.channels; ++c) {
    double v = 0;
    ebur128_true_peak(st, unsigned(c), &v);
    tp = std::max(tp, v);
  }
  l.truePeakDb = 20 * std::log10(tp);
  ebur128_destroy(&st);
  return l;
}

struct LoudnessCase {
  const char* name;
  int rate, channels, subtype;
  std::function<double(int64_t, int)> gen;
  std::vector<std::string> args;
  double lufs;       // the target: the output's integrated loudness within 0.1 LU, or below it
                     // when the true peak bound set the gain
  double peakDbtp;   // the true peak is at most this (and within 0.1 dB of it when limited)
  bool limited;
};
void PrintTo(const LoudnessCase& c, std::ostream* os) { *os << c.name; }

double Db(double db) { return std::pow(10.0, db / 20); }

// A quiet tone with a near full-scale click every second: little loudness, a high peak.
double TickedTone(int64_t i, int) {
  return i % 48000 < 3 ? 0.95 : Db(-40) * std::sin(2 * M_PI * 997 * double(i) / 48000);
}

class WaveconvLoudness : public ::testing::TestWithParam<LoudnessCase> {};

TEST_P(WaveconvLoudness, ReachesTheTargetOrStopsAtMinusOneDbtp) {
  const LoudnessCase& c = GetParam();
  TempDir dir;
  ASSERT_TRUE(WriteWav(dir / "in.wav", c.rate, c.channels, c.subtype, int64_t(c.rate) * 20, c.gen));
  RunResult r = Waveconv(dir / "in.wav", dir / "out.wav", c.args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  WavData out;
  ASSERT_TRUE(ReadWav(dir / "out.wav", &out));
  EXPECT_EQ(out.format, SF_FORMAT_WAV | c.subtype);
  const Loudness l = Measure(out);
  EXPECT_LE(l.truePeakDb, c.peakDbtp + 0.02);
  if (c.limited) {
    EXPECT_LT(l.integrated, c.lufs - 10);
    EXPECT_NEAR(l.truePeakDb, c.peakDbtp, 0.1);
  } else {
    EXPECT_NEAR(l.integrated, c.lufs, 0.1);
  }
  // The stream beside the file carries the same samples.
  std::vector<std::string> tee = c.args;
  tee.push_back("t");
  RunResult s = Waveconv(dir / "in.wav", dir / "tee.wav", tee);
  ASSERT_EQ(s.exitCode, 0) << s.err;
  std::ofstream(dir / "stream.wav", std::ios::binary) << s.out;
  WavData st;
  ASSERT_TRUE(ReadWav(dir / "stream.wav", &st));
  EXPECT_TRUE(st.samples == out.samples);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WaveconvLoudness,
    ::testing::Values(
        // -30 dBFS to the default -16 LUFS, resampled on the way.
        LoudnessCase{"tone_minus30_to_minus16", 48000, 2, SF_FORMAT_PCM_16, Sine(997, 48000, Db(-30)),
                     {"s44", "p2", "r"}, -16, -1, false},
        LoudnessCase{"tone_to_minus23_float", 44100, 2, SF_FORMAT_FLOAT, Sine(997, 44100, Db(-30)), {"r-23"}, -23,
                     -1, false},
        // Mono counts as both speakers: the same tone gives the same loudness as in stereo.
        LoudnessCase{"mono_tone", 48000, 1, SF_FORMAT_PCM_16, Sine(997, 48000, Db(-30)), {"d", "r"}, -16, -1, false},
        // A loud square wave is turned down.
        LoudnessCase{"loud_square_turned_down", 48000, 2, SF_FORMAT_PCM_24,
                     [](int64_t i, int) { return (i / 24) % 2 ? 0.9 : -0.9; }, {"r"}, -16, -1, false},
        // The clicks would pass full scale at -16 LUFS: the gain stops at -1 dBTP.
        LoudnessCase{"clicks_limited_by_true_peak", 48000, 2, SF_FORMAT_PCM_16, TickedTone, {"s44", "p1", "r"},
                     -16, -1, true}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(Waveconv, LoudnessNormalisationLeavesSilenceAndTooShortSoundAsTheyAre) {
  TempDir dir;
  // Digital silence, and a tone shorter than one 400 ms block of the meter.
  ASSERT_TRUE(WriteWav(dir / "zero.wav", 48000, 2, SF_FORMAT_PCM_16, 48000, [](int64_t, int) { return 0.0; }));
  ASSERT_TRUE(WriteWav(dir / "short.wav", 48000, 2, SF_FORMAT_PCM_16, 9600, Sine(997, 48000, 0.1)));
  for (const char* name : {"zero.wav", "short.wav"}) {
    RunResult r = Waveconv(dir / name, dir / "out.wav", {"r"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    WavData in, out;
    ASSERT_TRUE(ReadWav(dir / name, &in));
    ASSERT_TRUE(ReadWav(dir / "out.wav", &out));
    EXPECT_TRUE(in.samples == out.samples) << name;
  }
}

TEST(LoudnessGain, TakesTheSmallerOfTargetAndTruePeakRoom) {
  EXPECT_DOUBLE_EQ(wave::LoudnessGainDb(-30, -20, -16), 14);  // loudness sets it
  EXPECT_DOUBLE_EQ(wave::LoudnessGainDb(-30, -6, -16), 5);    // the peak sets it
  EXPECT_DOUBLE_EQ(wave::LoudnessGainDb(-8, 0, -16), -8);     // turned down
  EXPECT_DOUBLE_EQ(wave::LoudnessGainDb(-HUGE_VAL, -HUGE_VAL, -16), 0);
}

struct FormatCase {
  // Becomes the last part of the test name, so it may hold only letters, digits and underscores.
  const char* name;
  int subtype;
  int channels;
};
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class WaveconvFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(WaveconvFormat, KeepsTheInputSampleFormat) {
  const FormatCase& c = GetParam();
  TempDir dir;
  ASSERT_TRUE(WriteWav(dir / "in.wav", 32000, c.channels, c.subtype, 32000, Sine(997, 32000, 0.25)));
  RunResult r = Waveconv(dir / "in.wav", dir / "out.wav", {"s44", "p2", "d", "a"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  WavData out;
  ASSERT_TRUE(ReadWav(dir / "out.wav", &out));
  EXPECT_EQ(out.format, SF_FORMAT_WAV | c.subtype);
  EXPECT_EQ(out.channels, c.channels);
  EXPECT_EQ(out.rate, 44100);
  EXPECT_EQ(out.frames(), 44100);
  double peak = PeakAbs(out);
  EXPECT_LE(peak, 1.0);
  EXPECT_GT(20 * std::log10(peak), -0.1);
  // The tone survives (8-bit: only as well as 8 bits allow).
  EXPECT_GT(ToneSnrDb(out, 0, 997, 1000, out.frames() - 1000), c.subtype == SF_FORMAT_PCM_U8 ? 30 : 70);
  // The same samples on standard output, beside the file ("t") or alone ("-").
  const std::string file = Slurp(dir / "out.wav");
  for (bool tee : {true, false}) {
    RunResult s = Waveconv(dir / "in.wav", tee ? dir / "tee.wav" : fs::path("-"),
                           tee ? std::vector<std::string>{"s44", "p2", "d", "a", "t"}
                               : std::vector<std::string>{"s44", "p2", "d", "a"});
    ASSERT_EQ(s.exitCode, 0) << s.err;
    std::ofstream(dir / "stream.wav", std::ios::binary) << s.out;
    WavData st;
    ASSERT_TRUE(ReadWav(dir / "stream.wav", &st)) << tee;
    EXPECT_EQ(st.rate, 44100);
    EXPECT_EQ(st.channels, c.channels);
    EXPECT_TRUE(st.samples == out.samples) << tee;
    if (tee) {
      // The same samples as the file alone (a float file's PEAK chunk carries the time it was
      // written, so the bytes may differ there).
      WavData kept;
      ASSERT_TRUE(ReadWav(dir / "tee.wav", &kept));
      EXPECT_EQ(kept.rate, out.rate);
      EXPECT_TRUE(kept.samples == out.samples);
      if (c.subtype != SF_FORMAT_FLOAT) EXPECT_TRUE(Slurp(dir / "tee.wav") == file);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, WaveconvFormat,
                         ::testing::Values(FormatCase{"u8_mono", SF_FORMAT_PCM_U8, 1},
                                           FormatCase{"s16_mono", SF_FORMAT_PCM_16, 1},
                                           FormatCase{"s24_stereo", SF_FORMAT_PCM_24, 2},
                                           FormatCase{"s32_stereo", SF_FORMAT_PCM_32, 2},
                                           FormatCase{"float_stereo", SF_FORMAT_FLOAT, 2}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(Waveconv, TwoResamplerThreadsGiveTheSameSamplesAsOne) {
  TempDir dir;
  ASSERT_TRUE(WriteWav(dir / "in.wav", 48000, 2, SF_FORMAT_PCM_16, 48000,
                       [](int64_t i, int c) { return 0.5 * std::sin(0.01 * double(i) * (c + 1)); }));
  std::string error;
  for (int threads : {1, 2}) {
    wave::ConvertOptions o;
    o.to44k = true;
    o.quality = 3;
    o.normalise = true;
    o.threads = threads;
    ASSERT_TRUE(wave::ConvertWave((dir / "in.wav").string(), (dir / ("t" + std::to_string(threads))).string(), o,
                                  &error))
        << error;
  }
  EXPECT_TRUE(Slurp(dir / "t1") == Slurp(dir / "t2"));
}

TEST(Waveconv, AStreamReaderThatStopsEarlyIsStatusFourAndTheFileIsStillWhole) {
  TempDir dir;
  ASSERT_TRUE(WriteWav(dir / "in.wav", 48000, 2, SF_FORMAT_PCM_16, 48000 * 3, Sine(997, 48000, 0.5)));
  ASSERT_EQ(Waveconv(dir / "in.wav", dir / "whole.wav", {"s44", "p1", "a"}).exitCode, 0);
  // The reader takes 100 bytes and goes; $3 receives waveconv's status.
  const std::string script = "{ \"$0\" \"$1\" \"$2\" s44 p1 a $4; echo $? > \"$3\"; } | head -c 100 > /dev/null";
  for (bool tee : {true, false}) {
    const fs::path out = tee ? dir / "tee.wav" : fs::path("-");
    RunResult r = RunProgram("/bin/sh", {"-c", script, kWaveconv, (dir / "in.wav").string(), out.string(),
                                         (dir / "status").string(), tee ? "t" : ""});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Slurp(dir / "status"), "4\n") << tee << r.err;
    EXPECT_NE(r.err.find("stopped reading"), std::string::npos) << r.err;
  }
  EXPECT_TRUE(Slurp(dir / "tee.wav") == Slurp(dir / "whole.wav"));
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"in.wav", "status", "tee.wav", "whole.wav"}));
}

// --- failures leave no output ---

TEST(Waveconv, RefusesDamagedOrUnsupportedInputAndWritesNothing) {
  TempDir dir;
  ASSERT_TRUE(WriteWav(dir / "good.wav", 48000, 2, SF_FORMAT_PCM_16, 4800, Sine(997, 48000, 0.5)));
  std::string good;
  {
    std::ifstream f(dir / "good.wav", std::ios::binary);
    good.assign(std::istreambuf_iterator<char>(f), {});
  }
  // Three ways to be unreadable: bytes with no WAV signature, a file cut off inside its header,
  // and a file of no bytes.
  struct Bad {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"garbage.wav", std::string(3000, '\x5a')},
      {"header_only.wav", good.substr(0, 20)},
      {"empty.wav", ""},
  };
  for (const Bad& b : cases) {
    {
      // The inner scope closes the stream, so the bytes are on disk before waveconv opens the
      // file.
      std::ofstream f(dir / b.name, std::ios::binary);
      f << b.bytes;
    }
    RunResult r = Waveconv(dir / b.name, dir / "out.wav", {"s44", "p1", "a"});
    EXPECT_NE(r.exitCode, 0) << b.name;
    EXPECT_NE(r.err.find("cannot read"), std::string::npos) << b.name << ": " << r.err;
    EXPECT_FALSE(fs::exists(dir / "out.wav")) << b.name;
  }
  // A FLAC file is sound, but not a WAV recording.
  SF_INFO info{};
  // libsndfile can open this file, so the refusal must come from a check of the file type, with a
  // message of its own.
  info.samplerate = 48000;
  info.channels = 1;
  info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open((dir / "x.flac").c_str(), SFM_WRITE, &info);
  ASSERT_TRUE(f);
  short s[100] = {};
  sf_writef_short(f, s, 100);
  // Closing completes the file; until then waveconv could meet a partial one.
  sf_close(f);
  RunResult r = Waveconv(dir / "x.flac", dir / "out.wav", {});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("not a PCM"), std::string::npos) << r.err;
  RunResult missing = Waveconv(dir / "nothere.wav", dir / "out.wav", {});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_FALSE(fs::exists(dir / "out.wav"));
}

TEST(Waveconv, RejectsUnknownArguments) {
  TempDir dir;
  ASSERT_TRUE(WriteWav(dir / "in.wav", 48000, 2, SF_FORMAT_PCM_16, 480, Sine(997, 48000, 0.5)));
  for (const char* bad : {"p", "p4", "x", "S44", "r-41", "r-4", "rx", "r-16dB", "r+", "r -16", "r-1e1", "r-0x10", "r16"}) {
    RunResult r = Waveconv(dir / "in.wav", dir / "out.wav", {"s44", bad});
    EXPECT_EQ(r.exitCode, 2) << bad;
    EXPECT_NE(r.err.find(bad), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out.wav"));
  }
  EXPECT_EQ(RunProgram(kWaveconv, {(dir / "in.wav").string()}).exitCode, 2);
  RunResult both = Waveconv(dir / "in.wav", dir / "out.wav", {"a", "r"});
  EXPECT_EQ(both.exitCode, 2);
  EXPECT_NE(both.err.find("choose one"), std::string::npos) << both.err;
}

TEST(Waveconv, AFullDiskLeavesNoOutputAndNoOldOutputIsTouched) {
  TempDir dir;
  ASSERT_TRUE(WriteWav(dir / "in.wav", 48000, 2, SF_FORMAT_PCM_16, 48000 * 4, Sine(997, 48000, 0.5)));
  {
    std::ofstream f(dir / "out.wav");
    f << "previous";
  }
  for (std::vector<std::string> args : {std::vector<std::string>{"s44", "p1"}, {"s44", "p1", "a"}}) {
    // The file size limit makes writes fail with EFBIG, as a full disk would.
    std::string cmd = "ulimit -f 200; trap '' XFSZ; exec \"$0\" \"$@\"";
    // After -c and the script, sh takes the next word as $0 and the rest as $@, so paths and
    // options need no quoting. The ignored XFSZ signal stays ignored across exec; otherwise the
    // signal would end waveconv before it could report the failed write.
    std::vector<std::string> a = {"-c", cmd, kWaveconv, (dir / "in.wav").string(), (dir / "out.wav").string()};
    a.insert(a.end(), args.begin(), args.end());
    RunResult r = RunProgram("/bin/sh", a);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("cannot"), std::string::npos) << r.err;
    std::ifstream f(dir / "out.wav");
    std::string content((std::istreambuf_iterator<char>(f)), {});
    // The old content can survive only if the new output is written elsewhere and takes the name
    // after it is complete.
    EXPECT_EQ(content, "previous");
    EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"in.wav", "out.wav"}));
  }
}

TEST(Waveconv, AVeryLowInputRateNeedsNoMoreMemoryThanAnyOther) {
  // A damaged header that says 1 Hz: eight frames become 352800, within a small address space,
  // at every quality (the quick one used to flush 8192 frames times the ratio: 1.4 GB a channel).
  TempDir dir;
  ASSERT_TRUE(WriteWav(dir / "in.wav", 1, 2, SF_FORMAT_PCM_16, 8, Sine(0.1, 1, 0.5)));
  auto limited = [&](const std::vector<std::string>& opts) {
    std::vector<std::string> a{"-c", AddressSpaceBound(300000) + "exec \"$0\" \"$@\"", kWaveconv,
                               (dir / "in.wav").string(), (dir / "out.wav").string()};
    a.insert(a.end(), opts.begin(), opts.end());
    return RunProgram("/bin/sh", a);
  };
  for (const char* quality : {"p0", "p1", "p2", "p3"}) {
    RunResult r = limited({"s44", quality});
    ASSERT_EQ(r.exitCode, 0) << quality << ": " << r.err;
    WavData w;
    ASSERT_TRUE(ReadWav(dir / "out.wav", &w));
    EXPECT_EQ(w.rate, 44100);
    EXPECT_EQ(w.frames(), 8 * 44100) << quality;
    fs::remove(dir / "out.wav");
  }
  // Many channels from so low a rate would still need gigabytes: no recorder makes such a file,
  // and it is refused before anything is written. Without resampling it passes as any other.
  ASSERT_TRUE(WriteWav(dir / "in.wav", 1, 52, SF_FORMAT_PCM_16, 1, Sine(0.1, 1, 0.5)));
  RunResult r = limited({"s44", "p0"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("in.wav has 52 channels at 1 Hz: too many to resample"), std::string::npos) << r.err;
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"in.wav"}));
  r = limited({"a"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  WavData w;
  ASSERT_TRUE(ReadWav(dir / "out.wav", &w));
  EXPECT_EQ(w.channels, 52);
  EXPECT_EQ(w.rate, 1);
}

TEST(Waveconv, StoppedOrKilledHalfWayLeavesNothing) {
  TempDir dir;
  // Long enough that a very-high-quality pass with normalisation takes a good while.
  ASSERT_TRUE(WriteWav(dir / "in.wav", 48000, 2, SF_FORMAT_PCM_16, 48000 * 240, Sine(997, 48000, 0.5)));
  // SIGTERM lets the program end by its own code; SIGKILL gives it no chance to clean up.
  for (int sig : {SIGTERM, SIGKILL}) {
    Child p({kWaveconv, (dir / "in.wav").string(), (dir / "out.wav").string(), "s44", "p3", "d", "a"});
    // Half-way: the output is being written (its unnamed file is open beside the input).
    const std::string input = (dir / "in.wav").string();
    // An early end of the process also stops the wait, which saves the 30 seconds; the assertion
    // after it then tells the two outcomes apart.
    ASSERT_TRUE(WaitFor([&] {
      for (const std::string& f : OpenFilesIn(p.pid(), dir.path()))
        if (f != input) return true;
      return !p.Running();
    }, 30));
    ASSERT_TRUE(p.Running()) << "finished too early to test";
    p.Signal(sig);
    const int code = p.Wait(10);
    // Code 1 shows that waveconv handled SIGTERM and exited itself. Death by SIGKILL is reported
    // as 128 + 9 = 137.
    EXPECT_EQ(code, sig == SIGTERM ? 1 : 128 + SIGKILL);
    EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"in.wav"})) << sig;
  }
}

// --- pieces ---

TEST(Quantizer, KeepsGridValuesAndNeverLeavesTheRange) {
  // Dither is on, yet a value that falls exactly on a 16-bit step must come back unchanged each
  // time.
  wave::Quantizer q(16, true);
  EXPECT_EQ(q(0.0), 0);
  EXPECT_EQ(q(-1.0), -32768);
  EXPECT_EQ(q(100.0 / 32768), 100);
  // 1.0 would be step 32768, one more than 16 bits can hold, so it is held at 32767.
  EXPECT_EQ(q(1.0), 32767);
  EXPECT_EQ(q(-2.0), -32768);
  // NaN fails every ordinary comparison, so the range limit must be written in a way that still
  // yields a valid sample.
  EXPECT_EQ(q(std::nan("")), -32768);
  // Dither: a value half way between two steps lands on either, about equally often.
  int up = 0;
  for (int i = 0; i < 10000; ++i) {
    int v = q(100.5 / 32768);
    ASSERT_TRUE(v >= 99 && v <= 102) << v;
    // Counts the results above 100.5. For 10000 even draws the standard deviation is 50, so the
    // margin of 300 is six times that and chance failures are very rare.
    up += v >= 101;
  }
  EXPECT_NEAR(up, 5000, 300);
  wave::Quantizer q24(24, false);
  // 0.5 is step 4194304 in 24 bits; the extra 0.4 of a step is rounded away when dither is off.
  EXPECT_EQ(q24(0.5 + 0.4 / 8388608), 4194304);
}

TEST(ResampledLength, RoundsTheExactRatio) {
  EXPECT_EQ(wave::ResampledLength(48000, 48000, 44100), 44100);
  // One frame comes to 0.92, which rounds up to 1, so a very short recording does not vanish.
  EXPECT_EQ(wave::ResampledLength(1, 48000, 44100), 1);
  EXPECT_EQ(wave::ResampledLength(160, 48000, 44100), 147);
  // Ten hours are 1728000000 frames; multiplied by 44100 that is about 7.6e13, far beyond 32 bits.
  EXPECT_EQ(wave::ResampledLength(int64_t(48000) * 3600 * 10, 48000, 44100), int64_t(44100) * 36000);
}

}  // namespace
}  // namespace zel::test
