// A reservation typed into the real 年間予約 form of a running zel (under Xvfb, keys from
// xdotool, the clock from faketime) runs its start macro against the controller simulator, and
// its comment survives a restart.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "core/data_files.h"
#include "core/file_io.h"
#include "core/file_set.h"
#include "core/text.h"
#include "device/macro.h"
#include "support/process.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test::Child;
using test::ChildOptions;
using test::WaitFor;

class EntryFormXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::Xvfb::Available()) GTEST_SKIP() << "Xvfb and xdotool are needed (scripts/setup installs them)";
    // libfaketime is preloaded into zel itself, so the pid we signal is zel's.
    for (const char* lib : {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                            "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
                            "/usr/lib/faketime/libfaketime.so.1"})
      if (fs::exists(lib)) faketimeLib_ = lib;
    if (faketimeLib_.empty()) GTEST_SKIP() << "libfaketime is missing (scripts/setup installs it)";
    if (!test::OnPath("xclip")) GTEST_SKIP() << "xclip is missing (scripts/setup installs it)";
    home_ = root_.Sub("home");
    run_ = root_.Sub("run", true);
    xvfb_ = std::make_unique<test::Xvfb>();
    ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb did not start";
  }
  void TearDown() override {
    zel_.reset();
    if (HasFailure()) {
      std::ifstream log(root_ / "zel.log");
      std::cerr << "zel's output:\n" << log.rdbuf() << "\n";
    }
    xvfb_.reset();
  }

  int Xdo(const std::vector<std::string>& args) {
    int code = -1;
    xvfb_->Xdotool(args, &code);
    return code;
  }
  std::string XdoOut(const std::vector<std::string>& args) { return xvfb_->Xdotool(args); }

  // Starts zel with its clock at `fakeStart` (a faketime "@..." text).
  void StartZel(const std::string& fakeStart, const std::string& com) {
    launched_ = Clock::now();
    ChildOptions o;
    o.env = {"LD_PRELOAD=" + faketimeLib_, "FAKETIME=@" + fakeStart,
             "DISPLAY=" + xvfb_->display(), "QT_QPA_PLATFORM=xcb",
             "XDG_RUNTIME_DIR=" + run_.string(), "ZEL_COM1=" + com, "ZEL_UI_LOG=1"};
    o.out = root_ / "zel.log";
    zel_ = std::make_unique<Child>(
        std::vector<std::string>{std::string(ZEL_BIN_DIR) + "/zel", "--home", home_.string()}, o);
  }
  // Waits until start-up (splash, controller check) is over and the main window takes keys.
  bool WaitMainWindowTakesKeys() {
    // Searched again until found: a search fails when a window (the splash) vanishes under it.
    std::string win;
    if (!WaitFor([&] {
          win = XdoOut({"search", "--onlyvisible", "--name", "^Zellomat$"});
          win = win.substr(0, win.find('\n'));
          return !win.empty();
        }, 30))
      return false;
    return WaitFor([&] {
      Xdo({"windowfocus", "--sync", win});
      return xvfb_->FocusName() == "Zellomat";
    }, 30);
  }
  // Seconds since zel started: its fake clock has run as long.
  int Elapsed() const {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - launched_).count());
  }

  test::TempDir root_;
  fs::path home_, run_;
  std::string faketimeLib_;
  std::unique_ptr<test::Xvfb> xvfb_;
  std::unique_ptr<Child> zel_;
  Clock::time_point launched_;
};

