// The step machine of sondrix with fake tools: which tool gets which arguments, what the window
// and the boxes say, and when the wave is replaced or deleted.

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "postproc/sondrix_job.h"
#include "postproc/wav_check.h"
#include "support/audio_programs.h"

namespace zel::postproc {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// Tools that "exist" when named in `present`; each start is recorded. A started tool runs
// until `Finish` and may write files through `onFinish`. Pipes start only when `pipes` is set
// (the tests of the plain steps leave it off); the consumer of a pipe ends by `FinishConsumer`.
class FakeTools final : public ToolRunner {
 public:
  // Programs missing from this set refuse to start, which is how a test plays a machine without
  // that tool.
  std::set<std::string> present;
  bool pipes = false;
  // One entry for each process in the order of starting. A pipe adds two, the producer first, and
  // the Finish methods rely on that order to find the right arguments.
  std::vector<std::pair<std::string, std::vector<std::string>>> started;
  // The first is the state of a lone tool or of a pipe's producer, the second that of a pipe's
  // consumer.
  ToolState state, consumerState;
  // Called with the program and its arguments when a test ends a tool, so that it can write the
  // file the real tool would have written.
  std::function<void(const std::string&, const std::vector<std::string>&)> onFinish;
  bool stopped = false;

  // Nothing is recorded for a refused start, so the size of the list counts real starts only.
  bool Start(const std::string& program, const std::vector<std::string>& args) override {
    if (!present.count(program)) return false;
    started.emplace_back(program, args);
    state = ToolState{true, false, 0};
    return true;
  }
  // Both ends must be present or neither starts. A refusal leaves the list and the states as they
  // were, so the job can fall back to separate steps.
  bool StartPipe(const std::string& producer, const std::vector<std::string>& pa,
                 const std::string& consumer, const std::vector<std::string>& ca) override {
    if (!pipes || !present.count(producer) || !present.count(consumer)) return false;
    started.emplace_back(producer, pa);
    started.emplace_back(consumer, ca);
    state = consumerState = ToolState{true, false, 0};
    return true;
  }
  bool Exists(const std::string& program) override { return present.count(program) > 0; }
  ToolState Poll() override { return state; }
  ToolState PollConsumer() override { return consumerState; }
  // Only a tool that is still running changes, and it then counts as crashed with status 0. A tool
  // that had already ended keeps its result.
  void Stop() override {
    stopped = true;
    if (state.running) state = ToolState{false, true, 0};
    if (consumerState.running) consumerState = ToolState{false, true, 0};
  }
  // Ends the producer of a pipe (the first of the last two started).
  void FinishProducer(int code, bool crashed = false) {
    // Counts back two entries, so this is valid only while the pipe is the latest thing started.
    if (onFinish) onFinish(started[started.size() - 2].first, started[started.size() - 2].second);
    state = ToolState{false, crashed, code};
  }
  void FinishConsumer(int code, bool crashed = false) {
    if (onFinish) onFinish(started.back().first, started.back().second);
    consumerState = ToolState{false, crashed, code};
  }
  void Finish(int code, bool crashed = false) {
    // The callback runs before the state changes, so the output file is in place when the job next
    // polls and sees the tool ended.
    if (onFinish && !started.empty()) onFinish(started.back().first, started.back().second);
    state = ToolState{false, crashed, code};
  }
};

class FakeView final : public JobView {
 public:
  // Boxes are kept as title and text. One from Plain gets an empty title, which is how a test
  // tells it from one made by Warn.
  std::vector<std::pair<std::string, std::string>> status, boxes;
  void ShowStatus(const std::string& a, const std::string& b) override { status.emplace_back(a, b); }
  void Warn(const std::string& t, const std::string& x) override { boxes.emplace_back(t, x); }
  void Plain(const std::string& x) override { boxes.emplace_back("", x); }
};

// Gives each test its own folder tree with one real recording in it, plus recording fakes for the
// tools and the window. The folders and the name contain blanks and Japanese characters, so a path
// that is split or re-encoded on its way to a tool shows up as a wrong argument.
class SondrixJobTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path rec = dir / "録音 フォルダ";
  fs::path out = dir / "MP3 出力";
  const std::string name = "ニュース 特集_2024_0315_190000.WAV";
  FakeTools tools;
  FakeView view;
  std::ostringstream log;

