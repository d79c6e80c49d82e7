// Recording in the built zel: reservations whose macros record the ALSA file plugin, with the
// built recorder, sondrix, waveconv and Debian's lame.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cmath>
#include <fstream>
#include <regex>
#include <thread>

#include "core/clock.h"
#include "core/data_files.h"
#include "core/time_calc.h"
#include "device/macro.h"
#include "support/wait_for.h"
#include "support/zel_process.h"
#include "recording/recorder_settings.h"
#include "recording/wav_header.h"
#include "support/audio_programs.h"
#include "support/sim_process.h"
#include "support/tones.h"
#include "mail/mail_reader.h"
#include "recording/level_watch.h"
#include "support/mail_services.h"
#include "core/file_io.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using test::ReadHistory;
using test::WaitFor;
using test::ZelProcess;

DTNum Now() { return ToDT(SystemClock().Now()); }

// A data folder with a reservation of system 1 that records from about twelve seconds after
// now for `seconds` (none for 0); folders wav/ and mp3/; no remote controller; an ALSA device
// "zelrec" that plays a 1 kHz tone.
struct RecHome {
  fs::path home;
  std::vector<std::string> env;

  RecHome(int recType, int seconds, const std::string& device = "zelrec", int toneHz = 1000,
          const std::string& tag = "") {
    home = fs::temp_directory_path() /
           ("zel-rec-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + tag);
    fs::remove_all(home);
    for (const char* d : {"wav", "mp3", "tmp", "cfg/alsa"}) fs::create_directories(home / d);
    SavePortNo(home, -1);
    RecorderSettings rs;
    rs.WavFolder = (home / "wav").string();
    rs.Mp3Folder = (home / "mp3").string();
    rs.WmaFolder = home.string();
    SaveFilePath(home, rs);
    SaveRecorder(home, recType);
    {
      // 60 s of a tone (1 kHz unless told), 48 kHz stereo 16 bit.
      std::ofstream raw(home / "tone.raw", std::ios::binary);
      for (int i = 0; i < 48000 * 60; ++i) {
        const int16_t v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * toneHz * i / 48000.0));
        raw.write(reinterpret_cast<const char*>(&v), 2);
        raw.write(reinterpret_cast<const char*>(&v), 2);
      }
    }
    std::ofstream(home / "cfg/alsa/asoundrc")
        << "pcm.zelrec { type file slave.pcm \"null\" file \"/dev/null\" infile \""
        << (home / "tone.raw").string() << "\" format \"raw\" }\n";
    Schedule s;
    s.Resize(kDefaultSysMax, kDefaultPgmMax);
    if (seconds > 0) AddRecordingReservation(s, seconds);
    SavePgmFiles(home, s);
    MacroTable macros;
    SizeMacroTable(macros, kDefaultSysMax);
    macros.Step(1, kMacroStart, 0) = {1, 401, 300, 0, "録音"};  // WAVE+MP3a, 48000 stereo 16
    macros.Step(1, kMacroEnd, 0) = {1, kSigRecEnd, 300, 0, "REC END"};
    WriteMacros(home, macros);
    env = {"ZEL_UI_LOG=1", "ZEL_AUDIO_DEVICE=" + device,
           "XDG_CONFIG_HOME=" + (home / "cfg").string(), "TMPDIR=" + (home / "tmp").string()};
  }
  ~RecHome() { fs::remove_all(home); }

  // Program `pgm` of system 1 records for `seconds` from `after` seconds after now.
  static void AddRecordingReservation(Schedule& s, int seconds, int pgm = 1, int after = 12) {
    const DTNum t0 = AddSeconds(Now(), after);
    Pgm& g = s.at(1, pgm);
    g.PgmStart = t0;
    g.PgmEnd = AddSeconds(t0, seconds);
    g.PgmCount = 1;
    g.PgmCh = 5;
    for (int w = 1; w <= 7; ++w) g.PgmWeek[w] = 1;
    g.PgmComment = "ラジオ";
  }

  // The files of a folder, hidden ones and the loudness files beside the WAVs apart.
  std::vector<std::string> Files(const char* sub) const {
    auto all = test::ListDir(home / sub);
    std::erase_if(all, [](const std::string& n) {
      return n.starts_with(".") || n.ends_with(".loudness.txt");
    });
    return all;
  }
  // The recording's sound: raw 48 kHz stereo 16-bit samples in place of the tone.
  void SetSound(const std::string& pcm) const {
    std::ofstream(home / "tone.raw", std::ios::binary | std::ios::trunc) << pcm;
  }
  // The temporary recordings growing in wav/ (or `sub`).
  std::vector<std::string> Temps(const char* sub = "wav") const {
    auto all = test::ListDir(home / sub);
    std::erase_if(all, [](const std::string& n) { return !n.starts_with(".zel-"); });
    return all;
  }
  fs::path Temp(const std::string& name) const { return home / "wav" / name; }
  // Recordings of system 1 for `seconds` each, `after` seconds after now in turn.
  void Reserve(const std::vector<std::pair<int, int>>& afterSeconds) const {
    Schedule s;
    s.Resize(kDefaultSysMax, kDefaultPgmMax);
    int pgm = 1;
    for (auto [after, seconds] : afterSeconds) AddRecordingReservation(s, seconds, pgm++, after);
    SavePgmFiles(home, s);
  }
  // The WAV folder moves to `folder`.
  void SetWavFolder(const fs::path& folder) const {
    RecorderSettings rs;
    rs.WavFolder = folder.string();
    rs.Mp3Folder = (home / "mp3").string();
    rs.WmaFolder = home.string();
    SaveFilePath(home, rs);
  }
  std::string History() const {
    std::string out;
    for (const auto& l : ReadHistory(home)) out += l + "\n";
    return out;
  }
};

