// The built sondrix, started with the command line zel sends, on a small generated recording in
// a folder with blanks and Japanese characters. Real waveconv, lame and ffmpeg where a row says
// so; small shell scripts stand in for tools that fail, hang or write nothing. In every row the
// recording survives unless the form says it goes and its MP3 or WMA file was written.

#include <ebur128.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

#include "support/audio_programs.h"

namespace zel::test {
namespace {

const std::string kBin = ZEL_BIN_DIR;
const std::string kName = "ニュース 特集_2024_0315_190000.WAV";
const std::string kBase = "ニュース 特集_2024_0315_190000";
const std::string kSystemPath = "/usr/local/bin:/usr/bin:/bin";

enum class Wave { Unchanged, Converted, Deleted };
enum class Out { None, Mp3, Wma, Earlier };

struct Row {
  std::string name;
  std::string fs44, emph, gain, form, opti;
  // Tools beside the sondrix under test: "real" links the built or installed program,
  // anything else is the body of a /bin/sh script.
  std::map<std::string, std::string> tools;
  std::string path = kSystemPath;  // PATH of sondrix
  bool sigtermWhileToolRuns = false;  // once a tool has touched $ZEL_TEST_TOOL_RUNNING
  // Expectations.
  int exitCode = 0;
  Wave wave = Wave::Unchanged;
  Out out = Out::None;
  std::vector<std::string> stderrHas = {};
  std::string rawCommandLine = {};  // replaces the built line when set
  bool earlierMp3 = false;          // an MP3 of the same name from an earlier run is there
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

std::string ReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

class SondrixRun : public ::testing::TestWithParam<Row> {
 protected:
  TempDir dir;
  fs::path bin = dir / "bin";
  fs::path rec = dir / "録音 フォルダ";
  fs::path out = dir / "MP3 出力";

  std::string CommandLine(const Row& r) {
    return "/fs44" + r.fs44 + "/#fs44/emph" + r.emph + "/#emph/gain" + r.gain + "/#gain/wave" + kName +
           "/#wave/path" + rec.string() + "/#path/form" + r.form + "/#form/opti" + r.opti +
           "/#opti/comp" + out.string() + "/#comp";
  }