  void SetUp() override {
    fs::create_directories(rec);
    fs::create_directories(out);
    // The recording has 48000 Hz while the fake converter writes 44100 Hz, so the rate alone tells
    // whether the file was replaced.
    ASSERT_TRUE(test::WriteWav(rec / name, 48000, 2, SF_FORMAT_PCM_16, 4800, test::Sine(997, 48000, 0.3)));
  }
  // Values go in without any separator: fs44 "1", emph "0" and gain "1" start the line with
  // "/fs441/#fs44/emph0/#emph/gain1/#gain". An empty string gives a segment that is present but
  // has no value.
  std::string Line(const std::string& fs44, const std::string& emph, const std::string& gain,
                   const std::string& form, const std::string& opti) {
    return "/fs44" + fs44 + "/#fs44/emph" + emph + "/#emph/gain" + gain + "/#gain/wave" + name +
           "/#wave/path" + rec.string() + "/#path/form" + form + "/#form/opti" + opti +
           "/#opti/comp" + out.string() + "/#comp";
  }
  std::string WavePath() { return rec.string() + "/" + name; }
  // The converter's output sits beside the recording under its name with "$" in front, so it can
  // take the recording's place by a rename within one folder.
  std::string TempPath() { return rec.string() + "/$" + name; }
  std::string Mp3Path() { return out.string() + "/ニュース 特集_2024_0315_190000.MP3"; }
  std::string WmaPath() { return out.string() + "/ニュース 特集_2024_0315_190000.WMA"; }
  // Where the encoders write until they have succeeded.
  std::string Mp3Temp() { return out.string() + "/$ニュース 特集_2024_0315_190000.MP3"; }
  std::string WmaTemp() { return out.string() + "/$ニュース 特集_2024_0315_190000.WMA"; }
  // Runs ticks until the job ends, finishing each started tool with `code` at once.
  int RunToEnd(SondrixJob& job, int code = 0) {
    // The result counts the last tick too, the one that returned false. The cap of 20 turns a job
    // that never ends into -1 and not into a hanging test.
    for (int i = 0; i < 20; ++i) {
      if (tools.state.running) tools.Finish(code);
      if (!job.Tick()) return i + 1;
    }
    return -1;
  }
  // The same loop for tests that build their own FakeTools for each row; RunToEnd finishes only
  // the tools of the fixture. Every tool ends with status 0 here.
  int RunToEndWith(SondrixJob& job, FakeTools& t) {
    for (int i = 0; i < 20; ++i) {
      if (t.state.running) t.Finish(0);
      if (!job.Tick()) return i + 1;
    }
    return -1;
  }
  void WriteFile(const std::string& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }
  static std::string ReadAll(const std::string& p) {
    // A file that does not exist reads as an empty string, so comparing with "" also covers "not
    // there".
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), {});
  }
};

// The value "9" with emph and gain "0" asks for no conversion, and the form WAVE needs no encoder.
// The first tick therefore passes straight to step 2 and the second finds nothing to do.
TEST_F(SondrixJobTest, WaveFormWithoutConversionEndsOnTheSecondTickWithoutATool) {
  SondrixJob job(Line("9", "0", "0", "WAVE", ""), dir.path().string(), tools, view, log);
  EXPECT_TRUE(job.Tick());
  EXPECT_EQ(job.step(), 2);
  EXPECT_FALSE(job.Tick());
  EXPECT_TRUE(tools.started.empty());
  EXPECT_EQ(job.exitCode(), 0);
}

// The arguments have a fixed order: the rate pair, then "d", then "a" or the loudness target. So
// fs44 "1", emph "1" and gain "R-23" give s44 p1 d r-23. A target is taken from -5 to -40 with
// both ends included; -4, -41, a leading zero or a fraction drop it without touching the other
// arguments.
TEST_F(SondrixJobTest, ConversionArgumentsFollowTheValues) {
  struct {
    std::string fs44, emph, gain;
    std::vector<std::string> args;
  } cases[] = {
      {"9", "0", "0", {}},
      {"2", "0", "0", {"s44", "p2"}},
      {"0", "1", "1", {"s44", "p0", "d", "a"}},
      {"9", "1", "0", {"d"}},
      {"9", "0", "1", {"a"}},
      {"3", "0", "1", {"s44", "p3", "a"}},
      // "emph" not "0" means de-emphasis; "gain" only "1" means normalisation.
      {"9", "2", "2", {"d"}},
      // "R" and a target in LUFS: loudness normalisation; anything near it is nothing.
      {"9", "0", "R-16", {"r-16"}},
      {"1", "1", "R-23", {"s44", "p1", "d", "r-23"}},
      {"9", "0", "R-5", {"r-5"}},
      {"9", "0", "R-40", {"r-40"}},
      {"9", "0", "R-4", {}},
      {"9", "0", "R-41", {}},
      {"9", "0", "R-016", {}},
      {"9", "0", "R16", {}},
      {"9", "0", "R-", {}},
      {"9", "0", "R-1x", {}},
      {"9", "0", "r-16", {}},
      {"9", "0", "R-16.5", {}},
      // Missing values (a malformed line) ask for nothing.
      {"", "", "", {}},
      {"", "1", "", {"d"}},
  };
  for (const auto& c : cases) {
    JobPaths j;
    j.fs44 = c.fs44;
    j.emph = c.emph;
    j.gain = c.gain;
    EXPECT_EQ(ConvertArguments(j), c.args) << c.fs44 << c.emph << c.gain;
    // The two functions must agree: otherwise the converter would be started with nothing to do,
    // or a conversion that was asked for would be passed over.
    EXPECT_EQ(NeedsConversion(j), !c.args.empty());
  }
}

TEST_F(SondrixJobTest, DerivesThePathsFromTheFolders) {
  JobPaths j = ReadJob(Line("9", "0", "0", "MP3a", ""), "/own");
  EXPECT_EQ(j.wavePath, WavePath());
  EXPECT_EQ(j.tempPath, TempPath());
  EXPECT_EQ(j.mp3Path, Mp3Path());
  EXPECT_EQ(j.wmaPath, WmaPath());
  // Missing folders become the program's own folder.
  JobPaths k = ReadJob("/waveA.WAV/#wave/path/gone/#path/formMP3a/#form", "/own");
  // This relies on "/gone" not existing on the machine. The line has no comp segment at all, and
  // that falls back in the same way.
  EXPECT_EQ(k.wavePath, "/own/A.WAV");
  EXPECT_EQ(k.mp3Path, "/own/A.MP3");
  // A name shorter than ".WAV" has no base.
  EXPECT_EQ(ReadJob("/waveAB/#wave", "/own").mp3Path, "/own/.MP3");
}