std::string Two(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

TEST_F(EntryFormXvfb, TypedReservationRunsAndItsCommentSurvivesARestart) {
  test::SimProcess sim({});
  ASSERT_FALSE(sim.path().empty());
  ASSERT_TRUE(SavePortNo(home_, 1));
  // System 0's start macro sends the reservation's channel (dial 1).
  Macro start;
  start.steps[0] = MacroStep{1, kSigChDirect, 300, 0, "CH"};
  ASSERT_TRUE(WriteMacroFile(home_, 0, kMacroStart, start));

  // 20:59:40; the reservation starts 12 s after the form is filled, whenever that is.
  StartZel("2024-03-15 20:59:40", sim.path());
  ASSERT_TRUE(WaitMainWindowTakesKeys());
  Xdo({"key", "y"});
  ASSERT_TRUE(xvfb_->WaitFocus("^日付を入力して下さい。入力省略は今日の日付$", 5))
      << "the form did not open; focus on " << xvfb_->FocusName();

  int s = (20 * 3600 + 59 * 60 + 40) + Elapsed() + 12;  // seconds of the day
  int e = s + 300;
  std::vector<std::string> keys = {"key", "--delay", "20", "Tab", "Tab"};
  for (int t : {s, e}) {
    for (int part : {t / 3600, (t / 60) % 60, t % 60}) {
      std::string two = Two(part);
      keys.insert(keys.end(), {two.substr(0, 1), two.substr(1, 1), "Tab"});
    }
  }
  keys.insert(keys.end(), {"1", "2", "Tab", "e"});       // channel 012, count EL
  for (int i = 0; i < 8; ++i) keys.push_back("Tab");     // past the weekday boxes
  ASSERT_EQ(Xdo(keys), 0);
  ASSERT_EQ(Xdo({"type", "--delay", "20", "He said \"hi\", ok"}), 0);
  Xdo({"key", "Return"});
  // Text outside the keymap arrives in one piece, as an input method hands it over: pasted.
  // (xdotool would remap a key for each such character, and a loaded machine can lose one.)
  const std::string second = "二行目 ～ 😀";
  std::ofstream(root_ / "paste.txt", std::ios::binary) << second;
  ChildOptions co;
  co.env = {"DISPLAY=" + xvfb_->display()};
  Child clip({"xclip", "-quiet", "-selection", "clipboard", "-loops", "100",
              (root_ / "paste.txt").string()}, co);
  ASSERT_TRUE(WaitFor([&] {
    return test::RunProgram("xclip", {"-selection", "clipboard", "-o"},
                            {{"DISPLAY", xvfb_->display()}}, 10).out == second;
  }, 10)) << "xclip did not take the clipboard";
  Xdo({"key", "ctrl+v"});
  Xdo({"key", "Tab", "t"});

  const std::string comment = "He said \"hi\", ok\r\n二行目 ～ \xE3\x80\x93";  // emoji -> 〓
  sim.WaitEvents("SIGNAL", 1, 60);
  ASSERT_EQ(sim.Events("SIGNAL").size(), 1u) << "the start macro did not run";
  EXPECT_EQ(sim.Events("SIGNAL")[0].what, "SIGNAL 0,11");

  Schedule sched;
  sched.Resize(kDefaultSysMax, kDefaultPgmMax);
  ReadPgmFiles(home_, sched);
  const Pgm& g = sched.at(0, 1);
  EXPECT_EQ(g.PgmStart, MakeDT(20240315, (s / 3600) * 10000 + ((s / 60) % 60) * 100 + s % 60));
  EXPECT_EQ(g.PgmCount, kCountEndless);
  EXPECT_EQ(g.PgmCh, 12);
  EXPECT_EQ(g.PgmWeek[6], 1) << "Friday by default";
  // A quote is stored as the full-width one.
  const std::string stored = ReplaceAll(comment, "\"", "＂");
  EXPECT_EQ(g.PgmComment, stored);

  // Once the start is booked (running flag saved), close, start again where the clock stood and
  // close: the file reads and writes back the same.
  WaitFor([&] {
    return ReadFileBytes(home_, "PGM0.DAT").value_or("").find(",1,12,100,") != std::string::npos;
  }, 20);
  ASSERT_TRUE(zel_->Stop());
  std::string before = ReadFileBytes(home_, "PGM0.DAT").value_or("");
  EXPECT_NE(before.find(ToCp932("\"He said ＂hi＂, ok\r\n二行目 ～ 〓\"\r\n")), std::string::npos);
  int now = (20 * 3600 + 59 * 60 + 40) + Elapsed();
  StartZel("2024-03-15 " + Two(now / 3600) + ":" + Two((now / 60) % 60) + ":" + Two(now % 60),
           sim.path());
  ASSERT_TRUE(WaitMainWindowTakesKeys()) << "the second start did not finish";
  ASSERT_TRUE(zel_->Stop());
  EXPECT_EQ(ReadFileBytes(home_, "PGM0.DAT").value_or(""), before);
  Schedule again;
  again.Resize(kDefaultSysMax, kDefaultPgmMax);
  ReadPgmFiles(home_, again);
  EXPECT_EQ(again.at(0, 1).PgmComment, stored);
  EXPECT_TRUE(again.IsEmpty(0, 2));
}

// The settings menu in the built zel: system 3 moved up with O N 3 U Q; after SIGTERM every file
// holds the new order, and after a restart its reservation runs its own start macro.
TEST_F(EntryFormXvfb, MovedSystemKeepsItsReservationAndMacroAcrossARestart) {
  test::SimProcess sim({});
  ASSERT_FALSE(sim.path().empty());
  ASSERT_TRUE(SavePortNo(home_, 1));
  MacroTable macros;
  SizeMacroTable(macros, kDefaultSysMax);
  macros.Step(3, kMacroStart, 0) = MacroStep{2, 7, 300, 0, "三の電源"};
  macros.Step(2, kMacroStart, 0) = MacroStep{3, 3, 300, 0, "二の電源"};
  ASSERT_TRUE(WriteMacros(home_, macros));
  Schedule sched;
  sched.Resize(kDefaultSysMax, kDefaultPgmMax);
  Pgm& g = sched.at(3, 1);
  g.PgmStart = 20240315210000;
  g.PgmEnd = 20240315213000;
  g.PgmCount = 2;
  for (int w = 1; w <= 7; ++w) g.PgmWeek[w] = 1;
  g.PgmComment = "三の予約";
  sched.SystemName[3] = "三番";
  ASSERT_TRUE(SavePgmFiles(home_, sched));
  ASSERT_TRUE(SaveSystemNames(home_, sched));

  StartZel("2024-03-15 20:00:00", sim.path());
  ASSERT_TRUE(WaitMainWindowTakesKeys()) << "no main window";
  Xdo({"key", "o"});
  ASSERT_TRUE(xvfb_->WaitFocus("^設定変更$", 5)) << "the menu did not open";
  Xdo({"key", "n"});
  ASSERT_TRUE(xvfb_->WaitFocus("^システム名称の設定$", 5)) << "the names dialog did not open";
  Xdo({"key", "--delay", "50", "3", "u", "q"});
  // Back in the main window once the dialog is gone (without a window manager the focus may
  // not follow).
  ASSERT_TRUE(WaitFor([&] {
    return XdoOut({"search", "--onlyvisible", "--name", "^システム名称の設定$"}).empty() &&
           !XdoOut({"search", "--onlyvisible", "--name", "^Zellomat$"}).empty();
  }, 5)) << "not back in the main window";
  ASSERT_TRUE(zel_->Stop());

  Schedule after;
  after.Resize(kDefaultSysMax, kDefaultPgmMax);
  ReadPgmFiles(home_, after);
  LoadSystemNames(home_, after);
  MacroTable m;
  SizeMacroTable(m, kDefaultSysMax);
  ReadMacros(home_, m);
  EXPECT_EQ(after.at(2, 1).PgmComment, "三の予約");
  EXPECT_TRUE(after.IsEmpty(3, 1));
  EXPECT_EQ(after.SystemName[2], "三番");
  EXPECT_EQ(m.Step(2, kMacroStart, 0).StepComment, "三の電源");
  EXPECT_EQ(m.Step(3, kMacroStart, 0).StepComment, "二の電源");
  EXPECT_FALSE(fs::exists(home_ / kSetJournalName));

  // Restarted 15 s before the start: the reservation, now system 2's, runs the macro it
  // brought along (dial 2, signal 7).
  StartZel("2024-03-15 20:59:45", sim.path());
  sim.WaitEvents("SIGNAL", 1, 60);
  ASSERT_EQ(sim.Events("SIGNAL").size(), 1u) << "the start macro did not run";
  EXPECT_EQ(sim.Events("SIGNAL")[0].what, "SIGNAL 1,6");
  ASSERT_TRUE(zel_->Stop());
}

}  // namespace
}  // namespace zel
