// wm8eutil and wmcmd: rate tags, the choice of request and packet size, and the built programs
// over the real ffmpeg.

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

#include "support/audio_programs.h"
#include "tools/wma_encode.h"

namespace zel::test {
namespace {

const std::string kWm8 = std::string(ZEL_BIN_DIR) + "/wm8eutil";
const std::string kWmcmd = std::string(ZEL_BIN_DIR) + "/wmcmd";

// Every rate choice of the recorder settings.
const char* const kTags[] = {
    "192_48_2", "160_48_2", "128_48_2", "192_44_2", "160_44_2", "128_44_2", "96_44_2",
    "80_44_2",  "64_44_2",  "48_44_2",  "32_44_2",  "48_32_2",  "40_32_2",  "32_32_2",
    "32_22_2",  "22_22_2",  "20_22_2",  "20_16_2",  "16_16_2",  "12_8_2",   "48_44_1",
    "32_44_1",  "20_32_1",  "20_22_1",  "16_22_1",  "16_16_1",  "12_16_1",  "10_16_1",
    "10_11_1",  "8_11_1",   "8_8_1",    "6_8_1",    "5_8_1"};

// A tag reads kbps_rate_channels, with the rate shortened: 44 stands for 44100 Hz, 22 for 22050
// and 11 for 11025, so the parser has to map it and cannot multiply by 1000.
TEST(RateTag, ReadsEveryChoiceAndRefusesTheRest) {
  std::string err;
  auto t = wma::ParseRateTag("128_44_2", &err);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->kbps, 128);
  EXPECT_EQ(t->rate, 44100);
  EXPECT_EQ(t->channels, 2);
  EXPECT_EQ(wma::ParseRateTag("10_11_1", &err)->rate, 11025);
  EXPECT_EQ(wma::ParseRateTag("20_22_1", &err)->rate, 22050);
  EXPECT_EQ(wma::ParseRateTag("192_48_2", &err)->rate, 48000);
  for (const char* tag : kTags) EXPECT_TRUE(wma::ParseRateTag(tag, &err)) << tag << ": " << err;
  for (const char* bad : {"", "128", "128_44", "128_45_2", "128_44_3", "128_44_0", "Q75_44_2",
                          "128_44_2_24", "-128_44_2", "0_44_2", "128 _44_2", "abc"}) {
    // err is shared by the whole loop; without clearing it, a message left by an earlier bad tag
    // would satisfy the check that this one was explained.
    err.clear();
    EXPECT_FALSE(wma::ParseRateTag(bad, &err)) << bad;
    EXPECT_FALSE(err.empty()) << bad;
  }
}

// Pure arithmetic on the plan, no program is run. Tags from 32 kbit/s up must be met within 1 %,
// so 128_44_2 may expect 126720 to 129280 bit/s. Lower tags must expect more than they ask for,
// since no request goes below 24000 bit/s.
TEST(PlanFor, AsksNoLessThanTheEncoderTakesAndLandsOnTheTagWhereItCan) {
  std::string err;
  for (const char* tag : kTags) {
    wma::RateTag t = *wma::ParseRateTag(tag, &err);
    wma::Plan p = wma::PlanFor(t);
    EXPECT_GE(p.requestBps, 24000) << tag;
    EXPECT_GE(p.packetSize, 100) << tag;
    EXPECT_LE(p.packetSize, 65536) << tag;
    if (t.kbps >= 32) EXPECT_NEAR(p.expectedBps, t.kbps * 1000.0, t.kbps * 10.0) << tag;  // 1%
    else EXPECT_GT(p.expectedBps, t.kbps * 1000.0) << tag;  // under the floor: the floor
  }
}

// Duration of the test input; long enough that the last, padded packet hardly counts.
constexpr int kSeconds = 12;

// Runs once per tag over one shared input. The folder and its WAV are made before the first tag
// and deleted after the last, so a test may add its own output but must leave in.wav alone.
class Wm8Tag : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    // The channels carry different tones: 0.05 radians per sample at 48000 Hz is about 382 Hz on
    // the left, 0.13 about 993 Hz on the right.
    ASSERT_TRUE(WriteWav(*dir_ / "in.wav", 48000, 2, SF_FORMAT_PCM_16, 48000 * kSeconds,
                         [](int64_t i, int c) { return 0.3 * std::sin(i * (c ? 0.13 : 0.05)); }));
  }
  static void TearDownTestSuite() { delete dir_; }
  static TempDir* dir_;
};
TempDir* Wm8Tag::dir_ = nullptr;