// Follows a whole run through two separate tools, since pipes are off. The converter's file takes
// the recording's name, the encoder then reads it under that name, and its own "$" file is renamed
// once it has succeeded.
TEST_F(SondrixJobTest, ConvertedFileReplacesTheRecordingThenTheEncoderRuns) {
  tools.present = {"waveconv", "lame"};
  tools.onFinish = [&](const std::string& prog, const std::vector<std::string>& a) {
    if (prog == "waveconv") {
      // The second argument is the converter's output. An ASSERT that fails in here leaves only
      // the callback, not the test.
      ASSERT_TRUE(test::WriteWav(a[1], 44100, 2, SF_FORMAT_PCM_16, 4410, test::Sine(997, 44100, 0.9)));
    } else {
      WriteFile(a.back(), "mp3 data");
    }
  };
  SondrixJob job(Line("1", "0", "1", "MP3a", "-b 128 -nopsy"), dir.path().string(), tools, view, log);
  // Tick 1 starts waveconv, tick 2 puts its file in place, tick 3 starts lame and tick 4 takes its
  // result and ends.
  EXPECT_EQ(RunToEnd(job), 4);
  ASSERT_EQ(tools.started.size(), 2u);
  EXPECT_EQ(tools.started[0].first, "waveconv");
  EXPECT_EQ(tools.started[0].second, (std::vector<std::string>{WavePath(), TempPath(), "s44", "p1", "a"}));
  // gogo and gogodll are missing: lame gets "-f" for "-nopsy".
  EXPECT_EQ(tools.started[1].first, "lame");
  EXPECT_EQ(tools.started[1].second, (std::vector<std::string>{"--quiet", "-b", "128", "-f", WavePath(), Mp3Temp()}));
  EXPECT_FALSE(fs::exists(WavePath()));  // MP3a keeps no wave
  EXPECT_FALSE(fs::exists(TempPath()));
  EXPECT_EQ(job.exitCode(), 0);
  ASSERT_GE(view.status.size(), 2u);
  EXPECT_EQ(view.status[0].first, "Ｆｓ変換／ディエンファシス／ノーマライズ処理中");
  // The status text puts the paths in quotes for reading, while the argument lists above hold them
  // bare, since each argument is passed on its own.
  EXPECT_EQ(view.status[0].second, "waveconv \"" + WavePath() + "\" \"" + TempPath() + "\" s44 p1 a");
  EXPECT_EQ(view.status.back().first, "ＭＰ３に変換中");
  EXPECT_EQ(view.status.back().second, "lame --quiet -b 128 -f \"" + WavePath() + "\" \"" + Mp3Temp() + "\"");
  EXPECT_EQ(ReadAll(Mp3Path()), "mp3 data");
  EXPECT_FALSE(fs::exists(Mp3Temp()));
  EXPECT_TRUE(view.boxes.empty());
}

// The MP3 encoders are tried as gogo, gogodll, lame, and the first one present wins. Only lame
// gets "--quiet" and a translated "-nopsy". For wm8eutil the option text becomes the value of
// "-a_setting", whereas wmcmd gets its options as they were written.
TEST_F(SondrixJobTest, EncodersAreTriedInOrderWithTheirArguments) {
  struct {
    std::string form, opti;
    std::set<std::string> present;
    std::string program;
    std::vector<std::string> args;
  } cases[] = {
      {"MP3a", "-b 128 -nopsy", {"gogo", "gogodll", "lame"}, "gogo", {"-b", "128", "-nopsy", WavePath(), Mp3Temp()}},
      {"WAVE+MP3b", "-b 128 -nopsy", {"gogodll", "lame"}, "gogodll", {"-b", "128", "-nopsy", WavePath(), Mp3Temp()}},
      {"MP3b", "", {"lame"}, "lame", {"--quiet", WavePath(), Mp3Temp()}},
      {"MP3a", "--tt \"夜の ニュース\"", {"lame"}, "lame", {"--quiet", "--tt", "夜の ニュース", WavePath(), Mp3Temp()}},
      {"WMAa", "128_44_2", {"wm8eutil"}, "wm8eutil",
       {"-input", WavePath(), "-output", WmaTemp(), "-a_setting", "128_44_2"}},
      {"WAVE+WMAb", "64_44_2", {"wm8eutil"}, "wm8eutil",
       {"-input", WavePath(), "-output", WmaTemp(), "-a_setting", "64_44_2"}},
      // Without options the adapter's default applies: no "-a_setting" with nothing after it.
      {"WMAa", "", {"wm8eutil"}, "wm8eutil", {"-input", WavePath(), "-output", WmaTemp()}},
      {"WMA9a", "-a_setting 128_44_2", {"wmcmd"}, "wmcmd",
       {"-input", WavePath(), "-output", WmaTemp(), "-a_setting", "128_44_2"}},
      {"WAVE+WMA9b", "", {"wmcmd"}, "wmcmd", {"-input", WavePath(), "-output", WmaTemp()}},
  };
  for (const auto& c : cases) {
    FakeTools t;
    t.present = c.present;
    FakeView v;
    SondrixJob job(Line("9", "0", "0", c.form, c.opti), dir.path().string(), t, v, log);
    // No conversion is wanted, so the first tick only moves on and the second starts the encoder.
    job.Tick();
    job.Tick();
    ASSERT_EQ(t.started.size(), 1u) << c.form;
    EXPECT_EQ(t.started[0].first, c.program) << c.form;
    EXPECT_EQ(t.started[0].second, c.args) << c.form;
    // Step 3 is the wait for the running encoder.
    EXPECT_EQ(job.step(), 3);
  }
}

