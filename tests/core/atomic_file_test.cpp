#include "core/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "core/data_files.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace zel {
namespace {

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

size_t Entries(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(AtomicFile, ReplacesKeepingTheModeAndLeavesNothingBeside) {
  test::TempDir tmp;
  const fs::path f = tmp.path() / "a.dat";
  ASSERT_TRUE(ReplaceFile(f, "one"));
  EXPECT_EQ(ModeOf(f), ReplacementMode({}));
  ::chmod(f.c_str(), 0600);
  ASSERT_TRUE(ReplaceFile(f, std::string("two\0three", 9)));
  EXPECT_EQ(Read(f), std::string("two\0three", 9));
  EXPECT_EQ(ModeOf(f), 0600u);
  ASSERT_TRUE(ReplaceFile(f, "four", WriteSteps::Real(), 0640));
  EXPECT_EQ(ModeOf(f), 0640u);
  EXPECT_EQ(Entries(tmp.path()), 1u);
}

// Each failing step leaves the old file whole, no temporary, and names the file and the reason.
TEST(AtomicFile, AFailedStepTellsFileAndReason) {
  test::TempDir tmp;
  const fs::path f = tmp.path() / "a.dat";
  ASSERT_TRUE(ReplaceFile(f, "old"));
  const struct {
    const char* step;
    WriteSteps steps;
  } cases[] = {
      {"write", {[](int, const char*, size_t) { errno = ENOSPC; return false; }, WriteSteps::Real().fsync,
                 WriteSteps::Real().rename}},
      {"flush", {WriteSteps::Real().write, [](int) { errno = EIO; return false; }, WriteSteps::Real().rename}},
      {"rename", {WriteSteps::Real().write, WriteSteps::Real().fsync,
                  [](const fs::path&, const fs::path&) { errno = EACCES; return false; }}},
  };
  for (const auto& c : cases) {
    const FileResult r = ReplaceFile(f, "new", c.steps);
    EXPECT_FALSE(r) << c.step;
    EXPECT_EQ(r.file, f.string()) << c.step;
    EXPECT_NE(r.reason.find(c.step), std::string::npos) << r.reason;
    EXPECT_EQ(Read(f), "old") << c.step;
    EXPECT_EQ(Entries(tmp.path()), 1u) << c.step;
  }
  const FileResult missing = ReplaceFile(tmp.path() / "no" / "a.dat", "x");
  EXPECT_FALSE(missing);
  EXPECT_NE(missing.Text().find("No such file"), std::string::npos) << missing.Text();
}

TEST(AtomicFile, PublishPutsAnotherProgramsFileInPlace) {
  test::TempDir tmp;
  const fs::path part = tmp.path() / ".out.part", out = tmp.path() / "out.mp3";
  std::ofstream(part) << "encoded";
  std::ofstream(out) << "earlier";
  ASSERT_TRUE(PublishFile(part, out, 0644));
  EXPECT_EQ(Read(out), "encoded");
  EXPECT_EQ(ModeOf(out), 0644u);
  EXPECT_FALSE(fs::exists(part));
  const FileResult gone = PublishFile(part, out);
  EXPECT_FALSE(gone);
  EXPECT_EQ(Read(out), "encoded");
}

// A save the user asked for is told with the file and the reason; one of the program's own
// becomes a history line with the same.
TEST(AtomicFile, FailedSavesAreToldOrNoted) {
  test::TempDir tmp;
  const FileResult r = SaveGroups(tmp.path() / "gone", Schedule{});
  ASSERT_FALSE(r);
  test::FakeUi ui;
  TellSaveFailed(ui, r);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].title, "エラー発生");
  EXPECT_NE(ui.boxes[0].text.find("Groups.DAT"), std::string::npos) << ui.boxes[0].text;
  EXPECT_NE(ui.boxes[0].text.find(r.reason), std::string::npos);
  const std::string note = SaveFailedNote(r);
  EXPECT_NE(note.find(r.reason), std::string::npos);
  EXPECT_NE(note.find("Groups.DAT"), std::string::npos);
}

}  // namespace
}  // namespace zel