TEST_P(Wm8Tag, WritesAWmaFileNearTheTagOrSaysWhyNot) {
  const std::string tag = GetParam();
  // The space and the upper-case extension are deliberate: the path has to reach the encoder as
  // one argument and still give a WMA file.
  const fs::path out = *dir_ / ("out " + tag + ".WMA");
  RunResult r = RunProgram(kWm8, {"-input", (*dir_ / "in.wav").string(), "-output", out.string(), "-a_setting", tag});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string err;
  wma::RateTag t = *wma::ParseRateTag(tag, &err);
  // ffprobe prints one comma-separated line for the stream; for 128_44_2 it must be
  // "wmav2,44100,2".
  RunResult probe = RunProgram("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels",
                                           "-of", "csv=p=0", out.string()});
  EXPECT_EQ(probe.out, "wmav2," + std::to_string(t.rate) + "," + std::to_string(t.channels) + "\n");
  double written = wma::AsfDataBitsPerSecond(out.string(), kSeconds);
  double wanted = t.kbps * 1000.0;
  // Compares the rate measured in the file with the one PlanFor predicted, within 3 % of the
  // measured value: about 3840 bit/s at 128000. The tag itself plays no part until the next check.
  EXPECT_NEAR(written, wma::PlanFor(t).expectedBps, 0.03 * written) << "the model of ffmpeg drifted";
  // A miss of more than 15 % must be announced on stderr, and a closer result must print nothing.
  // For 20_22_1 the margin is 3000 bit/s, so a file at 24000 needs the note.
  if (std::fabs(written - wanted) > 0.15 * wanted) {
    EXPECT_NE(r.err.find("note:"), std::string::npos) << tag << " wrote " << written;
    EXPECT_LT(t.kbps, 24) << "only tags under the encoder's floor may miss";
  } else {
    EXPECT_EQ(r.err, "");
  }
  fs::remove(out);
}

// The tag becomes the test name as it is, which works because tags hold only digits and
// underscores; googletest refuses other characters such as a hyphen.
INSTANTIATE_TEST_SUITE_P(AllTags, Wm8Tag, ::testing::ValuesIn(kTags), [](const auto& i) { return std::string(i.param); });

class WmaAdapter : public ::testing::Test {
 protected:
  // dir has to stay declared before in and out, whose initialisers use it. The names mix Japanese,
  // a space and upper-case extensions to exercise path handling.
  TempDir dir;
  fs::path in = dir / "録音 1.WAV";
  fs::path out = dir / "録音 1.WMA";
  void SetUp() override { ASSERT_TRUE(WriteWav(in, 44100, 2, SF_FORMAT_PCM_16, 44100 * 2, Sine(997, 44100, 0.3))); }
  // Leaves out the rate tag on purpose: wmcmd has a default for it, and the tests of wm8eutil add
  // their own.
  std::vector<std::string> Base() { return {"-input", in.string(), "-output", out.string()}; }
};