// No tool is present in any row. The first row combines a wanted conversion with the form WAVE, so
// its one box can only come from the converter; the others want no conversion, so theirs comes
// from the encoding step.
TEST_F(SondrixJobTest, MissingToolsShowTheirBoxesAndLeaveTheWave) {
  struct {
    std::string fs44, form;
    std::string title, text;
  } cases[] = {
      {"1", "WAVE", "Ｆｓ変換／ディエンファシス／ノーマライズで異常発生", "「waveconv.exe」を利用できる状態ではありません。"},
      {"9", "WAVE+MP3a", "ＭＰ３化でエラー", "「ＭＰ３エンコーダ」を利用できる状態ではありません。"},
      {"9", "WMAb", "ＷＭＡ化でエラー", "「ＷＭＡ８エンコーダー」を利用できる状態ではありません。"},
      {"9", "WMA9a", "ＷＭＡ化でエラー", "「WMAエンコーダー」(9以上)を利用できる状態ではありません。"},
      {"9", "OGG", "", "OGG は未定義のファイル形式"},
  };
  for (const auto& c : cases) {
    FakeTools t;
    FakeView v;
    SondrixJob job(Line(c.fs44, "0", "0", c.form, ""), dir.path().string(), t, v, log);
    // The count keeps a job that never ends from hanging the test.
    int ticks = 0;
    while (job.Tick() && ticks < 10) ++ticks;
    // Exactly one box: a missing tool is reported once, not again on each tick.
    ASSERT_EQ(v.boxes.size(), 1u) << c.form;
    EXPECT_EQ(v.boxes[0], std::make_pair(c.title, c.text));
    EXPECT_EQ(job.exitCode(), 1);
    EXPECT_TRUE(fs::exists(WavePath()));
  }
}

// Status 0 is not enough to replace the recording. The converter's file must also be a WAV with
// samples in it, so a missing, empty, sample-free or garbage file counts as a failure just like a
// bad status or a kill.
TEST_F(SondrixJobTest, AFailedConversionNeverReplacesTheRecording) {
  // Kept as raw bytes, so that even a rewrite of the same sound would be noticed.
  std::string original;
  {
    std::ifstream f(WavePath(), std::ios::binary);
    original.assign(std::istreambuf_iterator<char>(f), {});
  }
  struct {
    const char* what;
    int code;
    bool crashed;
    // The row for an empty file creates it with braces, since with parentheses that statement
    // would declare a variable named p.
    std::function<void(const std::string&)> write;  // of the temporary file
  } cases[] = {
      {"non-zero status with output", 1, false,
       [](const std::string& p) { test::WriteWav(p, 44100, 2, SF_FORMAT_PCM_16, 100, test::Sine(1, 44100, 0)); }},
      {"killed", 0, true, [](const std::string& p) { std::ofstream(p) << "RIFF"; }},
      {"success but no file", 0, false, [](const std::string&) {}},
      {"success but empty file", 0, false, [](const std::string& p) { std::ofstream{p}; }},
      {"success but no samples", 0, false,
       [](const std::string& p) { test::WriteWav(p, 44100, 2, SF_FORMAT_PCM_16, 0, test::Sine(1, 44100, 0)); }},
      {"success but garbage", 0, false, [](const std::string& p) { std::ofstream(p) << std::string(500, 'x'); }},
  };
  for (const auto& c : cases) {
    FakeTools t;
    t.present = {"waveconv", "lame"};
    t.onFinish = [&](const std::string& prog, const std::vector<std::string>& a) {
      if (prog == "waveconv") c.write(a[1]);
      else std::ofstream(a.back()) << "mp3";
    };
    FakeView v;
    std::ostringstream l;
    // The form keeps the wave and the encoder is only started, never finished, so the recording is
    // still there for the next row.
    SondrixJob job(Line("2", "0", "0", "WAVE+MP3a", ""), dir.path().string(), t, v, l);
    ASSERT_TRUE(job.Tick());
    // The tool has to end between the two ticks: the first starts the converter and the second
    // judges what it left.
    t.Finish(c.code, c.crashed);
    ASSERT_TRUE(job.Tick());
    std::ifstream f(WavePath(), std::ios::binary);
    std::string now((std::istreambuf_iterator<char>(f)), {});
    EXPECT_EQ(now, original) << c.what;
    EXPECT_FALSE(fs::exists(TempPath())) << c.what;
    EXPECT_NE(l.str().find("is kept as recorded"), std::string::npos) << c.what << ": " << l.str();
    // The encoder still runs, on the recording as it was.
    ASSERT_TRUE(job.Tick());
    ASSERT_EQ(t.started.size(), 2u);
    EXPECT_EQ(t.started[1].first, "lame");
    // The failed conversion already decides the exit code, although the encoder has started
    // normally afterwards.
    EXPECT_EQ(job.exitCode(), 1);
  }
}