// A small tmpfs mounted on `dir` (another file system, a drive that can go away); unmounted at
// the end. mounted() is false where mounting is not allowed.
struct Tmpfs {
  fs::path dir;
  bool on = false;
  explicit Tmpfs(const fs::path& d, const char* size = "200m") : dir(d) {
    fs::create_directories(dir);
    on = test::RunProgram("mount", {"-t", "tmpfs", "-o", std::string("size=") + size, "tmpfs",
                                    dir.string()}).exitCode == 0;
  }
  bool mounted() const { return on; }
  void Unmount() {
    if (on) test::RunProgram("umount", {"-l", dir.string()});
    on = false;
  }
  ~Tmpfs() { Unmount(); }
};

double Mp3Seconds(const fs::path& mp3) {
  auto r = test::RunProgram("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of",
                                        "default=nw=1:nk=1", mp3.string()});
  return std::atof(r.out.c_str());
}

bool StartsWith(const std::string& s, const std::string& head) { return s.rfind(head, 0) == 0; }

// The whole road: the start macro records, "REC END" saves and hands the file to sondrix, which
// leaves the WAV and an MP3 of the same length; the history holds the start and the end only.
void RecordAndConvert(int recType) {
  RecHome h(recType, 8);
  ZelProcess zel(h.home, h.env);
  ASSERT_TRUE(WaitFor([&] { return h.History().find("開始") != std::string::npos; }, 45))
      << zel.Err() << h.History();
  if (recType == 0) {
    EXPECT_EQ(h.Temps().size(), 1u);  // the temporary WAV, in the folder it is saved into
    EXPECT_TRUE(h.Files("tmp").empty());
  }
  ASSERT_TRUE(WaitFor([&] { return h.History().find("終了") != std::string::npos; }, 30)) << zel.Err();
  // The encoder writes under a "$" name until it has finished.
  ASSERT_TRUE(WaitFor([&] {
    const auto mp3s = h.Files("mp3");
    return mp3s.size() == 1 && mp3s[0][0] != '$';
  }, 90)) << zel.Err() << h.History();
  const auto wavs = h.Files("wav");
  ASSERT_EQ(wavs.size(), 1u);
  EXPECT_TRUE(StartsWith(wavs[0], "ラジオ_")) << wavs[0];
  test::WavData w;
  ASSERT_TRUE(test::ReadWav(h.home / "wav" / wavs[0], &w));
  const double wavSeconds = double(w.frames()) / 48000;
  EXPECT_GT(wavSeconds, 5);
  EXPECT_LT(wavSeconds, 20);
  // sondrix writes the MP3 whole; wait for it to settle.
  const fs::path mp3 = h.home / "mp3" / h.Files("mp3")[0];
  double mp3Seconds = 0;
  WaitFor([&] { return std::fabs((mp3Seconds = Mp3Seconds(mp3)) - wavSeconds) < 0.2; }, 30);
  EXPECT_NEAR(mp3Seconds, wavSeconds, 0.2);
  // Start, the loudness of the tone (-12.2 dBFS peak in both channels) and end; nothing else.
  const auto lines = ReadHistory(h.home);
  ASSERT_EQ(lines.size(), 3u) << h.History();
  EXPECT_TRUE(StartsWith(lines[2], "開始")) << h.History();
  EXPECT_TRUE(StartsWith(lines[1], "ラウドネス -12.2LUFS 幅 0.0LU ピーク -12.2dBTP")) << h.History();
  EXPECT_TRUE(StartsWith(lines[0], "終了")) << h.History();
  const std::string base = wavs[0].substr(0, wavs[0].size() - 4);
  std::ifstream lf(h.home / "wav" / (base + ".loudness.txt"));
  const std::string loud(std::istreambuf_iterator<char>(lf), {});
  EXPECT_EQ(loud, "integrated_lufs=-12.2\nloudness_range_lu=0.0\ntrue_peak_dbtp=-12.2\n");
  EXPECT_TRUE(h.Temps().empty());
  zel.Signal(SIGTERM);
  EXPECT_EQ(zel.Wait(20), 0) << zel.Err();
}

TEST(RecordingZel, TemporaryRecorderRecordsAndSondrixConverts) { RecordAndConvert(0); }

TEST(RecordingZel, ExternalRecorderRecordsAndSondrixConverts) { RecordAndConvert(1); }

TEST(RecordingZel, KilledZelLeavesAReadableWavMovedAtTheNextStart) {
  RecHome h(0, 30);
  {
    ZelProcess zel(h.home, h.env);
    ASSERT_TRUE(WaitFor([&] {
      const auto t = h.Temps();
      return t.size() == 1 && fs::file_size(h.Temp(t[0])) > 4 * 48000 * 3;
    }, 60)) << zel.Err();
    zel.Signal(SIGKILL);
    zel.Wait(10);
  }
  const auto temps = h.Temps();
  ASSERT_EQ(temps.size(), 1u);
  test::WavData w;
  ASSERT_TRUE(test::ReadWav(h.Temp(temps[0]), &w));
  EXPECT_GT(w.frames(), 48000);
  // A reboot empties the system's temporary folder: the recording is not there.
  fs::remove_all(h.home / "tmp");
  fs::create_directories(h.home / "tmp");
  ZelProcess again(h.home, h.env);
  ASSERT_TRUE(WaitFor([&] { return h.Files("wav").size() == 1; }, 30)) << again.Err();
  const std::string first = h.Files("wav")[0];
  EXPECT_TRUE(StartsWith(first, "ラジオ_"));
  // The history line follows the move; the WAV is converted as its form asked, and the rest of
  // the window is recorded into "_2", converted in its turn.
  EXPECT_TRUE(WaitFor([&] { return h.History().find("前回の録音を") != std::string::npos; }, 10))
      << h.History();
  EXPECT_TRUE(WaitFor([&] { return h.History().find("録音を再開しました") != std::string::npos; }, 10))
      << h.History();
  ASSERT_TRUE(WaitFor([&] { return h.Files("mp3").size() == 2 && h.Files("wav").size() == 2; }, 120))
      << again.Err() << h.History();
  const std::string second = h.Files("wav")[1];
  EXPECT_EQ(second, first.substr(0, first.size() - 4) + "_2.WAV");
  test::WavData w2;
  ASSERT_TRUE(test::ReadWav(h.home / "wav" / second, &w2));
  EXPECT_GT(w2.frames(), 5 * 48000);
  EXPECT_TRUE(h.Temps().empty());
  again.Signal(SIGTERM);
  again.Wait(20);
}

