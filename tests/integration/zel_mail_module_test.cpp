// zel's mail module: loaded from beside zel's real path once the window has painted; without a
// usable one zel says so in the history and runs on without mail.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/data_files.h"
#include "scheduler/mail_loader.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "support/zel_process.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using test::ReadHistory;
using test::WaitFor;
using test::ZelProcess;

bool Maps(pid_t pid, const std::string& file) {
  return test::Slurp("/proc/" + std::to_string(pid) + "/maps").find(file) != std::string::npos;
}

TEST(ZelMailModule, LoadedAfterTheFirstPaint) {
  test::TempDir home;
  SavePortNo(home.path(), -1);
  ZelProcess zel(home.path(), {"ZEL_STARTUP_TRACE=1", "ZEL_UI_AUTO=1"});
  ASSERT_TRUE(WaitFor([&] { return zel.Err().find("startup-finished") != std::string::npos; }, 60))
      << zel.Err();
  EXPECT_TRUE(Maps(zel.pid(), kMailModuleFile));
  EXPECT_TRUE(Maps(zel.pid(), "libcurl"));
  for (const std::string& l : ReadHistory(home.path()))
    EXPECT_EQ(l.find(kMailModuleMissingNote), std::string::npos) << l;
  // The window was painted before the module came.
  const std::string err = zel.Err();
  EXPECT_LT(err.find("window-painted"), err.find("mail-started")) << err;
  EXPECT_TRUE(zel.Stop());
}

// A zel copied where no module lies beside it, or where the file there is no module.
class ZelWithoutMailModule : public ::testing::TestWithParam<const char*> {};

TEST_P(ZelWithoutMailModule, SaysSoInTheHistoryAndRunsOn) {
  test::TempDir home, bin;
  SavePortNo(home.path(), -1);
  const fs::path zelCopy = bin.path() / "zel";
  fs::copy_file(fs::path(ZEL_BIN_DIR) / "zel", zelCopy);
  if (std::string(GetParam()) == "broken") std::ofstream(bin.path() / kMailModuleFile) << "not a module";
  ZelProcess zel(home.path(), {"ZEL_STARTUP_TRACE=1", "ZEL_UI_AUTO=1"}, {}, zelCopy);
  auto noted = [&] {
    for (const std::string& l : ReadHistory(home.path()))
      if (l.find(kMailModuleMissingNote) != std::string::npos) return true;
    return false;
  };
  ASSERT_TRUE(WaitFor(noted, 60)) << zel.Err();
  ASSERT_TRUE(WaitFor([&] { return zel.Err().find("startup-finished") != std::string::npos; }, 60))
      << zel.Err();
  EXPECT_NE(zel.Err().find("zel: mail is not available: "), std::string::npos) << zel.Err();
  EXPECT_FALSE(Maps(zel.pid(), "libcurl"));
  EXPECT_TRUE(zel.Running());
  EXPECT_TRUE(zel.Stop());
}

INSTANTIATE_TEST_SUITE_P(Module, ZelWithoutMailModule, ::testing::Values("missing", "broken"),
                         [](const auto& p) { return std::string(p.param); });

}  // namespace
}  // namespace zel
