// The built sondrix, started with the command line zel sends, on a small generated recording in
// a folder with blanks and Japanese characters. Real waveconv, lame and ffmpeg where a row says
// so; small shell scripts stand in for tools that fail, hang or write nothing. In every row the
// recording survives unless the form says it goes and its MP3 or WMA file was written.

#include <gtest/gtest.h>

#include <QProcess>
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
  int sigtermAfterMs = 0;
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

  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("PATH", QString::fromStdString(r.path));
  env.insert("ZEL_UI_LOG", "1");
  env.insert("ZEL_UI_AUTO", "1");
  env.insert("QT_QPA_PLATFORM", "offscreen");
  p.setProcessEnvironment(env);
  p.setStandardInputFile(QProcess::nullDevice());
  const std::string cmd = r.rawCommandLine.empty() ? CommandLine(r) : r.rawCommandLine;
  p.start(QString::fromStdString((bin / "sondrix").string()), {QString::fromStdString(cmd)});
  ASSERT_TRUE(p.waitForStarted());
  if (r.sigtermAfterMs) {
    p.waitForFinished(r.sigtermAfterMs);
    ASSERT_EQ(p.state(), QProcess::Running) << "ended before the signal";
    ::kill(pid_t(p.processId()), SIGTERM);
  }
  ASSERT_TRUE(p.waitForFinished(60000));
  const std::string err = p.readAllStandardError().toStdString();
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << err;
  EXPECT_EQ(p.exitCode(), r.exitCode) << err;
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
       .fs44 = "1", .emph = "0", .gain = "0", .form = "MP3a", .opti = "-b 128",
       .tools = {{"waveconv", ": > \"$2\"; exit 0"}}, .exitCode = 1, .wave = Wave::Deleted, .out = Out::Mp3,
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
       .tools = {{"waveconv", "head -c 3000 \"$1\" > \"$2\"; exec sleep 30"}}, .sigtermAfterMs = 3000,
       .exitCode = 1, .stderrHas = {"stopped while waveconv ran"}},
      {.name = "sigterm_during_encoding",
       .fs44 = "9", .emph = "0", .gain = "0", .form = "MP3a", .opti = "",
       .tools = {{"lame", std::string(kLastArg) + "echo partial > \"$last\"; exec sleep 30"}},
       .sigtermAfterMs = 4000, .exitCode = 1, .stderrHas = {"stopped while lame ran"}},
      // A malformed line: the wave segment is never closed, so nothing after it is read.
      {.name = "malformed_line_unclosed_wave",
       .fs44 = "", .emph = "", .gain = "", .form = "", .opti = "", .tools = {},
       .path = noPath, .exitCode = 1, .stderrHas = {"\t は未定義のファイル形式"},
       .rawCommandLine = "/fs449/#fs44/emph0/#emph/gain0/#gain/wave" + kName + "/formMP3a/#form"},
  };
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

}  // namespace
}  // namespace zel::test