pid_t RecordPid(const fs::path& home);

// With `record`, a killed zel: `record` closes its file when zel's link goes away; the next
// start names the partial file in the history and converts it.
TEST(RecordingZel, KilledZelWithTheExternalRecorderLeavesItsFileNamedAndConverted) {
  RecHome h(1, 30);
  {
    ZelProcess zel(h.home, h.env);
    ASSERT_TRUE(WaitFor([&] {
      const auto f = h.Files("wav");
      return f.size() == 1 && fs::file_size(h.home / "wav" / f[0]) > 4 * 48000 * 3;
    }, 60)) << zel.Err();
    zel.Signal(SIGKILL);
    zel.Wait(10);
  }
  ASSERT_TRUE(WaitFor([&] { return RecordPid(h.home) == 0; }, 10)) << "record runs on";
  ZelProcess again(h.home, h.env);
  ASSERT_TRUE(WaitFor([&] { return h.History().find("前回の録音は途中で終わっています") != std::string::npos; }, 30))
      << again.Err() << h.History();
  ASSERT_TRUE(WaitFor([&] { return h.Files("mp3").size() == 1; }, 90)) << again.Err() << h.History();
  test::WavData w;
  ASSERT_TRUE(test::ReadWav(h.home / "wav" / h.Files("wav")[0], &w));
  EXPECT_GT(w.frames(), 48000);
  again.Signal(SIGTERM);
  again.Wait(20);
}

// How many history lines start with `head`.
int HistoryCount(const fs::path& home, const std::string& head) {
  int n = 0;
  for (const auto& l : ReadHistory(home)) n += StartsWith(l, head);
  return n;
}

// A WAV folder on a drive that was there at the first recording and is gone at the next: the
// next recording falls back to the data folder with a history line naming the folder, and
// nothing lands in the empty mount point left on the system disk.
TEST(RecordingZel, WavFolderWhoseDriveIsGoneFallsBackToTheDataFolder) {
  RecHome h(0, 0);
  Tmpfs drive(h.home / "drive");
  if (!drive.mounted()) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
  h.SetWavFolder(drive.dir);
  h.Reserve({{12, 4}, {40, 4}});
  ZelProcess zel(h.home, h.env);
  ASSERT_TRUE(WaitFor([&] {
    const auto mp3s = h.Files("mp3");
    return h.Files("drive").size() == 1 && mp3s.size() == 1 && mp3s[0][0] != '$';
  }, 60)) << zel.Err() << h.History();
  drive.Unmount();
  ASSERT_TRUE(WaitFor([&] {
    return h.History().find("フォルダのドライブが接続されていません（" + drive.dir.string() + "）") !=
           std::string::npos;
  }, 60)) << zel.Err() << h.History();
  auto wavsInHome = [&] {
    auto all = h.Files(".");
    std::erase_if(all, [](const std::string& n) { return !n.ends_with(".WAV"); });
    return all;
  };
  ASSERT_TRUE(WaitFor([&] { return HistoryCount(h.home, "終了") == 2 && wavsInHome().size() == 1; }, 60))
      << zel.Err() << h.History();
  EXPECT_TRUE(test::ListDir(drive.dir).empty());
  test::WavData w;
  ASSERT_TRUE(test::ReadWav(h.home / wavsInHome()[0], &w));
  EXPECT_GT(w.frames(), 2 * 48000);
  zel.Signal(SIGTERM);
  EXPECT_EQ(zel.Wait(20), 0) << zel.Err();
}

// Two reservations back to back with the WAV folder on another file system, zel killed during
// the second: after the restart both recordings are readable WAVs there.
TEST(RecordingZel, BackToBackOnAnotherFileSystemSurviveAKillDuringTheSecond) {
  RecHome h(0, 0);
  Tmpfs drive(h.home / "drive", "256m");
  if (!drive.mounted()) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
  h.SetWavFolder(drive.dir);
  h.Reserve({{12, 5}, {17, 40}});
  {
    ZelProcess zel(h.home, h.env);
    ASSERT_TRUE(WaitFor([&] {
      const auto t = h.Temps("drive");
      return h.Files("drive").size() == 1 && t.size() == 1 &&
             fs::file_size(drive.dir / t[0]) > 3 * 48000 * 4;
    }, 60)) << zel.Err() << h.History();
    zel.Signal(SIGKILL);
    zel.Wait(10);
  }
  ZelProcess again(h.home, h.env);
  ASSERT_TRUE(WaitFor([&] { return h.History().find("前回の録音を") != std::string::npos; }, 30))
      << again.Err() << h.History();
  ASSERT_TRUE(WaitFor([&] { return h.Files("drive").size() >= 2; }, 30)) << again.Err() << h.History();
  const auto wavs = h.Files("drive");
  for (size_t i = 0; i < 2; ++i) {
    test::WavData w;
    ASSERT_TRUE(test::ReadWav(drive.dir / wavs[i], &w)) << wavs[i];
    EXPECT_GT(w.frames(), 2 * 48000) << wavs[i];
  }
  again.Signal(SIGTERM);
  again.Wait(20);
}

