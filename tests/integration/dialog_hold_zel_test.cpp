// The built zel with dialogs left open and boxes nobody answers: the systems a dialog does not
// hold start and end on time against the controller simulator, the held one starts when the
// dialog closes; a recording start with no sound device does not hold the next reservation.
#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/data_files.h"
#include "device/macro.h"
#include "recording/pc_recorder.h"
#include "recording/recorder_settings.h"
#include "support/process.h"
#include "support/reservations.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "support/zel_process.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using test::MonoMs;
using test::WaitFor;
using test::ZelProcess;

// A moment `leadSec` whole seconds ahead: its local DTNum and its place on the simulator's
// monotonic time base.
struct Moment {
  DTNum at;
  double mono;
};
Moment Ahead(int leadSec) {
  const auto wall = std::chrono::system_clock::now();
  const double mono = MonoMs();
  const int64_t ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count();
  const time_t sec = static_cast<time_t>(ms / 1000 + 1 + leadSec);
  tm lt{};
  localtime_r(&sec, &lt);
  const DTNum at = MakeDT((lt.tm_year + 1900) * 10000 + (lt.tm_mon + 1) * 100 + lt.tm_mday,
                          lt.tm_hour * 10000 + lt.tm_min * 100 + lt.tm_sec);
  return {at, mono + static_cast<double>(sec * 1000 - ms)};
}

// The first simulator event with `what` (its monotonic time), or -1.
double FirstAt(const test::SimProcess& sim, const std::string& what) {
  for (const auto& e : sim.Events(what)) return e.ms;
  return -1;
}

void Reserve(Schedule& s, int sys, DTNum start, int seconds, const std::string& comment) {
  test::AddReservation(s, sys, 1, start, AddSeconds(start, seconds), 1, "1111111", comment, 3);
}

// Systems 1 and 2 start (and 2 ends) at `t`; each sends its own signal.
void WriteMacrosFor12(const fs::path& home) {
  MacroTable macros;
  SizeMacroTable(macros, kDefaultSysMax);
  macros.Step(1, kMacroStart, 0) = MacroStep{1, 5, 200, 0, "一の開始"};   // SIGNAL 0,4
  macros.Step(2, kMacroStart, 0) = MacroStep{2, 6, 200, 0, "二の開始"};   // SIGNAL 1,5
  macros.Step(2, kMacroEnd, 0) = MacroStep{2, 7, 200, 0, "二の終了"};     // SIGNAL 1,6
  ASSERT_TRUE(WriteMacros(home, macros));
}

struct KeyRun {
  std::vector<std::string> keys;
  std::string focus;  // the name of the window that has the focus afterwards (a pattern)
};
struct LeftOpen {
  const char* name;
  std::vector<KeyRun> runs;  // the last one leaves the dialog in front
};

void PrintTo(const LeftOpen& l, std::ostream* os) { *os << l.name; }

class DialogLeftOpen : public ::testing::TestWithParam<LeftOpen> {};

// Under Xvfb, keys by xdotool: the dialog holds system 1; system 2 runs to the second.
TEST_P(DialogLeftOpen, OtherSystemsRunOnTimeAndTheHeldOneStartsWhenItCloses) {
  if (!test::Xvfb::Available()) GTEST_SKIP() << "Xvfb and xdotool are needed (scripts/setup installs them)";
  test::TempDir root;
  const fs::path home = root.Sub("home");
  test::SimProcess sim({});
  ASSERT_FALSE(sim.path().empty());
  ASSERT_TRUE(SavePortNo(home, 1));
  WriteMacrosFor12(home);
  // Both due 12 s ahead: time for start-up and the keys. System 2 for 6 s.
  const Moment t = Ahead(12);
  Schedule s;
  s.Resize(kDefaultSysMax, kDefaultPgmMax);
  Reserve(s, 1, t.at, 300, "待つ番組");
  Reserve(s, 2, t.at, 6, "定時の番組");
  ASSERT_TRUE(SavePgmFiles(home, s));

  test::Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  // The dialog closes itself 16 s after the last key, some 10 s after the starts.
  ZelProcess zel(home, {"DISPLAY=" + x.display(), "QT_QPA_PLATFORM=xcb", "ZEL_COM1=" + sim.path(),
                        "ZEL_UI_LOG=1", "ZEL_IDLE_MS=16000"});
  std::string win;
  ASSERT_TRUE(WaitFor([&] {
    win = x.Xdotool({"search", "--onlyvisible", "--name", "^Zellomat$"});
    win = win.substr(0, win.find('\n'));
    return !win.empty();
  }, 15)) << zel.Err();
  ASSERT_TRUE(WaitFor([&] {
    x.Xdotool({"windowfocus", "--sync", win});
    return x.FocusName() == "Zellomat";
  }, 10));
  for (const KeyRun& r : GetParam().runs) {
    std::vector<std::string> args = {"key", "--delay", "30"};
    args.insert(args.end(), r.keys.begin(), r.keys.end());
    x.Xdotool(args);
    ASSERT_TRUE(x.WaitFocus(r.focus, 5)) << "focus on " << x.FocusName();
  }
  const std::string dialog = x.Xdotool({"getwindowfocus"});
  ASSERT_LT(MonoMs(), t.mono) << "start-up took too long: the dialog came after the starts";

  // The dialog stays until its idle close.
  double closed = -1;
  ASSERT_TRUE(WaitFor([&] {
    // A search fails when a window (the runner's) vanishes under it: it is asked again.
    int code = -1;
    const std::string shown = x.Xdotool({"search", "--onlyvisible", "--name", "."}, &code);
    if (code != 0 || shown.find(win) == std::string::npos) return false;
    if (("\n" + shown + "\n").find("\n" + dialog + "\n") != std::string::npos) return false;
    closed = MonoMs();
    return true;
  }, 40));
  const double start2 = FirstAt(sim, "SIGNAL 1,5"), end2 = FirstAt(sim, "SIGNAL 1,6");
  ASSERT_GT(start2, 0) << "system 2 did not start";
  ASSERT_GT(end2, 0) << "system 2 did not end";
  EXPECT_GE(start2, t.mono - 100);
  EXPECT_LE(start2, t.mono + 2000) << "system 2 started late";
  EXPECT_GE(end2, t.mono + 6000 - 100);
  EXPECT_LE(end2, t.mono + 6000 + 2000) << "system 2 ended late";
  EXPECT_LT(end2, closed) << "the dialog was open all the while";
  ASSERT_TRUE(sim.WaitEvents("SIGNAL 0,4", 1, 5)) << "system 1 never started";
  const double start1 = FirstAt(sim, "SIGNAL 0,4");
  EXPECT_GE(start1, closed - 500) << "system 1 started while its dialog was open";
  EXPECT_LE(start1, closed + 2500);
  EXPECT_TRUE(zel.Stop());
}

