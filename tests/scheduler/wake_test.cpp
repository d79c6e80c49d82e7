// The next wake time, its file, and zel's command line options that run without a window.
#include "scheduler/wake.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <filesystem>
#include <map>
#include <sstream>

#include "core/data_files.h"
#include "core/file_io.h"
#include "scheduler/zel_options.h"
#include "support/fakes.h"
#include "support/process.h"
#include "support/reservations.h"
#include "support/temp_dir.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using test::FakeClock;

TEST(NextWake, IsTheEarliestComingStartLessTheMargin) {
  Schedule sched;
  sched.Resize(3, 5);
  sched.FryingSec[1] = 30;
  EXPECT_EQ(NextWake(sched, 20240315190000), std::nullopt);
  test::AddReservation(sched, 0, 1, 20240316060000, 20240316070000, 1, "0000000", "朝");
  test::AddReservation(sched, 1, 1, 20240315230000, 20240315233000, 5, "1111111", "夜");
  // Running, spent and passed reservations do not wake the machine.
  test::AddReservation(sched, 2, 1, 20240315200000, 20240315210000, 3, "1111111", "走").PgmRunning = 1;
  test::AddReservation(sched, 2, 2, 20240315191000, 20240315192000, 1, "0000000", "空").PgmCount = 0;
  test::AddReservation(sched, 3, 1, 20240315185000, 20240315195000, 1, "0000000", "過");
  // Frying 30 s, then the margin.
  EXPECT_EQ(NextWake(sched, 20240315190000), SubSeconds(20240315225930, kWakeMarginSec));
  EXPECT_EQ(NextWake(sched, 20240315230000), SubSeconds(20240316060000, kWakeMarginSec));
}

TEST(NextWake, LineHoldsEpochSecondsAndLocalTime) {
  // In Tokyo (UTC+9, no daylight-saving time) and in UTC.
  const char* tz = std::getenv("TZ");
  const std::optional<std::string> saved = tz ? std::optional<std::string>(tz) : std::nullopt;
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  EXPECT_EQ(WakeLine(20240315225800), "1710511080 2024-03-15 22:58:00");
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(WakeLine(20240315225800), "1710543480 2024-03-15 22:58:00");
  if (saved) setenv("TZ", saved->c_str(), 1); else unsetenv("TZ");
  tzset();
}

TEST(NextWake, FileIsReplacedWholeAndRemovedWhenNothingIsDue) {
  test::TempDir dir;
  const fs::path f = dir / "zellomat-test.next-wake";
  ASSERT_TRUE(StoreNextWake(f, "1710511080 2024-03-15 22:58:00"));
  EXPECT_EQ(test::Slurp(f), "1710511080 2024-03-15 22:58:00\n");
  ASSERT_TRUE(StoreNextWake(f, ""));
  EXPECT_FALSE(fs::exists(f));
  EXPECT_TRUE(StoreNextWake(f, ""));  // nothing to remove is no error
}

TEST(NextWake, EachDataFolderHasItsOwnFileInTheRuntimeFolder) {
  test::TempDir tmp;
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  const std::optional<std::string> saved = run ? std::optional<std::string>(run) : std::nullopt;
  setenv("XDG_RUNTIME_DIR", (tmp / "run").c_str(), 1);
  const auto a = NextWakeFile(tmp.Sub("a"));
  const auto a2 = NextWakeFile(tmp / "b" / ".." / "a");
  const auto b = NextWakeFile(tmp.Sub("b"));
  if (saved) setenv("XDG_RUNTIME_DIR", saved->c_str(), 1); else unsetenv("XDG_RUNTIME_DIR");
  ASSERT_TRUE(a && a2 && b);
  EXPECT_EQ(*a, *a2);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->parent_path(), tmp / "run");
  const std::string name = a->filename().string();
  EXPECT_EQ(name.rfind("zellomat-", 0), 0u) << name;
  EXPECT_TRUE(name.ends_with(".next-wake")) << name;
}