// The tone of a WAV, from its zero crossings.
double ToneHz(const test::WavData& w) {
  int64_t crossings = 0;
  for (int64_t f = 1; f < w.frames(); ++f)
    if ((w.at(f - 1, 0) < 0) != (w.at(f, 0) < 0)) ++crossings;
  return w.frames() ? crossings / 2.0 / (double(w.frames()) / w.rate) : 0;
}

// Two zels of one user with their own data folders record at the same time with `record`:
// each has its own recorder, and each file holds its own tone.
TEST(RecordingZel, TwoZelsRecordTheirOwnSoundWithTheirOwnRecorders) {
  RecHome a(1, 8, "zelrec", 500, "-a"), b(1, 8, "zelrec", 2000, "-b");
  ZelProcess za(a.home, a.env), zb(b.home, b.env);
  for (RecHome* h : {&a, &b}) {
    ASSERT_TRUE(WaitFor([&] { return h->Files("mp3").size() == 1; }, 120))
        << za.Err() << zb.Err() << h->History();
  }
  for (auto [h, hz] : {std::pair{&a, 500.0}, std::pair{&b, 2000.0}}) {
    ASSERT_EQ(h->Files("wav").size(), 1u) << h->History();
    test::WavData w;
    ASSERT_TRUE(test::ReadWav(h->home / "wav" / h->Files("wav")[0], &w));
    EXPECT_GT(double(w.frames()) / 48000, 5) << h->History();
    EXPECT_NEAR(ToneHz(w), hz, hz * 0.05) << h->History();
    // A tone: the start, the loudness at the end and the end, no ◆ line.
    for (const auto& l : ReadHistory(h->home))
      EXPECT_TRUE(StartsWith(l, "開始") || StartsWith(l, "ラウドネス") || StartsWith(l, "終了")) << l;
  }
  za.Signal(SIGTERM);
  zb.Signal(SIGTERM);
  EXPECT_EQ(za.Wait(20), 0) << za.Err();
  EXPECT_EQ(zb.Wait(20), 0) << zb.Err();
}

TEST(RecordingZel, NoSoundDeviceShowsTheOpenBoxAndRunsOn) {
  RecHome h(0, 4, "zel_no_such_pcm");
  h.env.push_back("ZEL_UI_AUTO=1");  // nobody there to close the boxes
  ZelProcess zel(h.home, h.env);
  ASSERT_TRUE(WaitFor([&] { return h.History().find("◆容") != std::string::npos; }, 45))
      << zel.Err() << h.History();
  EXPECT_NE(zel.Err().find("このパソコンにはサウンドデバイスが用意されていないようです。(open waveaudio)\t"
                           "録音デバイス「zel_no_such_pcm」が見つかりません。"),
            std::string::npos)
      << zel.Err();
  EXPECT_TRUE(h.Temps().empty());
  EXPECT_TRUE(zel.Running());
  zel.Signal(SIGTERM);
  EXPECT_EQ(zel.Wait(20), 0);
}

// The pid of the built `program` that serves the data folder `home` (found by its environment).
pid_t ProgramPid(const std::string& program, const fs::path& home) {
  const std::string exe = std::string(ZEL_BIN_DIR) + "/" + program;
  const std::string mark = "XDG_CONFIG_HOME=" + (home / "cfg").string();
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (fs::read_symlink(e.path() / "exe", ec).string() != exe) continue;
    const std::string env = test::Slurp(e.path() / "environ");
    if (env.find(mark + '\0') != std::string::npos) return std::stoi(name);
  }
  return 0;
}

pid_t RecordPid(const fs::path& home) { return ProgramPid("record", home); }

TEST(RecordingZel, KilledRecorderLeavesAReadableWavThatSondrixConverts) {
  RecHome h(1, 10);
  h.env.push_back("ZEL_UI_AUTO=1");
  ZelProcess zel(h.home, h.env);
  ASSERT_TRUE(WaitFor([&] { return h.History().find("開始") != std::string::npos; }, 45)) << zel.Err();
  pid_t pid = 0;
  ASSERT_TRUE(WaitFor([&] { return (pid = RecordPid(h.home)) > 0; }, 5));
  // Some sound first: the recorder's WAV header covers more than a second of frames.
  ASSERT_TRUE(WaitFor([&] {
    const auto files = h.Files("wav");
    if (files.size() != 1) return false;
    const std::string head = test::Slurp(h.home / "wav" / files[0]).substr(0, kWavHeaderBytes);
    if (head.size() < kWavHeaderBytes || head.compare(72, 4, "data") != 0) return false;
    uint32_t data = 0;
    for (int i = 3; i >= 0; --i) data = (data << 8) | uint8_t(head[76 + i]);
    return data > 48000u * 4;
  }, 20)) << zel.Err();
  ::kill(pid, SIGKILL);
  ASSERT_TRUE(WaitFor([&] { return h.History().find("終了") != std::string::npos; }, 30)) << zel.Err();
  EXPECT_NE(h.History().find("録音の終了を検出できませんでした"), std::string::npos) << h.History();
  // The encoder writes under a "$" name until it has finished.
  ASSERT_TRUE(WaitFor([&] {
    const auto mp3s = h.Files("mp3");
    return mp3s.size() == 1 && mp3s[0][0] != '$';
  }, 90)) << zel.Err() << h.History();
  ASSERT_EQ(h.Files("wav").size(), 1u);
  test::WavData w;
  ASSERT_TRUE(test::ReadWav(h.home / "wav" / h.Files("wav")[0], &w));
  EXPECT_GT(w.frames(), 48000);
  // The recorder never confirmed the end: the exit warns.
  zel.Signal(SIGTERM);
  EXPECT_EQ(zel.Wait(20), 0);
  EXPECT_NE(zel.Err().find("警告\t録音の終了を確認できませんでした。"), std::string::npos) << zel.Err();
}

