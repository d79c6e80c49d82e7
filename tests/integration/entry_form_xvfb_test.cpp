// A reservation typed into the real 年間予約 form of a running zel (under Xvfb, keys from
// xdotool, the clock from faketime) runs its start macro against the controller simulator, and
// its comment survives a restart.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "core/data_files.h"
#include "core/file_io.h"
#include "core/file_set.h"
#include "core/text.h"
#include "device/macro.h"
#include "device/sim_process.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool OnPath(const char* prog) {
  return std::system(("command -v " + std::string(prog) + " >/dev/null 2>&1").c_str()) == 0;
}

// A child process with its own environment additions; ended with SIGTERM.
class Child {
 public:
  Child(std::vector<std::string> argv, std::vector<std::string> env = {}, int keepFd = -1,
        const fs::path& out = "/dev/null") {
    pid_ = fork();
    if (pid_ == 0) {
      for (auto& e : env) putenv(e.data());
      int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (o >= 0) {
        dup2(o, 1);
        dup2(o, 2);
      }
      (void)keepFd;
      std::vector<char*> a;
      for (auto& s : argv) a.push_back(s.data());
      a.push_back(nullptr);
      execvp(a[0], a.data());
      _exit(127);
    }
  }
  ~Child() { Stop(); }
  // SIGTERM, then waits up to `ms` for the exit; true when it ended by itself in time.
  bool Stop(int ms = 10000) {
    if (pid_ <= 0) return true;
    kill(pid_, SIGTERM);
    auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return false;
  }

 private:
  pid_t pid_ = -1;
};

class EntryFormXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"Xvfb", "xdotool"})
      if (!OnPath(p)) GTEST_SKIP() << p << " is missing (scripts/setup installs it)";
    // libfaketime is preloaded into zel itself, so the pid we signal is zel's.
    for (const char* lib : {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                            "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
                            "/usr/lib/faketime/libfaketime.so.1"})
      if (fs::exists(lib)) faketimeLib_ = lib;
    if (faketimeLib_.empty()) GTEST_SKIP() << "libfaketime is missing (scripts/setup installs it)";
    char tmpl[] = "/tmp/zel-xvfb-XXXXXX";
    root_ = mkdtemp(tmpl);
    home_ = root_ / "home";
    run_ = root_ / "run";
    fs::create_directories(home_);
    fs::create_directories(run_);
    fs::permissions(run_, fs::perms::owner_all, fs::perm_options::replace);

    // Xvfb picks a free display and tells its number.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    xvfb_ = std::make_unique<Child>(std::vector<std::string>{"Xvfb", "-displayfd",
                                                             std::to_string(fds[1]), "-screen",
                                                             "0", "1280x1024x24", "-nolisten",
                                                             "tcp"},
                                    std::vector<std::string>{}, fds[1]);
    close(fds[1]);
    char buf[32] = {};
    ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    ASSERT_GT(n, 0) << "Xvfb did not start";
    display_ = ":" + std::string(buf, strcspn(buf, "\n"));
  }
  void TearDown() override {
    zel_.reset();
    if (HasFailure()) {
      std::ifstream log(root_ / "zel.log");
      std::cerr << "zel's output:\n" << log.rdbuf() << "\n";
    }
    xvfb_.reset();
    if (!root_.empty()) fs::remove_all(root_);
  }

  int Xdo(const std::string& args) {
    return std::system(("DISPLAY=" + display_ + " timeout 30 xdotool " + args).c_str());
  }
  std::string XdoOut(const std::string& args) {
    std::string cmd = "DISPLAY=" + display_ + " timeout 30 xdotool " + args + " 2>/dev/null";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char b[256];
      while (fgets(b, sizeof b, p)) out += b;
      pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

  // Starts zel with its clock at `fakeStart` (a faketime "@..." text).
  void StartZel(const std::string& fakeStart, const std::string& com) {
    launched_ = Clock::now();
    zel_ = std::make_unique<Child>(
        std::vector<std::string>{std::string(ZEL_BIN_DIR) + "/zel", "--home", home_.string()},
        std::vector<std::string>{"LD_PRELOAD=" + faketimeLib_, "FAKETIME=@" + fakeStart,
                                 "DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb",
                                 "XDG_RUNTIME_DIR=" + run_.string(), "ZEL_COM1=" + com,
                                 "ZEL_UI_LOG=1"},
        -1, root_ / "zel.log");
  }
  // Seconds since zel started: its fake clock has run as long.
  int Elapsed() const {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - launched_).count());
  }

  fs::path root_, home_, run_;
  std::string display_, faketimeLib_;
  std::unique_ptr<Child> xvfb_, zel_;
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
  std::string win = XdoOut("search --sync --onlyvisible --name '^Zellomat$'");
  ASSERT_FALSE(win.empty()) << "no main window";
  win = win.substr(0, win.find('\n'));
  // Wait until start-up (splash, controller check) is over and the window takes keys.
  std::string focus;
  for (int i = 0; i < 100 && focus != "Zellomat"; ++i) {
    Xdo("windowfocus --sync " + win + " >/dev/null 2>&1");
    focus = XdoOut("getwindowfocus getwindowname");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(focus, "Zellomat");
  Xdo("key y");
  for (int i = 0; i < 50 && focus != "日付を入力して下さい。入力省略は今日の日付"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    focus = XdoOut("getwindowfocus getwindowname");
  }
  ASSERT_EQ(focus, "日付を入力して下さい。入力省略は今日の日付") << "the form did not open";

  int s = (20 * 3600 + 59 * 60 + 40) + Elapsed() + 12;  // seconds of the day
  int e = s + 300;
  std::string keys = "Tab Tab";
  for (int t : {s, e}) {
    for (int part : {t / 3600, (t / 60) % 60, t % 60}) {
      std::string two = Two(part);
      keys += std::string(" ") + two[0] + " " + two[1] + " Tab";
    }
  }
  keys += " 1 2 Tab e";                                  // channel 012, count EL
  for (int i = 0; i < 8; ++i) keys += " Tab";            // past the weekday boxes
  ASSERT_EQ(Xdo("key --delay 20 " + keys), 0);
  ASSERT_EQ(Xdo("type --delay 20 'He said \"hi\", ok'"), 0);
  Xdo("key Return");
  ASSERT_EQ(Xdo("type --delay 20 '二行目 ～ 😀'"), 0);
  Xdo("key Tab t");

  const std::string comment = "He said \"hi\", ok\r\n二行目 ～ \xE3\x80\x93";  // emoji -> 〓
  auto until = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < until && sim.Events("SIGNAL").empty())
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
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
  EXPECT_EQ(g.PgmComment, comment);

  // Once the start is booked (running flag saved), close, start again where the clock stood and
  // close: the file reads and writes back the same.
  until = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < until &&
         ReadFileBytes(home_, "PGM0.DAT").value_or("").find(",1,12,100,") == std::string::npos)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(zel_->Stop());
  std::string before = ReadFileBytes(home_, "PGM0.DAT").value_or("");
  EXPECT_NE(before.find(ToCp932("\"He said \"\"hi\"\", ok\r\n二行目 ～ 〓\"\r\n")), std::string::npos);
  int now = (20 * 3600 + 59 * 60 + 40) + Elapsed();
  StartZel("2024-03-15 " + Two(now / 3600) + ":" + Two((now / 60) % 60) + ":" + Two(now % 60),
           sim.path());
  ASSERT_FALSE(XdoOut("search --sync --onlyvisible --name '^Zellomat$'").empty());
  std::this_thread::sleep_for(std::chrono::seconds(5));  // past the splash
  ASSERT_TRUE(zel_->Stop());
  EXPECT_EQ(ReadFileBytes(home_, "PGM0.DAT").value_or(""), before);
  Schedule again;
  again.Resize(kDefaultSysMax, kDefaultPgmMax);
  ReadPgmFiles(home_, again);
  EXPECT_EQ(again.at(0, 1).PgmComment, comment);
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
  std::string win = XdoOut("search --sync --onlyvisible --name '^Zellomat$'");
  ASSERT_FALSE(win.empty()) << "no main window";
  win = win.substr(0, win.find('\n'));
  std::string focus;
  for (int i = 0; i < 100 && focus != "Zellomat"; ++i) {
    Xdo("windowfocus --sync " + win + " >/dev/null 2>&1");
    focus = XdoOut("getwindowfocus getwindowname");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(focus, "Zellomat");
  auto waitFocus = [&](const std::string& title) {
    for (int i = 0; i < 50 && focus != title; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      focus = XdoOut("getwindowfocus getwindowname");
    }
    return focus == title;
  };
  Xdo("key o");
  ASSERT_TRUE(waitFocus("設定変更")) << "the menu did not open";
  Xdo("key n");
  ASSERT_TRUE(waitFocus("システム名称の設定")) << "the names dialog did not open";
  Xdo("key --delay 50 3 u q");
  // Back in the main window once the dialog is gone (without a window manager the focus may
  // not follow).
  bool gone = false;
  for (int i = 0; i < 50 && !gone; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gone = XdoOut("search --onlyvisible --name '^システム名称の設定$'").empty() &&
           !XdoOut("search --onlyvisible --name '^Zellomat$'").empty();
  }
  ASSERT_TRUE(gone) << "not back in the main window";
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
  auto until = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < until && sim.Events("SIGNAL").empty())
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(sim.Events("SIGNAL").size(), 1u) << "the start macro did not run";
  EXPECT_EQ(sim.Events("SIGNAL")[0].what, "SIGNAL 1,6");
  ASSERT_TRUE(zel_->Stop());
}

}  // namespace
}  // namespace zel