// Deleting the recording needs three things at once: a form without "WAVE+", a clean exit and an
// output that is not empty. In the row "empty output" the status is 0, yet the wave stays and the
// earlier file is not overwritten.
TEST_F(SondrixJobTest, TheWaveGoesOnlyWhenTheEncoderWroteItsFile) {
  struct {
    const char* what;
    std::string form;
    int code;
    bool crashed;
    std::string written;  // content of the output, "-" for none
    bool waveStays;
  } cases[] = {
      {"success", "MP3a", 0, false, "mp3", false},
      {"success, WAVE+ form", "WAVE+MP3a", 0, false, "mp3", true},
      {"no output", "MP3a", 0, false, "-", true},
      {"empty output", "WMAa", 0, false, "", true},
      {"failure status", "WMA9b", 2, false, "partial", true},
      {"killed", "MP3b", 0, true, "partial", true},
  };
  for (const auto& c : cases) {
    // Written anew for each row because the first one ends with the recording deleted.
    ASSERT_TRUE(test::WriteWav(rec / name, 48000, 2, SF_FORMAT_PCM_16, 480, test::Sine(997, 48000, 0.3)));
    // A file of the same name from an earlier run survives every failure.
    WriteFile(Mp3Path(), "earlier");
    WriteFile(WmaPath(), "earlier");
    FakeTools t;
    t.present = {"lame", "wm8eutil", "wmcmd"};
    t.onFinish = [&](const std::string&, const std::vector<std::string>& a) {
      // The WMA tools name their output after "-output", the fourth argument; the MP3 encoders
      // take it last.
      std::string outFile = a[0] == "-input" ? a[3] : a.back();
      if (c.written != "-") std::ofstream(outFile) << c.written;
    };
    FakeView v;
    std::ostringstream l;
    SondrixJob job(Line("9", "0", "0", c.form, c.form.find("WMA") != std::string::npos ? "128_44_2" : ""),
                   dir.path().string(), t, v, l);
    job.Tick();
    job.Tick();
    t.Finish(c.code, c.crashed);
    EXPECT_FALSE(job.Tick());
    EXPECT_EQ(fs::exists(WavePath()), c.waveStays) << c.what;
    // A failed encoder's leftovers are removed; a clean exit puts what it wrote in place.
    const std::string outFile = c.form.find("WMA") != std::string::npos ? WmaPath() : Mp3Path();
    // What the row should lead to, worked out from its inputs. For "failure status" the code is 2,
    // so the file must still read "earlier" although the tool wrote "partial".
    const bool wrote = c.code == 0 && !c.crashed && !c.written.empty() && c.written != "-";
    EXPECT_EQ(ReadAll(outFile), wrote ? c.written : "earlier") << c.what;
    EXPECT_FALSE(fs::exists(c.form.find("WMA") != std::string::npos ? WmaTemp() : Mp3Temp())) << c.what;
    // The content "mp3" appears only in the two successful rows, so it stands for success here.
    EXPECT_EQ(job.exitCode(), c.written == "mp3" ? 0 : 1) << c.what;
    if (c.written != "mp3") {
      EXPECT_NE(l.str().find("is kept"), std::string::npos) << c.what;
    }
  }
}