// By hand from the settings window of a zel under Xvfb: O H opens it, the form list takes
// WAVE+MP3a, 録音開始 starts; the window closes with the recording running on; opened again,
// 録音終了 stops it. The WAV and its MP3 carry the manual name.
TEST(RecordingZel, ManualRecordingFromTheSettingsWindow) {
  if (!test::Xvfb::Available()) GTEST_SKIP() << "Xvfb and xdotool are needed (scripts/setup installs them)";
  RecHome h(0, 0);
  test::Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  h.env.insert(h.env.end(), {"DISPLAY=" + x.display(), "QT_QPA_PLATFORM=xcb"});
  ZelProcess zel(h.home, h.env);
  auto key = [&](std::vector<std::string> keys) {
    keys.insert(keys.begin(), {"key", "--delay", "60"});
    x.Xdotool(keys);
  };
  std::string win;
  ASSERT_TRUE(WaitFor([&] {
    win = x.Xdotool({"search", "--onlyvisible", "--name", "^Zellomat$"});
    win = win.substr(0, win.find('\n'));
    return !win.empty();
  }, 30)) << zel.Err();
  auto openWindow = [&] {
    ASSERT_TRUE(WaitFor([&] {
      x.Xdotool({"windowfocus", "--sync", win});
      return x.FocusName() == "Zellomat";
    }, 30));
    key({"o"});
    ASSERT_TRUE(x.WaitFocus("^設定変更$", 10)) << x.FocusName();
    key({"h"});
    ASSERT_TRUE(x.WaitFocus("^ＨＤＤレコーダーの設定$", 10)) << x.FocusName();
  };
  openWindow();
  // The format list has the focus (48000Hz Stereo 16bit); then the form list, then 録音開始.
  key({"Tab", "Down", "Down", "Tab", "space"});
  ASSERT_TRUE(WaitFor([&] {
    const auto t = h.Temps();
    return t.size() == 1 && fs::file_size(h.Temp(t[0])) > 3 * 48000 * 4;
  }, 30)) << zel.Err();
  key({"q"});
  ASSERT_TRUE(WaitFor([&] {
    return x.Xdotool({"search", "--onlyvisible", "--name", "^ＨＤＤレコーダーの設定$"}).empty();
  }, 10)) << "the window did not close";
  EXPECT_EQ(h.Temps().size(), 1u) << "the recording runs on";
  openWindow();
  // 録音開始 is disabled while recording: the second Tab reaches 録音終了.
  key({"Tab", "Tab", "space", "q"});
  ASSERT_TRUE(WaitFor([&] { return h.Files("wav").size() == 1; }, 30)) << zel.Err() << h.History();
  const auto wavs = h.Files("wav");
  EXPECT_TRUE(std::regex_match(wavs[0], std::regex(R"(\d{4}_\d{4}_\d{6}\.WAV)"))) << wavs[0];
  // sondrix writes under a temporary name first.
  const std::string mp3 = wavs[0].substr(0, wavs[0].size() - 4) + ".MP3";
  ASSERT_TRUE(WaitFor([&] { return h.Files("mp3") == std::vector<std::string>{mp3}; }, 90))
      << zel.Err() << h.History();
  test::WavData w;
  ASSERT_TRUE(test::ReadWav(h.home / "wav" / wavs[0], &w));
  EXPECT_GT(double(w.frames()) / 48000, 3);
  zel.Signal(SIGTERM);
  EXPECT_EQ(zel.Wait(20), 0) << zel.Err();
}

// `record` answers its start twelve seconds late and meanwhile the disk fills: the free space
// watch stops the start cleanly. No `record` is left running and no file without a name lands.
TEST(RecordingZel, StopWhileRecordIsSlowToAnswerLeavesNoRecorderAndNoNamelessFile) {
  RecHome h(1, 0);
  Tmpfs drive(h.home / "drive", "120m");
  if (!drive.mounted()) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
  h.SetWavFolder(drive.dir);
  h.Reserve({{12, 60}});
  h.env.push_back("ZEL_RECORD_OPEN_DELAY_MS=12000");
  ZelProcess zel(h.home, h.env);
  ASSERT_TRUE(WaitFor([&] { return RecordPid(h.home) > 0; }, 45)) << zel.Err() << h.History();
  // The disk nearly full: under 100 MB left.
  std::ofstream(drive.dir / "filler", std::ios::binary) << std::string(40 << 20, 'f');
  ASSERT_TRUE(WaitFor([&] { return h.History().find("◆容") != std::string::npos; }, 30))
      << zel.Err() << h.History();
  EXPECT_TRUE(WaitFor([&] { return RecordPid(h.home) == 0; }, 10)) << "record runs on";
  EXPECT_EQ(h.Files("drive"), std::vector<std::string>{"filler"}) << h.History();
  EXPECT_TRUE(h.Temps("drive").empty());
  EXPECT_TRUE(zel.Running());
  zel.Signal(SIGTERM);
  EXPECT_EQ(zel.Wait(20), 0) << zel.Err();
}

// Quoted-printable of `text`: CRLF stays a line break, every other byte outside printable
// ASCII is "=XX".
std::string QuotedPrintable(const std::string& text) {
  std::string out;
  char hex[4];
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += "\r\n";
      ++i;
    } else if (c >= 0x21 && c <= 0x7E && c != '=') {
      out += char(c);
    } else {
      std::snprintf(hex, sizeof hex, "=%02X", c);
      out += hex;
    }
  }
  return out;
}