INSTANTIATE_TEST_SUITE_P(
    Dialogs, DialogLeftOpen,
    ::testing::Values(
        LeftOpen{"EntryForm", {{{"1", "n"}, "^(?!Zellomat$).+"}}},
        LeftOpen{"MacroEditor",
                 {{{"o"}, "^設定変更$"}, {{"m"}, "^手順編集$"}, {{"Down"}, "^手順編集$"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// No sound device: the recorder's four start boxes are shown and left alone, and the run goes
// on, so system 1, due 20 s after system 0, starts within the length of system 0's macro.
TEST(BoxesLeftAlone, NoSoundDeviceDoesNotHoldTheNextStart) {
  test::TempDir root;
  const fs::path home = root.Sub("home");
  test::SimProcess sim({});
  ASSERT_FALSE(sim.path().empty());
  ASSERT_TRUE(SavePortNo(home, 1));
  RecorderSettings rs;
  rs.WavFolder = root.Sub("wav").string();
  rs.Mp3Folder = root.Sub("mp3").string();
  rs.WmaFolder = home.string();
  ASSERT_TRUE(SaveFilePath(home, rs));
  MacroTable macros;
  SizeMacroTable(macros, kDefaultSysMax);
  // A recording (WAVE, 44.1 kHz stereo), then a signal: about 2.7 s in all.
  macros.Step(0, kMacroStart, 0) = MacroStep{1, 202, 1000, 1000, "録音"};
  macros.Step(0, kMacroStart, 1) = MacroStep{1, 3, 300, 0, "電源"};         // SIGNAL 0,2
  macros.Step(1, kMacroStart, 0) = MacroStep{2, 4, 300, 0, "次の電源"};     // SIGNAL 1,3
  ASSERT_TRUE(WriteMacros(home, macros));
  const int macroMs = 350 + 1000 + 1000 + 300;
  const Moment t = Ahead(3);
  Schedule s;
  s.Resize(kDefaultSysMax, kDefaultPgmMax);
  Reserve(s, 0, t.at, 60, "録音番組");
  Reserve(s, 1, AddSeconds(t.at, 20), 60, "次の番組");
  ASSERT_TRUE(SavePgmFiles(home, s));

  // The boxes keep their usual idle time (65 s): nobody answers them.
  ZelProcess zel(home, {"ZEL_COM1=" + sim.path(), "ZEL_UI_LOG=1",
                        "ZEL_AUDIO_DEVICE=hw:CARD=ZelNoSuchCard", "TMPDIR=" + root.Sub("tmp").string()});
  ASSERT_TRUE(sim.WaitEvents("SIGNAL 1,3", 1, 40)) << zel.Err();
  const double start1 = FirstAt(sim, "SIGNAL 1,3");
  EXPECT_LE(start1, t.mono + 20000 + macroMs + 1000) << "system 1 started late";
  EXPECT_GE(start1, t.mono + 20000 - 100);
  EXPECT_FALSE(sim.Events("SIGNAL 0,2").empty()) << "system 0's macro went on after the boxes";
  const std::string err = zel.Err();
  EXPECT_NE(err.find(kMciOpenTitle), std::string::npos) << err;
  EXPECT_NE(err.find(kMciRecordTitle), std::string::npos) << err;
  bool noted = false;
  for (const std::string& l : test::ReadHistory(home)) noted = noted || l.rfind("◆容", 0) == 0;
  EXPECT_TRUE(noted);
  EXPECT_TRUE(zel.Stop());
}

}  // namespace
}  // namespace zel
