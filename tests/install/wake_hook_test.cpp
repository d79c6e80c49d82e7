// The README's suspend hook: it sets the RTC alarm to the earliest wake time zel keeps.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/process.h"
#include "support/temp_dir.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

const std::string kHook = std::string(ZEL_SOURCE_DIR) + "/dist/wake/zellomat-wake";

class WakeHook : public ::testing::Test {
 protected:
  WakeHook() {
    const fs::path bin = tmp.Sub("bin");
    // rtcwake as a stand-in that only tells how it was called.
    std::ofstream(bin / "rtcwake") << "#!/bin/sh\necho \"$@\" >> \"" << (tmp / "calls").string()
                                   << "\"\n";
    fs::permissions(bin / "rtcwake", fs::perms::owner_all);
  }
  void Keep(const std::string& user, const std::string& line, const std::string& folder = "0") {
    std::ofstream(tmp.Sub("run/" + user) / ("zellomat-" + folder + ".next-wake")) << line;
  }
  RunResult Hook(const std::string& phase) {
    return RunProgram(kHook, {phase, "suspend"},
                      {{"ZEL_RUNTIME_ROOT", (tmp / "run").string()},
                       {"PATH", (tmp / "bin").string() + ":/usr/bin:/bin"}},
                      30);
  }
  std::string Calls() { return fs::exists(tmp / "calls") ? Slurp(tmp / "calls") : ""; }

  TempDir tmp;
  const long now = static_cast<long>(std::time(nullptr));
};

TEST_F(WakeHook, SetsTheEarliestComingWakeTimeBeforeASuspendOnly) {
  Keep("1000", std::to_string(now + 7200) + " 2030-01-01 03:00:00\n");
  Keep("1001", std::to_string(now + 5400) + " 2030-01-01 02:30:00\n");
  // A second zel of the same user with another data folder.
  Keep("1001", std::to_string(now + 3600) + " 2030-01-01 02:00:00\n", "1");
  Keep("1002", "garbage\n");
  ASSERT_EQ(Hook("post").exitCode, 0);
  EXPECT_EQ(Calls(), "");
  ASSERT_EQ(Hook("pre").exitCode, 0);
  EXPECT_EQ(Calls(), "-m no -t " + std::to_string(now + 3600) + "\n");
}

TEST_F(WakeHook, NothingDueOrOnlyPastTimesSetNoAlarm) {
  ASSERT_EQ(Hook("pre").exitCode, 0);
  Keep("1000", std::to_string(now - 60) + " 2020-01-01 00:00:00\n");
  ASSERT_EQ(Hook("pre").exitCode, 0);
  EXPECT_EQ(Calls(), "");
}

}  // namespace
}  // namespace zel::test
