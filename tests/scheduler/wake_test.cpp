// The next wake time, its file, and zel's command line options that run without a window.
#include "scheduler/wake.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <filesystem>
#include <map>
#include <sstream>

#include "core/data_files.h"
#include "core/file_io.h"
#include "core/time_calc.h"
#include "scheduler/zel_options.h"
#include "support/env_guard.h"
#include "support/fakes.h"
#include "support/process.h"
#include "support/reservations.h"
#include "support/temp_dir.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using test::FakeClock;

using ZoneFor = test::ZoneGuard;

std::chrono::sys_seconds Epoch(int64_t s) { return std::chrono::sys_seconds(std::chrono::seconds(s)); }

TEST(NextWake, IsTheEarliestComingStartLessTheMargin) {
  ZoneFor tokyo("Asia/Tokyo");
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
  // Frying 30 s (22:59:30), then the margin.
  EXPECT_EQ(NextWake(sched, 20240315190000), Epoch(1710511170 - kWakeMarginSec));
  EXPECT_EQ(NextWake(sched, 20240315230000), Epoch(1710536400 - kWakeMarginSec));
}

TEST(NextWake, LineHoldsEpochSecondsAndLocalTime) {
  {
    ZoneFor tokyo("Asia/Tokyo");
    EXPECT_EQ(WakeLine(Epoch(1710511080)), "1710511080 2024-03-15 22:58:00");
  }
  ZoneFor utc("UTC");
  EXPECT_EQ(WakeLine(Epoch(1710543480)), "1710543480 2024-03-15 22:58:00");
}

// Around the changes of 2024 in Berlin: on 31 March the clocks go from 02:00 CET to 03:00 CEST
// (00:59:59 to 01:00:00 UTC); on 27 October from 03:00 CEST back to 02:00 CET (00:59:59 to
// 01:00:00 UTC), so 02:00-02:59 comes twice. A start in the skipped hour runs at the first second
// after the jump, one in the repeated hour on its first pass: the machine must be awake before.
TEST(NextWake, DaylightSavingChangesNeverMakeTheWakeLate) {
  ZoneFor berlin("Europe/Berlin");
  struct Case {
    DTNum start;
    int64_t moment;     // when the scheduler's clock first reaches the start
    const char* line;   // the wake line: that moment less the margin
  } const cases[] = {
      {20240331015900, 1711846740, "1711846620 2024-03-31 01:57:00"},  // before the jump
      {20240331020000, 1711846800, "1711846680 2024-03-31 01:58:00"},  // skipped
      {20240331023000, 1711846800, "1711846680 2024-03-31 01:58:00"},  // skipped
      {20240331025959, 1711846800, "1711846680 2024-03-31 01:58:00"},  // skipped
      {20240331030000, 1711846800, "1711846680 2024-03-31 01:58:00"},
      {20240331030100, 1711846860, "1711846740 2024-03-31 01:59:00"},  // margin across the jump
      {20241027015900, 1729987140, "1729987020 2024-10-27 01:57:00"},
      {20241027020000, 1729987200, "1729987080 2024-10-27 01:58:00"},  // first pass
      {20241027025000, 1729990200, "1729990080 2024-10-27 02:48:00"},  // first pass
      {20241027030100, 1729994460, "1729994340 2024-10-27 02:59:00"},  // margin into the second
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    EXPECT_EQ(FirstMomentAt(c.start), Epoch(c.moment));
    Schedule sched;
    sched.Resize(2, 3);
    test::AddReservation(sched, 1, 2, c.start, AddMinutes(c.start, 30), 1, "0000000", "夜");
    const auto wake = NextWake(sched, 20240301000000);
    ASSERT_TRUE(wake);
    EXPECT_EQ(WakeLine(*wake), c.line);
  }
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
  std::optional<fs::path> a, a2, b;
  {
    test::EnvGuard run("XDG_RUNTIME_DIR", (tmp / "run").string());
    a = NextWakeFile(tmp.Sub("a"));
    a2 = NextWakeFile(tmp / "b" / ".." / "a");
    b = NextWakeFile(tmp.Sub("b"));
  }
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
  std::optional<int> Run(std::vector<std::string> args) {
    out.str("");
    err.str("");
    return RunCommandLineOption(args, clock, out, err);
  }
  test::TempDir tmp;
  test::EnvGuard config{"XDG_CONFIG_HOME", (tmp / "config").string()};
  test::EnvGuard noZelHome{"ZEL_HOME", nullptr};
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
  test::AddReservation(sched, 4, 7, 20240315210000, 20240315220000, 2, "1111111", "ニュース");
  ASSERT_TRUE(SaveSysMax(home, 11) && SavePgmMax(home, 20) && SavePgmFiles(home, sched));
  // A reservation file beyond the maxima stays: start-up tidies, a reader does not.
  ASSERT_TRUE(WriteFileAtomic(home, "PGM50.DAT", "x\r\n"));
  EXPECT_EQ(Run({"--home", home.string(), "--next-wake"}), 0) << err.str();
  EXPECT_EQ(out.str(), WakeLine(FirstMomentAt(20240315210000) - std::chrono::seconds(kWakeMarginSec)) + "\n");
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
  const std::string line =
      WakeLine(FirstMomentAt(20240315210000) - std::chrono::seconds(kWakeMarginSec)) + "\n";
  EXPECT_EQ(Run({"--home", home.string(), "--next-wake"}), 0) << err.str();
  EXPECT_EQ(out.str(), line);
  EXPECT_EQ(listing(), before);
  // Maxima lowered below the stored reservations (system 4, line 7) are raised as start-up
  // raises them, in memory only.
  ASSERT_TRUE(SaveSysMax(home, 2) && SavePgmMax(home, 3));
  const auto lowered = listing();
  EXPECT_EQ(Run({"--home", home.string(), "--next-wake"}), 0) << err.str();
  EXPECT_EQ(out.str(), line);
  EXPECT_EQ(listing(), lowered);
}

}  // namespace
}  // namespace zel