// zel's loudness figures beside the recording go with the outputs that are kept.
TEST_F(SondrixJobTest, TheLoudnessFileGoesWithTheOutputsThatAreKept) {
  const std::string figures = "integrated_lufs=-23.4\nloudness_range_lu=6.1\ntrue_peak_dbtp=-3.2\n";
  const std::string base = "ニュース 特集_2024_0315_190000";
  struct {
    const char* what;
    std::string form;
    // When false the encoder still ends with status 0 but writes nothing, which the job has to
    // treat as a failure.
    bool encoderWrites;
    bool sameFolder = false;   // the MP3 or WMA folder is the wave's
    bool blockedTarget = false;  // a folder stands where the copy would go
    // Expectations.
    bool besideWave = false, besideOutput = false;
  } cases[] = {
      {"wave form", "WAVE", false, false, false, true, false},
      {"mp3a moves it with the wave", "MP3a", true, false, false, false, true},
      {"wave+mp3b keeps both", "WAVE+MP3b", true, false, false, true, true},
      {"wmaa", "WMAa", true, false, false, false, true},
      {"wave+wma9a", "WAVE+WMA9a", true, false, false, true, true},
      {"a failed encoder leaves it with the wave", "MP3a", false, false, false, true, false},
      {"a failed encoder of a wave+ form", "WAVE+WMAb", false, false, false, true, false},
      {"one folder for both: one file", "MP3b", true, true, false, true, false},
      {"a copy that cannot be written leaves the original", "WMA9b", true, false, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    const fs::path r = d / "rec", o = c.sameFolder ? r : d / "out";
    fs::create_directories(r);
    fs::create_directories(o);
    ASSERT_TRUE(test::WriteWav(r / name, 48000, 2, SF_FORMAT_PCM_16, 480, test::Sine(997, 48000, 0.3)));
    WriteFile((r / (base + ".loudness.txt")).string(), figures);
    // The folder inside makes the blocking folder non-empty, so it can be neither overwritten by a
    // file nor removed by a plain delete.
    if (c.blockedTarget) fs::create_directories(o / (base + ".loudness.txt") / "x");
    FakeTools t;
    t.present = {"lame", "wm8eutil", "wmcmd"};
    t.onFinish = [&](const std::string&, const std::vector<std::string>& a) {
      if (c.encoderWrites) WriteFile(a[0] == "-input" ? a[3] : a.back(), "encoded");
    };
    FakeView v;
    std::ostringstream l;
    const std::string line = "/fs449/#fs44/emph0/#emph/gain0/#gain/wave" + name + "/#wave/path" + r.string() +
                             "/#path/form" + c.form + "/#form/opti/#opti/comp" + o.string() + "/#comp";
    SondrixJob job(line, d.path().string(), t, v, l);
    RunToEndWith(job, t);
    // The search from position 0 is a prefix test: "WAVE+MP3b" passes and "MP3b" does not. A
    // failed encoder keeps the recording whatever the form.
    const bool keeps = c.form == "WAVE" || c.form.rfind("WAVE+", 0) == 0;
    EXPECT_EQ(fs::exists(r / name), keeps || !c.encoderWrites);
    EXPECT_EQ(ReadAll((r / (base + ".loudness.txt")).string()), c.besideWave ? figures : "");
    // With the target blocked the figures must stay beside the wave's place even though the wave
    // itself is gone, and the log has to say so.
    if (c.blockedTarget) {
      EXPECT_NE(l.str().find("stays where it is"), std::string::npos) << l.str();
    } else if (!c.sameFolder) {
      EXPECT_EQ(ReadAll((o / (base + ".loudness.txt")).string()), c.besideOutput ? figures : "");
      // Nothing else appears beside the output (no temporaries).
      EXPECT_EQ(test::ListDir(o).size(), size_t(c.encoderWrites) + size_t(c.besideOutput));
    }
  }
  // Without a loudness file nothing appears.
  FakeTools t;
  // This last run uses the fixture's own folders, where no loudness file was ever written.
  t.present = {"lame"};
  t.onFinish = [&](const std::string&, const std::vector<std::string>& a) { WriteFile(a.back(), "encoded"); };
  SondrixJob job(Line("9", "0", "0", "WAVE+MP3a", ""), dir.path().string(), t, view, log);
  RunToEndWith(job, t);
  EXPECT_EQ(test::ListDir(out), std::vector<std::string>{base + ".MP3"});
}

// Aborts once during the conversion and once during the encoding. In both cases the tool is
// stopped, only the "$" file goes and the recording survives.
TEST_F(SondrixJobTest, AbortStopsTheToolAndRemovesItsPartialOutput) {
  tools.present = {"waveconv", "lame"};
  SondrixJob job(Line("1", "0", "0", "MP3a", ""), dir.path().string(), tools, view, log);
  job.Tick();
  // Stands for what a converter stopped halfway would have left behind.
  WriteFile(TempPath(), "RIFF partial");
  job.Abort();
  EXPECT_TRUE(tools.stopped);
  EXPECT_FALSE(fs::exists(TempPath()));
  EXPECT_TRUE(fs::exists(WavePath()));
  EXPECT_EQ(job.exitCode(), 1);

  // The second job can use the same recording because the first abort left it in place.
  FakeTools t2;
  t2.present = {"lame"};
  SondrixJob enc(Line("9", "0", "0", "MP3a", ""), dir.path().string(), t2, view, log);
  enc.Tick();
  enc.Tick();
  // An output from an earlier run must outlive the abort, as only the "$" name belongs to the
  // running encoder.
  WriteFile(Mp3Path(), "earlier");
  WriteFile(Mp3Temp(), "partial");
  enc.Abort();
  EXPECT_TRUE(t2.stopped);
  EXPECT_FALSE(fs::exists(Mp3Temp()));
  EXPECT_EQ(ReadAll(Mp3Path()), "earlier");
  EXPECT_TRUE(fs::exists(WavePath()));
}

// The converter streaming into the encoder: who fails how, and what is left.
enum class Wave { Unchanged, Converted, Deleted };
// The defaults describe a run in which all goes well and the wave is not kept, so a row names only
// what differs. Designated initialisers must follow the order of declaration, so moving a field
// means reordering the rows.
struct PipeRow {
  std::string name, form;
  int converterCode = 0;
  bool converterCrashed = false;
  bool converterWritesGarbage = false;  // status 0 but no WAV in the file
  int encoderCode = 0;
  // The encoder's end is seen before the converter's, as happens when the encoder quits and breaks
  // the stream.
  bool encoderEndsFirst = false;
  // Expectations.
  Wave wave = Wave::Deleted;
  bool newOutput = true;  // else the earlier file of that name is still there
  bool encoderAgain = false;  // on the recording as it is, after a failed conversion
  int exitCode = 0;
  // An empty text is found in any log, so a row without it makes no claim about the log.
  std::string logHas = {};
};
void PrintTo(const PipeRow& r, std::ostream* os) { *os << r.name; }

// The fixture already derives from Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in Test a second time.
class SondrixPipeTest : public SondrixJobTest, public ::testing::WithParamInterface<PipeRow> {};

// Plays one row from the start of the pipe to the end of the job: both tools start in one tick,
// end in the order and with the status the row gives, and then the files, the exit code and the
// log are compared.
TEST_P(SondrixPipeTest, KeepsTheRecordingUnlessEveryToolItNeedsSucceeded) {
  const PipeRow& r = GetParam();
  const bool wma = r.form.find("WMA") != std::string::npos;
  const bool keeps = r.form.rfind("WAVE+", 0) == 0;
  const std::string original = ReadAll(WavePath());
  WriteFile(wma ? WmaPath() : Mp3Path(), "earlier");
  tools.present = {"waveconv", "lame", "wm8eutil", "wmcmd"};
  tools.pipes = true;
  tools.onFinish = [&](const std::string& prog, const std::vector<std::string>& a) {
    if (prog == "waveconv") {
      // With "-" as output the sound goes down the stream, so there is no file to write.
      if (a[1] == "-") return;
      if (r.converterWritesGarbage) WriteFile(a[1], "garbage");
      else ASSERT_TRUE(test::WriteWav(a[1], 44100, 2, SF_FORMAT_PCM_16, 4410, test::Sine(997, 44100, 0.9)));
    } else if (a[0] != "-" || r.encoderCode == 0) {
      WriteFile(a[0] == "-input" ? a[3] : a.back(), "encoded");
    }
  };
  SondrixJob job(Line("1", "0", "1", r.form, wma ? "128_44_2" : "-b 128 -nopsy"), dir.path().string(), tools,
                 view, log);
  ASSERT_TRUE(job.Tick());
  ASSERT_EQ(tools.started.size(), 2u);
  // Both run at once: the converter writes to standard output ("-"), or to the file and the
  // stream ("t") for the forms that keep the wave; the encoder reads "-".
  std::vector<std::string> conv = {WavePath(), keeps ? TempPath() : "-", "s44", "p1", "a"};
  if (keeps) conv.push_back("t");
  EXPECT_EQ(tools.started[0], std::make_pair(std::string("waveconv"), conv));
  const std::string encoder = !wma ? "lame" : r.form.find("WMA9") != std::string::npos ? "wmcmd" : "wm8eutil";
  // On the stream lame is called without "--quiet", unlike the run on a file, and "-" stands where
  // the recording's path would be.
  std::vector<std::string> enc = !wma ? std::vector<std::string>{"-b", "128", "-f", "-", Mp3Temp()}
                                      : std::vector<std::string>{"-input", "-", "-output", WmaTemp()};
  // Only wm8eutil has its option text put behind "-a_setting"; wmcmd gets the bare text.
  if (encoder == "wm8eutil") enc.push_back("-a_setting");
  if (wma) enc.push_back("128_44_2");
  EXPECT_EQ(tools.started[1], std::make_pair(encoder, enc));

  // Must come before the converter's end, so that the next tick finds both tools finished.
  if (r.encoderEndsFirst) tools.FinishConsumer(r.encoderCode);
  tools.FinishProducer(r.converterCode, r.converterCrashed);
  bool more = job.Tick();
  // A converter that succeeded leaves the job waiting in step 3 for the encoder to finish what it
  // has read, so the encoder's end is given here and needs one more tick.
  if (more && job.step() == 3) {
    tools.FinishConsumer(r.encoderCode);
    more = job.Tick();
  }
  if (r.encoderAgain) {
    ASSERT_TRUE(more);
    ASSERT_TRUE(job.Tick());  // step 2: the encoder as without the pipe
    // The two from the pipe and one more: the encoder is started again, the converter is not.
    ASSERT_EQ(tools.started.size(), 3u);
    EXPECT_EQ(tools.started[2].first, encoder);
    // The recording's path among the arguments shows that this run reads the file and not the
    // stream.
    EXPECT_NE(std::find(tools.started[2].second.begin(), tools.started[2].second.end(), WavePath()),
              tools.started[2].second.end());
    tools.Finish(0);
    more = job.Tick();
  }
  EXPECT_FALSE(more);
  switch (r.wave) {
    case Wave::Unchanged: EXPECT_EQ(ReadAll(WavePath()), original); break;
    case Wave::Converted: {
      // Reading the file back proves it is a whole WAV, and its 44100 Hz can only come from the
      // converter.
      test::WavData w;
      ASSERT_TRUE(test::ReadWav(WavePath(), &w));
      EXPECT_EQ(w.rate, 44100);
      break;
    }
    case Wave::Deleted: EXPECT_FALSE(fs::exists(WavePath())); break;
  }
  EXPECT_EQ(ReadAll(wma ? WmaPath() : Mp3Path()), r.newOutput ? "encoded" : "earlier");
  EXPECT_FALSE(fs::exists(TempPath()));
  // In the rows with a failing encoder a file was written under the "$" name, so this shows that
  // it was removed.
  EXPECT_FALSE(fs::exists(wma ? WmaTemp() : Mp3Temp()));
  EXPECT_EQ(job.exitCode(), r.exitCode);
  EXPECT_NE(log.str().find(r.logHas), std::string::npos) << log.str();
  // Tools that start and then fail are reported through the log and the exit code; no box appears
  // for them.
  EXPECT_TRUE(view.boxes.empty());
}

// A converter status of 4 together with a failed encoder is blamed on the encoder, so there is no
// second try. What remains depends on the form: for WMAb the sound went only down the stream and
// the recording stays as it was, while for WAVE+WMAb the converter's complete file still replaces
// it. An encoder that ends with status 0 while the converter reports 4 has not read everything, so
// its output is dropped too.
INSTANTIATE_TEST_SUITE_P(
    Rows, SondrixPipeTest,
    ::testing::Values(
        PipeRow{.name = "mp3a", .form = "MP3a"},
        PipeRow{.name = "wave_plus_mp3b", .form = "WAVE+MP3b", .wave = Wave::Converted},
        PipeRow{.name = "wmaa", .form = "WMAa"},
        PipeRow{.name = "wave_plus_wma9b", .form = "WAVE+WMA9b", .wave = Wave::Converted},
        // A failed conversion: what the encoder made of the cut stream goes, and it encodes the
        // recording as it is.
        PipeRow{.name = "mp3a_converter_fails", .form = "MP3a", .converterCode = 1, .encoderAgain = true,
                .exitCode = 1, .logHas = "waveconv exited with status 1"},
        PipeRow{.name = "wave_plus_mp3a_converter_killed", .form = "WAVE+MP3a", .converterCrashed = true,
                .wave = Wave::Unchanged, .encoderAgain = true, .exitCode = 1, .logHas = "waveconv was killed"},
        PipeRow{.name = "wave_plus_wmaa_converter_writes_no_wav", .form = "WAVE+WMAa",
                .converterWritesGarbage = true, .wave = Wave::Unchanged, .encoderAgain = true, .exitCode = 1,
                .logHas = "is not usable"},
        PipeRow{.name = "wma9a_converter_fails", .form = "WMA9a", .converterCode = 1, .encoderAgain = true,
                .exitCode = 1},
        // A failed encoder: the stream broke (status 4), or it failed after reading it all.
        PipeRow{.name = "wmab_encoder_fails", .form = "WMAb", .converterCode = 4, .encoderCode = 1,
                .encoderEndsFirst = true, .wave = Wave::Unchanged, .newOutput = false, .exitCode = 1,
                .logHas = "wm8eutil exited with status 1"},
        PipeRow{.name = "wave_plus_wmab_encoder_fails", .form = "WAVE+WMAb", .converterCode = 4, .encoderCode = 1,
                .encoderEndsFirst = true, .wave = Wave::Converted, .newOutput = false, .exitCode = 1},
        PipeRow{.name = "wave_plus_mp3a_encoder_fails_at_the_end", .form = "WAVE+MP3a", .encoderCode = 2,
                .wave = Wave::Converted, .newOutput = false, .exitCode = 1, .logHas = "lame exited with status 2"},
        PipeRow{.name = "mp3b_encoder_stops_reading_yet_succeeds", .form = "MP3b", .converterCode = 4,
                .encoderEndsFirst = true, .wave = Wave::Unchanged, .newOutput = false, .exitCode = 1,
                .logHas = "stopped reading"},
        PipeRow{.name = "wma9b_encoder_killed", .form = "WMA9b", .converterCode = 4, .encoderCode = 137,
                .encoderEndsFirst = true, .wave = Wave::Unchanged, .newOutput = false, .exitCode = 1}),
    [](const auto& i) { return i.param.name; });

// Pipes are switched on and would start, so the single entry shows that the job itself chose
// separate steps. gogo comes before lame and takes a file, hence the converter writes to the "$"
// file and gets no "t".
TEST_F(SondrixJobTest, NoPipeWhenAnEncoderThatReadsOnlyFilesComesFirst) {
  tools.present = {"waveconv", "gogo", "lame"};
  tools.pipes = true;
  SondrixJob job(Line("1", "0", "0", "MP3a", ""), dir.path().string(), tools, view, log);
  job.Tick();
  ASSERT_EQ(tools.started.size(), 1u);
  EXPECT_EQ(tools.started[0].second, (std::vector<std::string>{WavePath(), TempPath(), "s44", "p1"}));
}

// The job relies on this check before it lets a converted file replace a recording. Sample format
// and channel count do not matter: 16-bit stereo and float mono both pass.
TEST(IsUsableWav, AcceptsOnlyAWholeWavWithSamples) {
  TempDir dir;
  ASSERT_TRUE(test::WriteWav(dir / "ok.wav", 44100, 2, SF_FORMAT_PCM_16, 100, test::Sine(997, 44100, 0.5)));
  ASSERT_TRUE(test::WriteWav(dir / "float.wav", 44100, 1, SF_FORMAT_FLOAT, 100, test::Sine(997, 44100, 0.5)));
  ASSERT_TRUE(test::WriteWav(dir / "none.wav", 44100, 2, SF_FORMAT_PCM_16, 0, test::Sine(997, 44100, 0.5)));
  std::string ok;
  {
    std::ifstream f(dir / "ok.wav", std::ios::binary);
    ok.assign(std::istreambuf_iterator<char>(f), {});
  }
  // Ten bytes short, the sound data ends before the length given in the header, as after a full
  // disk or a killed tool.
  std::ofstream(dir / "cut.wav", std::ios::binary) << ok.substr(0, ok.size() - 10);
  // Thirty bytes end inside the header, which takes 44 bytes in a plain PCM WAV.
  std::ofstream(dir / "header.wav", std::ios::binary) << ok.substr(0, 30);
  std::ofstream(dir / "text.wav") << "hello, this is not sound at all";
  EXPECT_TRUE(IsUsableWav((dir / "ok.wav").string()));
  EXPECT_TRUE(IsUsableWav((dir / "float.wav").string()));
  std::string why;
  // The last name was never created, so a file that cannot be opened is rejected with a reason
  // like the others.
  for (const char* bad : {"none.wav", "cut.wav", "header.wav", "text.wav", "missing.wav"}) {
    EXPECT_FALSE(IsUsableWav((dir / bad).string(), &why)) << bad;
    EXPECT_FALSE(why.empty()) << bad;
  }
}

}  // namespace
}  // namespace zel::postproc