class Options : public ::testing::Test {
 protected:
  Options() {
    setenv("XDG_CONFIG_HOME", (tmp / "config").c_str(), 1);
    unsetenv("ZEL_HOME");
  }
  ~Options() override {
    if (saved) setenv("XDG_CONFIG_HOME", saved->c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
  }
  std::optional<int> Run(std::vector<std::string> args) {
    out.str("");
    err.str("");
    return RunCommandLineOption(args, clock, out, err);
  }
  std::optional<std::string> saved = [] {
    const char* v = std::getenv("XDG_CONFIG_HOME");
    return v ? std::optional<std::string>(v) : std::nullopt;
  }();
  test::TempDir tmp;
  FakeClock clock{20240315190000};
  std::ostringstream out, err;
};

TEST_F(Options, HelpVersionAndNormalStart) {
  EXPECT_EQ(Run({"--help"}), 0);
  EXPECT_NE(out.str().find("--next-wake"), std::string::npos);
  EXPECT_EQ(Run({"--version"}), 0);
  EXPECT_EQ(out.str().rfind("zel (Zellomat) ", 0), 0u);
  EXPECT_EQ(Run({}), std::nullopt);
  EXPECT_EQ(Run({"--home", "/tmp/x"}), std::nullopt);
  EXPECT_EQ(Run({"--autostart", "maybe"}), 2);
  EXPECT_EQ(Run({"--autostart"}), 2);
}

TEST_F(Options, AutostartOnWritesTheEntryWithTheDataFolderAndOffRemovesIt) {
  const fs::path entry = tmp / "config/autostart/zellomat.desktop";
  EXPECT_EQ(AutostartFile(), entry);
  ASSERT_EQ(Run({"--home", (tmp / "my data").string(), "--autostart", "on"}), 0) << err.str();
  const std::string text = test::Slurp(entry);
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_NE(text.find("/zel --home \"" + (tmp / "my data").string() + "\"\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\nX-GNOME-Autostart-enabled=true\n"), std::string::npos);
  ASSERT_EQ(Run({"--autostart=on"}), 0);
  EXPECT_EQ(test::Slurp(entry).find("--home"), std::string::npos);  // the default folder
  ASSERT_EQ(Run({"--autostart", "off"}), 0);
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(Run({"--autostart", "off"}), 0);  // already off
}

TEST(DesktopExec, QuotesWhatTheShellOrTheEntryWouldReadOtherwise) {
  EXPECT_EQ(DesktopExecArg("/usr/lib/zellomat/zel"), "/usr/lib/zellomat/zel");
  EXPECT_EQ(DesktopExecArg("/home/a/録音 データ"), "\"/home/a/録音 データ\"");
  EXPECT_EQ(DesktopExecArg("/a/$b\"c`d"), "\"/a/\\\\$b\\\\\"c\\\\`d\"");
  EXPECT_EQ(DesktopExecArg("/a\\b%"), "\"/a\\\\\\\\b%%\"");
  EXPECT_EQ(DesktopExecArg(""), "\"\"");
}

TEST_F(Options, NextWakeReadsTheDataFolderWithoutChangingIt) {
  const fs::path home = tmp.Sub("home");
  EXPECT_EQ(Run({"--home", (tmp / "none").string(), "--next-wake"}), 1);
  EXPECT_FALSE(fs::exists(tmp / "none"));  // not created
  Schedule sched;
  sched.Resize(11, 20);
  test::AddReservation(sched, 4, 1, 20240315210000, 20240315220000, 2, "1111111", "ニュース");
  ASSERT_TRUE(SaveSysMax(home, 11) && SavePgmMax(home, 20) && SavePgmFiles(home, sched));
  // A reservation file beyond the maxima stays: start-up tidies, a reader does not.
  ASSERT_TRUE(WriteFileAtomic(home, "PGM50.DAT", "x\r\n"));
  EXPECT_EQ(Run({"--home", home.string(), "--next-wake"}), 0) << err.str();
  EXPECT_EQ(out.str(), WakeLine(SubSeconds(20240315210000, kWakeMarginSec)) + "\n");
  EXPECT_TRUE(fs::exists(home / "PGM50.DAT"));
  EXPECT_EQ(Run({"--home", home.string(), "--next-wake"}), 0);
  // Without the maxima files (the defaults apply) nothing is written back either.
  fs::remove(home / "Sys_Max.DAT");
  fs::remove(home / "PGM_Max.DAT");
  const auto listing = [&] {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(home))
      files[e.path().filename().string()] = test::Slurp(e.path());
    return files;
  };
  const auto before = listing();
  EXPECT_EQ(Run({"--home", home.string(), "--next-wake"}), 0) << err.str();
  EXPECT_EQ(out.str(), WakeLine(SubSeconds(20240315210000, kWakeMarginSec)) + "\n");
  EXPECT_EQ(listing(), before);
}

}  // namespace
}  // namespace zel