  void InstallTool(const std::string& name, const std::string& body) {
    fs::path p = bin / name;
    if (body == "real") {
      fs::path real = fs::exists(kBin + "/" + name) ? fs::path(kBin + "/" + name) : fs::path("/usr/bin/" + name);
      fs::create_symlink(real, p);
      return;
    }
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }
};

TEST_P(SondrixRun, KeepsTheRecordingUnlessItsFormRemovesIt) {
  const Row& r = GetParam();
  fs::create_directories(bin);
  fs::create_directories(rec);
  fs::create_directories(out);
  ASSERT_TRUE(WriteWav(rec / kName, 48000, 2, SF_FORMAT_PCM_16, 48000 * 3 / 2, Sine(997, 48000, 0.3)));
  const std::string original = ReadAll(rec / kName);
  if (r.earlierMp3) std::ofstream(out / (kBase + ".MP3"), std::ios::binary) << "earlier";

  // A copy of sondrix in a folder of its own, so that each row chooses the tools beside it.
  fs::copy_file(kBin + "/sondrix", bin / "sondrix");
  for (const auto& [name, body] : r.tools) InstallTool(name, body);

  const std::string cmd = r.rawCommandLine.empty() ? CommandLine(r) : r.rawCommandLine;
  const fs::path running = dir / "tool-running";
  ChildOptions o;
  o.env = {"PATH=" + r.path, "ZEL_UI_LOG=1", "ZEL_UI_AUTO=1", "QT_QPA_PLATFORM=offscreen",
           "ZEL_TEST_TOOL_RUNNING=" + running.string()};
  o.err = dir / "sondrix.err";
  Child p({(bin / "sondrix").string(), cmd}, o);
  if (r.sigtermWhileToolRuns) {
    ASSERT_TRUE(WaitFor([&] { return fs::exists(running) || !p.Running(); }, 30));
    ASSERT_TRUE(p.Running()) << "ended before the signal";
    p.Signal(SIGTERM);
  }
  const int code = p.Wait(60);
  const std::string err = Slurp(dir / "sondrix.err");
  ASSERT_GE(code, 0) << "still running after a minute\n" << err;
  EXPECT_LT(code, 128) << "ended by a signal\n" << err;
  EXPECT_EQ(code, r.exitCode) << err;
  for (const std::string& s : r.stderrHas) EXPECT_NE(err.find(s), std::string::npos) << "missing: " << s << "\n" << err;

  switch (r.wave) {
    case Wave::Unchanged:
      EXPECT_EQ(ReadAll(rec / kName), original) << err;
      break;
    case Wave::Converted: {
      WavData w;
      ASSERT_TRUE(ReadWav(rec / kName, &w)) << err;
      EXPECT_EQ(w.rate, 44100);
      EXPECT_EQ(w.frames(), 44100 * 3 / 2);
      break;
    }
    case Wave::Deleted:
      EXPECT_FALSE(fs::exists(rec / kName)) << err;
      break;
  }
  // Never a temporary file left behind, never a stray output.
  EXPECT_FALSE(fs::exists(rec / ("$" + kName)));
  std::vector<std::string> outputs = ListDir(out);
  switch (r.out) {
    case Out::None: EXPECT_TRUE(outputs.empty()) << outputs.size(); break;
    case Out::Mp3: {
      ASSERT_EQ(outputs, std::vector<std::string>{kBase + ".MP3"}) << err;
      std::string head = ReadAll(out / (kBase + ".MP3")).substr(0, 3);
      EXPECT_TRUE(head == "ID3" || (uint8_t(head[0]) == 0xFF && (uint8_t(head[1]) & 0xE0) == 0xE0));
      break;
    }
    case Out::Earlier:
      ASSERT_EQ(outputs, std::vector<std::string>{kBase + ".MP3"}) << err;
      EXPECT_EQ(ReadAll(out / (kBase + ".MP3")), "earlier");
      break;
    case Out::Wma: {
      ASSERT_EQ(outputs, std::vector<std::string>{kBase + ".WMA"}) << err;
      std::string head = ReadAll(out / (kBase + ".WMA")).substr(0, 4);
      EXPECT_EQ(head, std::string("\x30\x26\xB2\x75", 4));  // the ASF header object
      break;
    }
  }
}

// Stand-ins for tools. $2 of waveconv is its output; the last argument of lame is the MP3.
const char* kLastArg = "for a; do last=\"$a\"; done; ";

std::vector<Row> Rows() {
  const std::string noPath = "/nonexistent";
  std::vector<Row> rows = {
      {.name = "wave_form_no_conversion_runs_no_tool",
       .fs44 = "9", .emph = "0", .gain = "0", .form = "WAVE", .opti = "", .tools = {},
       .path = noPath},
      {.name = "fs44_2_wave_form_replaces_the_recording",
       .fs44 = "2", .emph = "0", .gain = "0", .form = "WAVE", .opti = "",
       .tools = {{"waveconv", "real"}}, .path = noPath, .wave = Wave::Converted},
      {.name = "mp3a_with_nopsy_through_lame_deletes_the_wave",
       .fs44 = "9", .emph = "0", .gain = "0", .form = "MP3a", .opti = "-b 128 -nopsy", .tools = {},
       .wave = Wave::Deleted, .out = Out::Mp3},
      {.name = "all_conversions_then_wave_plus_mp3b",
       .fs44 = "3", .emph = "1", .gain = "1", .form = "WAVE+MP3b", .opti = "-b 96",
       .tools = {{"waveconv", "real"}}, .wave = Wave::Converted, .out = Out::Mp3},
      {.name = "wmaa_through_wm8eutil_deletes_the_wave",
       .fs44 = "9", .emph = "0", .gain = "0", .form = "WMAa", .opti = "128_44_2",
       .tools = {{"wm8eutil", "real"}}, .wave = Wave::Deleted, .out = Out::Wma},
      {.name = "wave_plus_wma9b_keeps_the_wave",
       .fs44 = "2", .emph = "0", .gain = "1", .form = "WAVE+WMA9b", .opti = "-a_setting 64_44_2",
       .tools = {{"waveconv", "real"}, {"wmcmd", "real"}}, .wave = Wave::Converted, .out = Out::Wma},
      {.name = "wma9a_option_the_encoder_cannot_honour",
       .fs44 = "9", .emph = "0", .gain = "0", .form = "WMA9a", .opti = "-a_codec WMA9PRO",
       .tools = {{"wmcmd", "real"}}, .exitCode = 1, .stderrHas = {"codec WMA9PRO is not supported", "wmcmd exited with status 2"}},
      // Missing tools: their boxes, seen through ZEL_UI_LOG and answered by ZEL_UI_AUTO.
      {.name = "missing_waveconv",
       .fs44 = "1", .emph = "0", .gain = "0", .form = "WAVE+MP3a", .opti = "", .tools = {},
       .path = noPath, .exitCode = 1,
       .stderrHas = {"Ｆｓ変換／ディエンファシス／ノーマライズで異常発生\t「waveconv.exe」を利用できる状態ではありません。"}},
      {.name = "missing_mp3_encoder",
       .fs44 = "9", .emph = "0", .gain = "0", .form = "MP3b", .opti = "-b 128", .tools = {},
       .path = noPath, .exitCode = 1,
       .stderrHas = {"ＭＰ３化でエラー\t「ＭＰ３エンコーダ」を利用できる状態ではありません。"}},
      {.name = "missing_wma8_encoder",
       .fs44 = "9", .emph = "0", .gain = "0", .form = "WMAa", .opti = "128_44_2", .tools = {},
       .path = noPath, .exitCode = 1,
       .stderrHas = {"ＷＭＡ化でエラー\t「ＷＭＡ８エンコーダー」を利用できる状態ではありません。"}},
      {.name = "missing_wma9_encoder",
       .fs44 = "9", .emph = "0", .gain = "0", .form = "WAVE+WMA9b", .opti = "", .tools = {},
       .path = noPath, .exitCode = 1,
       .stderrHas = {"ＷＭＡ化でエラー\t「WMAエンコーダー」(9以上)を利用できる状態ではありません。"}},
      {.name = "undefined_form",
       .fs44 = "9", .emph = "0", .gain = "0", .form = "OGG", .opti = "", .tools = {},
       .path = noPath, .exitCode = 1, .stderrHas = {"\tOGG は未定義のファイル形式"}},
      // A conversion that fails in any way leaves the recording; the encoder runs on it.
      {.name = "waveconv_fails_after_writing",
       .fs44 = "1", .emph = "0", .gain = "1", .form = "WAVE+MP3a", .opti = "-b 128",
       .tools = {{"waveconv", "cp \"$1\" \"$2\"; exit 3"}}, .exitCode = 1, .out = Out::Mp3,
       .stderrHas = {"waveconv exited with status 3"}},
      {.name = "waveconv_succeeds_with_an_empty_file",
       .fs44 = "1", .emph = "0", .gain = "0", .form = "WAVE+MP3a", .opti = "-b 128",
       .tools = {{"waveconv", ": > \"$2\"; exit 0"}}, .exitCode = 1, .out = Out::Mp3,
       .stderrHas = {"is not usable"}},
      {.name = "waveconv_killed_half_way",
       .fs44 = "2", .emph = "1", .gain = "0", .form = "WAVE", .opti = "",
       .tools = {{"waveconv", "head -c 3000 \"$1\" > \"$2\"; kill -9 $$"}}, .exitCode = 1,
       .stderrHas = {"waveconv was killed"}},
      // An encoder that writes nothing, or fails, never costs the wave.
      {.name = "encoder_writes_nothing",
       .fs44 = "9", .emph = "0", .gain = "0", .form = "MP3a", .opti = "-b 128",
       .tools = {{"lame", "exit 0"}}, .exitCode = 1, .stderrHas = {"lame wrote no"}},
      {.name = "encoder_fails_with_partial_output",
       .fs44 = "9", .emph = "0", .gain = "0", .form = "MP3b", .opti = "",
       .tools = {{"lame", std::string(kLastArg) + "echo partial > \"$last\"; exit 1"}}, .exitCode = 1,
       .stderrHas = {"lame exited with status 1"}},
      {.name = "failing_encoder_leaves_an_earlier_mp3_of_the_same_name",
       .fs44 = "9", .emph = "0", .gain = "0", .form = "MP3a", .opti = "",
       .tools = {{"lame", std::string(kLastArg) + "echo partial > \"$last\"; exit 1"}}, .exitCode = 1,
       .out = Out::Earlier, .stderrHas = {"lame exited with status 1"}, .earlierMp3 = true},
      {.name = "wmaa_with_empty_options_takes_the_adapters_default",
       .fs44 = "9", .emph = "0", .gain = "0", .form = "WMAa", .opti = "",
       .tools = {{"wm8eutil", "real"}}, .wave = Wave::Deleted, .out = Out::Wma},
      // SIGTERM stops the tool, removes what it half wrote, and leaves the recording.
      {.name = "sigterm_during_conversion",
       .fs44 = "1", .emph = "0", .gain = "0", .form = "MP3a", .opti = "",
       .tools = {{"waveconv", "head -c 3000 \"$1\" > \"$2\"; : > \"$ZEL_TEST_TOOL_RUNNING\"; exec sleep 30"}},
       .sigtermWhileToolRuns = true,
       .exitCode = 1, .stderrHas = {"stopped while waveconv ran"}},
      {.name = "sigterm_during_encoding",
       .fs44 = "9", .emph = "0", .gain = "0", .form = "MP3a", .opti = "",
       .tools = {{"lame", std::string(kLastArg) +
                          "echo partial > \"$last\"; : > \"$ZEL_TEST_TOOL_RUNNING\"; exec sleep 30"}},
       .sigtermWhileToolRuns = true, .exitCode = 1, .stderrHas = {"stopped while lame ran"}},
      // A malformed line: the wave segment is never closed, so nothing after it is read.
      {.name = "malformed_line_unclosed_wave",
       .fs44 = "", .emph = "", .gain = "", .form = "", .opti = "", .tools = {},
       .path = noPath, .exitCode = 1, .stderrHas = {"\t は未定義のファイル形式"},
       .rawCommandLine = "/fs449/#fs44/emph0/#emph/gain0/#gain/wave" + kName + "/formMP3a/#form"},
  };
  // Every form with an encoder, converting into it through the pipe, with the encoder or the
  // converter failing half way through the stream.
  const char* forms[] = {"MP3a", "MP3b", "WAVE+MP3a", "WAVE+MP3b", "WMAa", "WMAb", "WAVE+WMAa", "WAVE+WMAb",
                         "WMA9a", "WMA9b", "WAVE+WMA9a", "WAVE+WMA9b"};
  for (std::string form : forms) {
    const bool keeps = form.rfind("WAVE+", 0) == 0;
    const bool wma = form.find("WMA") != std::string::npos;
    const std::string encoder = !wma ? "lame" : form.find("WMA9") != std::string::npos ? "wmcmd" : "wm8eutil";
    const std::string opti = !wma ? "-b 128" : encoder == "wm8eutil" ? "128_44_2" : "";
    std::string id = form;
    std::replace(id.begin(), id.end(), '+', '_');
    // The encoder reads a little, then fails: the stream breaks; nothing is replaced but by a
    // complete conversion, nothing deleted.
    rows.push_back({.name = id + "_encoder_fails_mid_stream", .fs44 = "1", .emph = "0", .gain = "1",
                    .form = form, .opti = opti,
                    .tools = {{"waveconv", "real"}, {encoder, "head -c 20000 > /dev/null; exit 1"}},
                    .exitCode = 1, .wave = keeps ? Wave::Converted : Wave::Unchanged,
                    .stderrHas = {encoder + " exited with status 1"}});
    // The converter fails after part of the stream: the encoder's result from it goes, and the
    // recording is encoded as it is.
    rows.push_back({.name = id + "_converter_fails_mid_stream", .fs44 = "1", .emph = "0", .gain = "0",
                    .form = form, .opti = opti,
                    .tools = {{"waveconv", keeps ? "head -c 50000 \"$1\" | tee \"$2\"; exit 3"
                                                 : "head -c 50000 \"$1\"; exit 3"},
                              {encoder, "real"}},
                    .exitCode = 1, .wave = keeps ? Wave::Unchanged : Wave::Deleted,
                    .out = wma ? Out::Wma : Out::Mp3, .stderrHas = {"waveconv exited with status 3"}});
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, SondrixRun, ::testing::ValuesIn(Rows()),
                         [](const auto& i) { return i.param.name; });

// The line of the example zel sends, run by the sondrix of the build with the tools beside it.
TEST(Sondrix, RunsTheExampleLineAsZelSendsIt) {
  TempDir dir;
  fs::path rec = dir / "REC", mp3 = dir / "MP3";
  fs::create_directories(rec);
  fs::create_directories(mp3);
  const std::string name = "ニュース_2024_0315_190000.WAV";
  ASSERT_TRUE(WriteWav(rec / name, 48000, 2, SF_FORMAT_PCM_16, 48000, Sine(997, 48000, 0.25)));
  const std::string line = "/fs441/#fs44/emph0/#emph/gain1/#gain/wave" + name + "/#wave/path" + rec.string() +
                           "/#path/formWAVE+MP3a/#form/opti-b 128 -nopsy/#opti/comp" + mp3.string() + "/#comp";
  RunResult r = RunProgram(kBin + "/sondrix", {line}, {{"ZEL_UI_LOG", "1"}, {"ZEL_UI_AUTO", "1"}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  WavData w;
  ASSERT_TRUE(ReadWav(rec / name, &w));
  EXPECT_EQ(w.rate, 44100);
  EXPECT_GT(20 * std::log10(PeakAbs(w)), -0.1);  // normalised
  EXPECT_GT(fs::file_size(mp3 / "ニュース_2024_0315_190000.MP3"), 1000u);
  EXPECT_EQ(ListDir(rec), std::vector<std::string>{name});
  EXPECT_EQ(r.err.find("\t"), std::string::npos) << "no box expected: " << r.err;
}

// Loudness normalisation ("R" and the target as the gain) through real waveconv and encoders,
// with zel's loudness file beside the recording: the kept wave reaches the target, the file
// goes with the outputs kept.
struct LoudnessRow {
  std::string name, gain, form, opti;
  bool waveKept, encoded;
};
void PrintTo(const LoudnessRow& r, std::ostream* os) { *os << r.name; }

class SondrixLoudness : public ::testing::TestWithParam<LoudnessRow> {};

double IntegratedLufs(const WavData& w) {
  ebur128_state* st = ebur128_init(unsigned(w.channels), unsigned(w.rate), EBUR128_MODE_I);
  ebur128_add_frames_double(st, w.samples.data(), size_t(w.frames()));
  double v = 0;
  ebur128_loudness_global(st, &v);
  ebur128_destroy(&st);
  return v;
}

TEST_P(SondrixLoudness, NormalisesTheWaveAndKeepsTheFiguresWithTheOutputs) {
  const LoudnessRow& r = GetParam();
  TempDir dir;
  fs::path rec = dir / "録音", out = dir / "出力";
  fs::create_directories(rec);
  fs::create_directories(out);
  ASSERT_TRUE(WriteWav(rec / kName, 48000, 2, SF_FORMAT_PCM_16, 48000 * 3, Sine(997, 48000, std::pow(10.0, -1.5))));
  const std::string figures = "integrated_lufs=-30.0\nloudness_range_lu=0.0\ntrue_peak_dbtp=-30.0\n";
  std::ofstream(rec / (kBase + ".loudness.txt"), std::ios::binary) << figures;
  const std::string line = "/fs441/#fs44/emph0/#emph/gain" + r.gain + "/#gain/wave" + kName + "/#wave/path" +
                           rec.string() + "/#path/form" + r.form + "/#form/opti" + r.opti + "/#opti/comp" +
                           out.string() + "/#comp";
  RunResult s = RunProgram(kBin + "/sondrix", {line}, {{"ZEL_UI_LOG", "1"}, {"ZEL_UI_AUTO", "1"}});
  ASSERT_EQ(s.exitCode, 0) << s.err;
  if (r.waveKept) {
    WavData w;
    ASSERT_TRUE(ReadWav(rec / kName, &w));
    EXPECT_EQ(w.rate, 44100);
    EXPECT_NEAR(IntegratedLufs(w), r.gain == "R-23" ? -23 : -16, 0.1);
    EXPECT_EQ(ReadAll(rec / (kBase + ".loudness.txt")), figures);
  } else {
    EXPECT_EQ(ListDir(rec), std::vector<std::string>{});
  }
  if (r.encoded) {
    EXPECT_EQ(ReadAll(out / (kBase + ".loudness.txt")), figures);
    EXPECT_EQ(ListDir(out).size(), 2u);
  } else {
    EXPECT_TRUE(ListDir(out).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, SondrixLoudness,
    ::testing::Values(LoudnessRow{"wave", "R-16", "WAVE", "", true, false},
                      LoudnessRow{"wave_plus_mp3a_to_minus23", "R-23", "WAVE+MP3a", "-b 128", true, true},
                      LoudnessRow{"mp3b", "R-16", "MP3b", "-b 128", false, true},
                      LoudnessRow{"wave_plus_wmaa", "R-16", "WAVE+WMAa", "128_44_2", true, true},
                      LoudnessRow{"wma9b", "R-16", "WMA9b", "", false, true}),
    [](const auto& i) { return i.param.name; });

// The converter streaming into the encoder gives what converting first and encoding the file
// gave: the same MP3 or WMA bytes, the same kept wave.
struct SameRow {
  std::string name, fs44, emph, gain, form, opti;
};
void PrintTo(const SameRow& r, std::ostream* os) { *os << r.name; }

class SondrixSame : public ::testing::TestWithParam<SameRow> {};

TEST_P(SondrixSame, StreamingGivesTheOutputsOfConvertingFirst) {
  const SameRow& r = GetParam();
  TempDir dir;
  fs::path rec = dir / "rec", out = dir / "out", ref = dir / "ref";
  for (const fs::path& d : {rec, out, ref}) fs::create_directories(d);
  const std::string name = "番組 A.WAV";
  // A tone with a little noise, so that the encoders have something to choose.
  uint64_t seed = 12345;
  auto noise = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return double(seed >> 11) * 0x1.0p-53 - 0.5;
  };
  ASSERT_TRUE(WriteWav(rec / name, 48000, 2, SF_FORMAT_PCM_16, 48000 * 2,
                       [&](int64_t i, int c) { return 0.4 * std::sin(0.13 * double(i) + c) + 0.02 * noise(); }));
  // Converting first, as sondrix did before the pipe.
  const bool wma = r.form.find("WMA") != std::string::npos;
  const std::string converted = (ref / "conv.wav").string(), encoded = (ref / (wma ? "a.wma" : "a.mp3")).string();
  std::vector<std::string> conv = {(rec / name).string(), converted};
  if (r.fs44 != "9") conv.insert(conv.end(), {"s44", "p" + r.fs44});
  if (r.emph == "1") conv.push_back("d");
  if (r.gain == "1") conv.push_back("a");
  RunResult c = RunProgram(kBin + "/waveconv", conv);
  ASSERT_EQ(c.exitCode, 0) << c.err;
  std::vector<std::string> enc;
  std::string encoder;
  if (!wma) {
    encoder = "/usr/bin/lame";
    enc = {"--quiet", "-b", "128", converted, encoded};
  } else {
    encoder = kBin + (r.form.find("WMA9") != std::string::npos ? "/wmcmd" : "/wm8eutil");
    enc = {"-input", converted, "-output", encoded, "-a_setting", "128_44_2"};
  }
  RunResult e = RunProgram(encoder, enc);
  ASSERT_EQ(e.exitCode, 0) << e.err;

  const std::string line = "/fs44" + r.fs44 + "/#fs44/emph" + r.emph + "/#emph/gain" + r.gain + "/#gain/wave" +
                           name + "/#wave/path" + rec.string() + "/#path/form" + r.form + "/#form/opti" + r.opti +
                           "/#opti/comp" + out.string() + "/#comp";
  RunResult s = RunProgram(kBin + "/sondrix", {line}, {{"ZEL_UI_LOG", "1"}, {"ZEL_UI_AUTO", "1"}});
  ASSERT_EQ(s.exitCode, 0) << s.err;
  if (!wma) EXPECT_NE(s.err.find("Encoding <stdin>"), std::string::npos) << "lame read no pipe\n" << s.err;
  const fs::path result = out / (wma ? "番組 A.WMA" : "番組 A.MP3");
  EXPECT_EQ(ReadAll(result), ReadAll(encoded)) << "encoded output differs";
  if (r.form.rfind("WAVE+", 0) == 0)
    EXPECT_EQ(ReadAll(rec / name), ReadAll(converted)) << "kept wave differs";
  else
    EXPECT_FALSE(fs::exists(rec / name));
  EXPECT_EQ(ListDir(out).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, SondrixSame,
    ::testing::Values(SameRow{"mp3a_normalised_very_high", "3", "0", "1", "MP3a", "-b 128"},
                      SameRow{"wave_plus_mp3b_deemphasis", "1", "1", "0", "WAVE+MP3b", "-b 128"},
                      SameRow{"wave_plus_mp3a_all", "2", "1", "1", "WAVE+MP3a", "-b 128"},
                      SameRow{"wmaa_normalised", "2", "0", "1", "WMAa", "128_44_2"},
                      SameRow{"wave_plus_wmab_normalised", "0", "0", "1", "WAVE+WMAb", "128_44_2"},
                      SameRow{"wma9b_deemphasis", "9", "1", "0", "WMA9b", "-a_setting 128_44_2"},
                      SameRow{"wave_plus_wma9a", "1", "0", "0", "WAVE+WMA9a", "-a_setting 128_44_2"}),
    [](const auto& i) { return i.param.name; });

}  // namespace
}  // namespace zel::test
