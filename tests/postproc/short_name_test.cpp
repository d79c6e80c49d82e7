/*
 * Checks that a folder text becomes an absolute path with a single slash at its end, or the
 * fallback folder when it names no existing folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "recording/short_name.h"
#include "support/audio_programs.h"

namespace zel {
namespace {

TEST(GetShortName, GivesTheAbsoluteFolderWithOneTrailingSlash) {
  test::TempDir dir;
  const std::string d = dir.path().string();
  std::filesystem::create_directories(dir / "録音 フォルダ");
  { std::ofstream(dir / "file.txt") << "x"; }
  const std::string own = "/opt/zel/bin";
  EXPECT_EQ(GetShortName(d, own), d + "/");
  EXPECT_EQ(GetShortName(d + "/", own), d + "/");
  // The "." step is removed, while blanks and Japanese characters stay as they are.
  EXPECT_EQ(GetShortName(d + "/./録音 フォルダ/", own), d + "/録音 フォルダ/");
  EXPECT_EQ(GetShortName("/", own), "/");
  // Anything that is not an existing folder falls back to the program's own folder.
  EXPECT_EQ(GetShortName(d + "/missing", own), own + "/");
  EXPECT_EQ(GetShortName(d + "/file.txt", own), own + "/");
  EXPECT_EQ(GetShortName("", own), own + "/");
  EXPECT_EQ(GetShortName("", "/"), "/");
}

TEST(GetShortName, MakesARelativeFolderAbsolute) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "sub");
  // The working folder belongs to the whole process, so it is put back before the check. The
  // expected path is canonical because the temporary folder may be reached through a link.
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  std::string got = GetShortName("sub", "/own");
  std::filesystem::current_path(old);
  EXPECT_EQ(got, std::filesystem::canonical(dir.path()).string() + "/sub/");
}

TEST(ProgramFolder, IsTheFolderOfThisExecutable) {
  EXPECT_TRUE(std::filesystem::exists(ProgramFolder() + "/postproc_tests"));
  // Without a second argument the fallback is the program's own folder.
  EXPECT_EQ(GetShortName("/definitely/not/here"), ProgramFolder() + "/");
}

}  // namespace
}  // namespace zel