// A mail request whose comment holds NUL and TABs (a leading one too; a CR or LF in a mail
// body is a line break): the recording it reserves lands as a WAV and an MP3 of one name with
// none of them in it.
TEST(RecordingZel, MailCommentWithControlCharactersGivesOneCleanName) {
  test::MailServices svc;
  ZEL_NEED_MAIL_SERVICES(svc);
  RecHome h(0, 0);
  const std::string user = "recmail" + std::to_string(getpid());
  const std::string dat = "\"" + svc.Pop3() + "\"\r\n\"" + svc.Smtp() + "\"\r\n\"" + user +
                          "\"\r\n\"" + svc.Password() +
                          "\"\r\n\"zel@example.jp\"\r\n\"yoyaku\"\r\n\"\"\r\n1\r\n1\r\n\"00\"\r\n"
                          "\"23\"\r\n0\r\n";
  ASSERT_TRUE(WriteFileAtomic(h.home, "Mail.DAT", dat));
  // A minute from the next whole minute at least 40 s away.
  const time_t t0 = (std::time(nullptr) + 40) / 60 * 60 + 60;
  auto hhmm = [](time_t t) {
    tm lt{};
    localtime_r(&t, &lt);
    char b[8];
    std::strftime(b, sizeof b, "%H%M", &lt);
    return std::string(b);
  };
  if (hhmm(t0) > hhmm(t0 + 60)) GTEST_SKIP() << "the window would cross midnight";
  const std::string comment = std::string("\tAB\0C\tD", 8);
  svc.Deliver(user, "From: taro@example.jp\r\nSubject: yoyaku\r\nMIME-Version: 1.0\r\n"
                     "Content-Type: text/plain; charset=us-ascii\r\n"
                     "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
                         QuotedPrintable("9999\r\n1\r\n0000\r\n0000000\r\n" + hhmm(t0) + "\r\n" +
                                         hhmm(t0 + 60) + "\r\n" + comment + "\r\n5\r\n1\r\n"));
  ZelProcess zel(h.home, h.env);
  ASSERT_TRUE(WaitFor([&] {
    const auto mp3s = h.Files("mp3");
    return mp3s.size() == 1 && mp3s[0][0] != '$';
  }, 220)) << zel.Err() << h.History();
  const auto wavs = h.Files("wav");
  ASSERT_EQ(wavs.size(), 1u) << h.History();
  EXPECT_TRUE(std::regex_match(wavs[0], std::regex(R"(AB.?C.?D_\d{4}_\d{4}_\d{6}\.WAV)"))) << wavs[0];
  EXPECT_TRUE(std::none_of(wavs[0].begin(), wavs[0].end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
      << wavs[0];
  EXPECT_EQ(h.Files("mp3")[0], wavs[0].substr(0, wavs[0].size() - 4) + ".MP3");
  test::WavData w;
  ASSERT_TRUE(test::ReadWav(h.home / "wav" / wavs[0], &w));
  EXPECT_GT(w.frames(), 30 * 48000);
  zel.Signal(SIGTERM);
  EXPECT_EQ(zel.Wait(20), 0) << zel.Err();
}

// A comment typed into the entry form of a zel under Xvfb with a line break, and a TAB and a
// NUL pasted into it (the NUL reaches the reservation): the recording it reserves lands as a
// WAV and an MP3 of one name with no control character in it.
TEST(RecordingZel, TypedCommentWithControlCharactersGivesOneCleanName) {
  if (!test::Xvfb::Available()) GTEST_SKIP() << "Xvfb and xdotool are needed (scripts/setup installs them)";
  if (!test::OnPath("xclip")) GTEST_SKIP() << "xclip is missing (scripts/setup installs it)";
  RecHome h(0, 0);
  // The form reserves for system 0: it records as system 1 does.
  MacroTable macros;
  SizeMacroTable(macros, kDefaultSysMax);
  for (int sys : {0, 1}) {
    macros.Step(sys, kMacroStart, 0) = {1, 401, 300, 0, "録音"};
    macros.Step(sys, kMacroEnd, 0) = {1, kSigRecEnd, 300, 0, "REC END"};
  }
  WriteMacros(h.home, macros);
  test::Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  h.env.insert(h.env.end(), {"DISPLAY=" + x.display(), "QT_QPA_PLATFORM=xcb"});
  ZelProcess zel(h.home, h.env);
  std::string win;
  ASSERT_TRUE(WaitFor([&] {
    win = x.Xdotool({"search", "--onlyvisible", "--name", "^Zellomat$"});
    win = win.substr(0, win.find('\n'));
    return !win.empty();
  }, 30)) << zel.Err();
  ASSERT_TRUE(WaitFor([&] {
    x.Xdotool({"windowfocus", "--sync", win});
    return x.FocusName() == "Zellomat";
  }, 30));
  x.Xdotool({"key", "y"});
  ASSERT_TRUE(x.WaitFocus("^日付を入力して下さい。入力省略は今日の日付$", 5)) << x.FocusName();
  // From 15 s after now for 8 s.
  tm lt{};
  const time_t t0 = std::time(nullptr) + 15;
  localtime_r(&t0, &lt);
  int s = lt.tm_hour * 3600 + lt.tm_min * 60 + lt.tm_sec;
  if (s + 8 >= 24 * 3600) GTEST_SKIP() << "the window would cross midnight";
  auto two = [](int v) { return std::string(v < 10 ? "0" : "") + std::to_string(v); };
  std::vector<std::string> keys = {"key", "--delay", "20", "Tab", "Tab"};
  for (int t : {s, s + 8})
    for (int part : {t / 3600, (t / 60) % 60, t % 60}) {
      const std::string d = two(part);
      keys.insert(keys.end(), {d.substr(0, 1), d.substr(1, 1), "Tab"});
    }
  keys.insert(keys.end(), {"5", "Tab", "1"});          // channel 5, once
  for (int i = 0; i < 8; ++i) keys.push_back("Tab");  // past the weekday boxes
  x.Xdotool(keys);
  x.Xdotool({"type", "--delay", "20", "AB"});
  x.Xdotool({"key", "Return"});
  const std::string pasted = std::string("C\tD\0E", 5);
  std::ofstream(h.home / "paste.txt", std::ios::binary) << pasted;
  test::ChildOptions co;
  co.env = {"DISPLAY=" + x.display()};
  test::Child clip({"xclip", "-quiet", "-selection", "clipboard", "-loops", "100",
                    (h.home / "paste.txt").string()}, co);
  ASSERT_TRUE(WaitFor([&] {
    return !test::RunProgram("xclip", {"-selection", "clipboard", "-o"}, {{"DISPLAY", x.display()}}, 10)
                .out.empty();
  }, 10)) << "xclip did not take the clipboard";
  x.Xdotool({"key", "ctrl+v"});
  x.Xdotool({"key", "Tab", "t"});
  ASSERT_TRUE(WaitFor([&] {
    const auto mp3s = h.Files("mp3");
    return mp3s.size() == 1 && mp3s[0][0] != '$';
  }, 120)) << zel.Err() << h.History();
  const auto wavs = h.Files("wav");
  ASSERT_EQ(wavs.size(), 1u) << h.History();
  EXPECT_TRUE(StartsWith(wavs[0], "AB")) << wavs[0];
  EXPECT_TRUE(std::none_of(wavs[0].begin(), wavs[0].end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
      << wavs[0];
  EXPECT_EQ(h.Files("mp3")[0], wavs[0].substr(0, wavs[0].size() - 4) + ".MP3");
  zel.Signal(SIGTERM);
  EXPECT_EQ(zel.Wait(20), 0) << zel.Err();
}

// A /proc/<pid>/status field in kB ("VmRSS"); -1 when the process is gone.
long ProcStatusKb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  return -1;
}

// The environment variable `name` of process `pid`.
std::string ProcEnv(pid_t pid, const std::string& name) {
  const std::string env = test::Slurp("/proc/" + std::to_string(pid) + "/environ");
  const std::string head = name + "=";
  for (size_t at = 0; at < env.size();) {
    const size_t end = env.find('\0', at);
    const std::string e = env.substr(at, end - at);
    if (e.rfind(head, 0) == 0) return e.substr(head.size());
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return "";
}

// A flood on zel's link from a local process: 2,000 connections, each with half a frame, and
// one frame that claims 4 GB followed by a stream of bytes. zel's memory stays within 100 MB of
// its idle size, and the next recording with `record` works.
TEST(RecordingZel, LinkFloodKeepsZelSmallAndTheNextRecordingWorks) {
  RecHome h(1, 0);
  h.Reserve({{45, 6}});
  ZelProcess zel(h.home, h.env);
  pid_t pid = 0;
  ASSERT_TRUE(WaitFor([&] { return (pid = ProgramPid("zel", h.home)) > 0; }, 10));
  const fs::path sock = fs::path(ProcEnv(pid, "XDG_RUNTIME_DIR")) / ("ZelTimer-" + std::to_string(pid));
  ASSERT_TRUE(WaitFor([&] { return fs::is_socket(sock); }, 30)) << zel.Err();
  const long idleKb = ProcStatusKb(pid, "VmRSS");
  rlimit nofile{};
  getrlimit(RLIMIT_NOFILE, &nofile);
  nofile.rlim_cur = std::max<rlim_t>(nofile.rlim_cur, std::min<rlim_t>(nofile.rlim_max, 4096));
  setrlimit(RLIMIT_NOFILE, &nofile);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
  auto connectOne = [&] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  };
  long peakKb = idleKb;
  auto sample = [&] { peakKb = std::max(peakKb, ProcStatusKb(pid, "VmRSS")); };
  // A frame of 4 GB: the prefix, then bytes for as long as zel takes them (at most 512 MB).
  const int big = connectOne();
  ASSERT_GE(big, 0);
  const std::string chunk = std::string("\xff\xff\xff\xff", 4) + std::string(1 << 20, 'y');
  size_t sent = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (sent < (512u << 20) && std::chrono::steady_clock::now() < until) {
    pollfd p{big, POLLOUT, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    if (p.revents & (POLLERR | POLLHUP)) break;
    const ssize_t n = ::send(big, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno != EAGAIN) break;
    if (n > 0) sent += size_t(n);
    sample();
  }
  ::close(big);
  EXPECT_GT(sent, 0u);
  // 2,000 connections held open, half a frame on each (a length of 60,000 and 1,000 bytes);
  // a full backlog is waited out.
  std::vector<int> fds;
  const std::string half = std::string("\x60\xea\x00\x00", 4) + std::string(1000, 'x');
  for (int i = 0; i < 2000; ++i) {
    int fd = -1;
    if (!WaitFor([&] { return (fd = connectOne()) >= 0; }, 10)) break;
    ::send(fd, half.data(), half.size(), MSG_NOSIGNAL);
    fds.push_back(fd);
    if (i % 100 == 0) sample();
  }
  sample();
  for (int fd : fds) ::close(fd);
  EXPECT_EQ(fds.size(), 2000u);
  EXPECT_LT(peakKb - idleKb, 100 * 1024) << "idle " << idleKb << " kB, peak " << peakKb << " kB, "
                                         << fds.size() << " connections, " << sent << " bytes";
  EXPECT_TRUE(zel.Running());
  // The reservation right after records with `record` as ever.
  ASSERT_TRUE(WaitFor([&] {
    const auto mp3s = h.Files("mp3");
    return mp3s.size() == 1 && mp3s[0][0] != '$';
  }, 120)) << zel.Err() << h.History();
  ASSERT_EQ(h.Files("wav").size(), 1u);
  test::WavData w;
  ASSERT_TRUE(test::ReadWav(h.home / "wav" / h.Files("wav")[0], &w));
  EXPECT_GT(w.frames(), 4 * 48000);
  for (const auto& l : ReadHistory(h.home))
    EXPECT_TRUE(StartsWith(l, "開始") || StartsWith(l, "終了") || StartsWith(l, "ラウドネス")) << l;
  zel.Signal(SIGTERM);
  EXPECT_EQ(zel.Wait(20), 0) << zel.Err();
}

// Silence from the start of a recording (the tuner stayed off): the history says so, the
// reservation's start-notice address gets a mail, and the start macro runs once more, its
// recording step skipped (the controller simulator sees its signal twice, one recording goes
// on); still silent after it, the history says that too and nothing more is tried.
void SilentStartRunsTheStartMacroAgain(int recType) {
  RecHome h(recType, 16);
  h.SetSound(test::TonePcm({{60, test::kSilence}}, 48000, 2));
  test::SimProcess sim({});
  SavePortNo(h.home, 1);
  LevelWatchSettings lw;
  lw.startSeconds = 3;
  ASSERT_TRUE(SaveLevelWatchSettings(h.home, lw));
  MacroTable macros;
  SizeMacroTable(macros, kDefaultSysMax);
  macros.Step(1, kMacroStart, 0) = {1, 3, 100, 300, "電源"};
  macros.Step(1, kMacroStart, 1) = {1, 401, 300, 0, "録音"};
  macros.Step(1, kMacroEnd, 0) = {1, kSigRecEnd, 300, 0, "REC END"};
  WriteMacros(h.home, macros);
  const auto svc = test::FindMailServices();
  const std::string rcpt = "silence" + std::to_string(getpid()) + "-" + std::to_string(recType) +
                           "@example.jp";
  if (svc) {
    const std::string user = "silence" + std::to_string(getpid());
    const std::string dat = "\"" + svc->Pop3() + "\"\r\n\"" + svc->Smtp() + "\"\r\n\"" + user +
                            "\"\r\n\"" + svc->Password() +
                            "\"\r\n\"zel@example.jp\"\r\n\"yoyaku\"\r\n\"\"\r\n0\r\n1\r\n\"00\"\r\n"
                            "\"23\"\r\n0\r\n";
    ASSERT_TRUE(WriteFileAtomic(h.home, "Mail.DAT", dat));
    Schedule s;
    s.Resize(kDefaultSysMax, kDefaultPgmMax);
    RecHome::AddRecordingReservation(s, 16);
    s.at(1, 1).PgmComment = "ラジオ\r\nmailto:" + rcpt + "\r\n%system$ の録音";
    SavePgmFiles(h.home, s);
  }
  std::vector<std::string> env = h.env;
  env.push_back("ZEL_COM1=" + sim.path());
  ZelProcess zel(h.home, env);
  ASSERT_TRUE(WaitFor([&] { return h.History().find("終了") != std::string::npos; }, 60))
      << zel.Err() << h.History();
  const std::string hist = h.History();
  EXPECT_NE(hist.find("◆無音 録音の始めから音がありません"), std::string::npos) << hist;
  EXPECT_NE(hist.find("◆無音 開始マクロの再実行後も音がありません"), std::string::npos) << hist;
  EXPECT_EQ(sim.Events("SIGNAL 0,2").size(), 2u);
  EXPECT_NE(hist.find("ラウドネス -infLUFS"), std::string::npos) << hist;
  ASSERT_TRUE(WaitFor([&] { return h.Files("wav").size() == 1; }, 30)) << h.History();
  EXPECT_TRUE(StartsWith(h.Files("wav")[0], "ラジオ")) << h.Files("wav")[0];
  if (svc) {
    // The start notice, then one for each silence.
    ASSERT_TRUE(WaitFor([&] { return svc->Sent(rcpt).size() >= 3; }, 90))
        << zel.Err() << svc->Sent(rcpt).size() << " mails\n" << h.History();
    std::vector<std::string> subjects;
    for (const std::string& raw : svc->Sent(rcpt)) {
      const std::optional<ReadMessage> m = ReadMail(raw);
      ASSERT_TRUE(m);
      subjects.push_back(m->subject);
      if (m->subject.starts_with("【無音】"))
        EXPECT_NE(m->body.find("録音ファイル：ラジオ"), std::string::npos) << m->body;
    }
    EXPECT_EQ(subjects, (std::vector<std::string>{"ラジオ", "【無音】ラジオ", "【無音】ラジオ"}));
  }
  zel.Signal(SIGTERM);
  EXPECT_EQ(zel.Wait(30), 0) << zel.Err();
}

TEST(RecordingZel, SilentStartRunsTheStartMacroAgain) { SilentStartRunsTheStartMacroAgain(0); }

TEST(RecordingZel, SilentStartThroughRecordRunsTheStartMacroAgain) {
  SilentStartRunsTheStartMacroAgain(1);
}

// A tone that stops midway: one line for the stretch of silence after it, none for the start.
TEST(RecordingZel, ToneThatStopsMakesOneStretchLine) {
  RecHome h(1, 14);
  h.SetSound(test::TonePcm({{4, -20}, {60, test::kSilence}}, 48000, 2));
  LevelWatchSettings lw;
  lw.startSeconds = 3;
  ASSERT_TRUE(SaveLevelWatchSettings(h.home, lw));
  std::vector<std::string> env = h.env;
  env.push_back("ZEL_SILENCE_STRETCH_SECONDS=3");
  ZelProcess zel(h.home, env);
  ASSERT_TRUE(WaitFor([&] { return h.History().find("終了") != std::string::npos; }, 60))
      << zel.Err() << h.History();
  const auto lines = ReadHistory(h.home);
  ASSERT_EQ(lines.size(), 4u) << h.History();
  EXPECT_TRUE(StartsWith(lines[2], "◆無音 録音の 0:00:04 から音がありません")) << h.History();
  EXPECT_TRUE(StartsWith(lines[1], "ラウドネス ")) << h.History();
  zel.Signal(SIGTERM);
  EXPECT_EQ(zel.Wait(30), 0) << zel.Err();
}

}  // namespace
}  // namespace zel