TEST_F(WmaAdapter, WmcmdTakesStandardConstantRateOptionsAndTags) {
  auto args = Base();
  // The input is stereo and the tag asks for one channel, so channels=1 below can only come from
  // the tag.
  args.insert(args.end(), {"-a_codec", "WMA9STD", "-a_mode", "0", "-a_setting", "64_44_1", "-title", "夜の ニュース"});
  RunResult r = RunProgram(kWmcmd, args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  RunResult probe = RunProgram("ffprobe", {"-v", "error", "-show_entries", "stream=sample_rate,channels:format_tags=title",
                                           "-of", "default=nw=1", out.string()});
  EXPECT_NE(probe.out.find("sample_rate=44100"), std::string::npos) << probe.out;
  EXPECT_NE(probe.out.find("channels=1"), std::string::npos) << probe.out;
  EXPECT_NE(probe.out.find("title=夜の ニュース"), std::string::npos) << probe.out;
  // Without -a_setting: 128_44_2.
  fs::remove(out);
  ASSERT_EQ(RunProgram(kWmcmd, Base()).exitCode, 0);
  // Accepts 108800 to 147200 bit/s. The margin is wider than in the per-tag test because in a file
  // of two seconds the padded last packet weighs more.
  EXPECT_NEAR(wma::AsfDataBitsPerSecond(out.string(), 2), 128000, 128000 * 0.15);
}

TEST_F(WmaAdapter, OptionsThatCannotBeHonouredAreRefusedAndWriteNothing) {
  struct {
    const std::string& program;
    std::vector<std::string> extra;
    const char* says;
  } cases[] = {
      {kWmcmd, {"-a_codec", "WMA9PRO"}, "codec WMA9PRO is not supported"},
      {kWmcmd, {"-a_codec", "WMA9LSL"}, "not supported"},
      {kWmcmd, {"-a_mode", "2"}, "-a_mode 2 is not supported"},
      {kWmcmd, {"-a_setting", "Q90_44_2"}, "not of the form"},
      {kWmcmd, {"-v_codec", "WMV9"}, "option -v_codec is not supported"},
      {kWmcmd, {"-a_setting"}, "needs a value"},
      {kWm8, {"-a_codec", "WMA9STD"}, "option -a_codec is not supported"},
      {kWm8, {"-a_setting", "128_45_2"}, "not a WMA sample rate"},
      {kWm8, {"-a_setting", "128_44_2", "extra"}, "unexpected argument"},
  };
  // Each case adds its options to valid paths, so the refusal has to come from the options. Exit
  // code 2 marks a refused command line, while 1 marks a conversion that failed.
  for (const auto& c : cases) {
    auto args = Base();
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult r = RunProgram(c.program, args);
    EXPECT_EQ(r.exitCode, 2) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // The input must be the only entry left: this catches a stray temporary file as well as an
    // output.
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{in.filename().string()}) << c.says;
  }
  EXPECT_EQ(RunProgram(kWm8, {"-input", in.string()}).exitCode, 2);
}

TEST_F(WmaAdapter, FailuresLeaveNoOutputAndAnOldOneUntouched) {
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before any program runs.
  std::ofstream(out) << "old";
  {
    std::ofstream(dir / "bad.wav") << "not a wave";
    RunResult r = RunProgram(kWm8, {"-input", (dir / "bad.wav").string(), "-output", out.string(), "-a_setting", "128_44_2"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("cannot read"), std::string::npos) << r.err;
  }
  {
    // No ffmpeg beside the tool and none on PATH.
    RunResult r = RunProgram(kWmcmd, Base(), {{"PATH", "/nonexistent"}});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("ffmpeg was not found"), std::string::npos) << r.err;
  }
  {
    RunResult r = RunProgram(kWm8, {"-input", in.string(), "-output", (dir / "no such folder" / "x.WMA").string(),
                                    "-a_setting", "128_44_2"});
    EXPECT_EQ(r.exitCode, 1);
  }
  // All three failures are over by now; the old content shows that none of them opened the
  // existing output for writing.
  std::ifstream f(out);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(f)), {}), "old");
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"bad.wav", in.filename().string(), out.filename().string()}));
}

TEST_F(WmaAdapter, StoppedHalfWayLeavesNothing) {
  // Replaces the two-second input of SetUp with 300 seconds, to keep the encoder busy long enough
  // for the signal to arrive in mid-run.
  ASSERT_TRUE(WriteWav(in, 48000, 2, SF_FORMAT_PCM_16, 48000 * 300, Sine(997, 48000, 0.3)));
  std::vector<std::string> argv{kWm8};
  for (const auto& a : Base()) argv.push_back(a);
  argv.insert(argv.end(), {"-a_setting", "128_44_2"});
  Child p(argv);
  // Half-way: the hidden temporary output has appeared beside the input.
  ASSERT_TRUE(WaitFor([&] { return ListDir(dir.path()).size() > 1 || !p.Running(); }, 30));
  // The wait above also ends when the child exits, so an early finish is reported here at once and
  // not mistaken for the half-way state.
  ASSERT_TRUE(p.Running()) << "finished too early to test";
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(10), 1);
  // Neither the temporary file nor a partial output may survive, so the tool has to clean up after
  // SIGTERM before it exits.
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{in.filename().string()});
}

}  // namespace
}  // namespace zel::test
