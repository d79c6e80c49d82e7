/*
 * Checks the replacement of single files and the texts shown when a save fails. The file tests use
 * a fresh folder and look at three things after each call: the bytes, the permission bits and the
 * number of entries in the folder, which would reveal a temporary left behind. Failures are made
 * by swapping one function of WriteSteps for a lambda that sets errno and returns false. The text
 * tests build FileResult and SetResult values by hand, or save into a folder that does not exist,
 * and compare the Japanese wording.
 */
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

// A file that cannot be opened gives an empty string, so a match with non-empty text also proves
// that the file is there.
std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The mask keeps the permission and set-id bits and drops the file type, so the result compares
// directly with values such as 0600.
mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Counts hidden names too; the iterator leaves out only "." and "..", so a temporary starting with
// a dot is seen.
size_t Entries(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(AtomicFile, ReplacesKeepingTheModeAndLeavesNothingBeside) {
  test::TempDir tmp;
  const fs::path f = tmp.path() / "a.dat";
  ASSERT_TRUE(ReplaceFile(f, "one"));
  EXPECT_EQ(ModeOf(f), ReplacementMode({}));
  ::chmod(f.c_str(), 0600);
  // The length is given because the text holds a NUL: 3 + 1 + 5 = 9 bytes. Built from the literal
  // alone, the string would end after "two".
  ASSERT_TRUE(ReplaceFile(f, std::string("two\0three", 9)));
  EXPECT_EQ(Read(f), std::string("two\0three", 9));
  EXPECT_EQ(ModeOf(f), 0600u);
  // A mode passed in wins over the 0600 the file has; without one, as just above, the old mode is
  // kept.
  ASSERT_TRUE(ReplaceFile(f, "four", WriteSteps::Real(), 0640));
  EXPECT_EQ(ModeOf(f), 0640u);
  EXPECT_EQ(Entries(tmp.path()), 1u);
}

// Each failing step leaves the old file whole, no temporary, and names the file, the step and the
// reason, on the unnamed and the named way of making the temporary alike.
TEST(AtomicFile, AFailedStepTellsFileAndReason) {
  test::TempDir tmp;
  const fs::path f = tmp.path() / "a.dat";
  ASSERT_TRUE(ReplaceFile(f, "old"));
  const WriteSteps& real = WriteSteps::Real();
  // Each row fails exactly one step and leaves the others real, so the steps before it have truly
  // run. The errno set in the lambda must come back as r.err.
  const struct {
    const char* step;
    FileStep kind;
    int err;
    WriteSteps steps;
  } cases[] = {
      {"write", FileStep::Write, ENOSPC,
       {[](int, const char*, size_t) { errno = ENOSPC; return false; }, real.fsync, real.rename}},
      {"flush", FileStep::Flush, EIO, {real.write, [](int) { errno = EIO; return false; }, real.rename}},
      {"rename", FileStep::Rename, EACCES,
       {real.write, real.fsync, [](const fs::path&, const fs::path&) { errno = EACCES; return false; }}},
  };
  for (bool unnamed : {true, false}) {
    // The old content differs per round, "old1" then "old0", so a file left over from the first
    // round cannot satisfy the second.
    ASSERT_TRUE(ReplaceFile(f, "old" + std::to_string(unnamed), WriteSteps{real.write, real.fsync, real.rename, unnamed}));
    // Taken by value: the row's steps are changed for this round without altering the table.
    for (auto c : cases) {
      c.steps.unnamed = unnamed;
      const FileResult r = ReplaceFile(f, "new", c.steps);
      EXPECT_FALSE(r) << c.step;
      EXPECT_EQ(r.file, f.string()) << c.step;
      EXPECT_EQ(r.step, c.kind) << c.step;
      EXPECT_EQ(r.err, c.err) << c.step;
      EXPECT_NE(r.reason.find(c.step), std::string::npos) << r.reason;
      EXPECT_EQ(Read(f), "old" + std::to_string(unnamed)) << c.step;
      EXPECT_EQ(Entries(tmp.path()), 1u) << c.step << " unnamed " << unnamed;
    }
  }
  // Here no step is replaced: the folder itself is missing, and the system's own ENOENT has to
  // come through, with its English text in Text().
  const FileResult missing = ReplaceFile(tmp.path() / "no" / "a.dat", "x");
  EXPECT_FALSE(missing);
  EXPECT_EQ(missing.err, ENOENT);
  EXPECT_NE(missing.Text().find("No such file"), std::string::npos) << missing.Text();
}

// Publishing moves a finished file over an existing one and sets its mode; the source name is gone
// afterwards. The second call therefore has no source and must fail without harming the published
// file.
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

// The one builder of the failure texts, for a single file, a set of settings or macros and the
// reservations: the box and the history line say what, which files and why.
TEST(AtomicFile, FailureTextsOfEachKindOfSave) {
  // Without an err the text has no reason in brackets; the copy below with ENOSPC gets one. The
  // cases use both forms.
  const FileResult disk = FileResult::Failed("/d/Groups.DAT", FileStep::Write, "x");
  FileResult full = disk;
  full.err = ENOSPC;
  SetResult set;
  set.failed = {"Groups.DAT", "Frying.DAT"};
  set.why = full;
  SetResult unflushed;  // committed, the folder not flushed: no file left unwritten
  unflushed.committed = true;
  unflushed.why = FileResult::Failed("/d", FileStep::Flush, "x");
  const std::string advice = "ディスクの空きと書き込みの権限を確かめてください。";
  const struct {
    const char* what;
    SaveOutcome saved;
    std::string text, note;
  } cases[] = {
      {"a single file", full,
       "保存できませんでした。\rGroups.DAT：書き込めません（ディスクの空きがありません）\r/d/Groups.DAT",
       "書き込めません（ディスクの空きがありません）：/d/Groups.DAT"},
      {"a set of settings", {"設定", set},
       "設定を保存できませんでした。\r" + advice +
           "\rGroups.DAT, Frying.DAT\rGroups.DAT：書き込めません（ディスクの空きがありません）",
       "設定を保存できませんでした Groups.DAT, Frying.DAT（書き込めません（ディスクの空きがありません））"},
      {"a set whose folder was not flushed", {"マクロ", unflushed},
       "マクロを保存できませんでした。\r" + advice + "\r\rd：ディスクに書き出せません",
       "マクロを保存できませんでした （ディスクに書き出せません）"},
      {"the reservations by their first file", {"予約", disk},
       "予約を保存できませんでした。\r" + advice + "\rGroups.DAT：書き込めません\r/d/Groups.DAT",
       "予約を保存できませんでした：書き込めません：/d/Groups.DAT"},
  };
  // The box text separates its parts with \r and ends with the full path for a single file; the
  // history note carries the same facts on one line.
  for (const auto& c : cases) {
    EXPECT_EQ(SaveFailedText(c.saved), c.text) << c.what;
    EXPECT_EQ(SaveFailedNote(c.saved), c.note) << c.what;
  }
}

// A save the user asked for is told with the file and the reason in Japanese; one of the
// program's own becomes a history line with the same.
TEST(AtomicFile, FailedSavesAreToldOrNotedInTheUsersWords) {
  test::TempDir tmp;
  const FileResult r = SaveGroups(tmp.path() / "gone", Schedule{});
  ASSERT_FALSE(r);
  test::FakeUi ui;
  TellSaveFailed(ui, r);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].title, "エラー発生");
  EXPECT_NE(ui.boxes[0].text.find("Groups.DAT"), std::string::npos) << ui.boxes[0].text;
  EXPECT_NE(ui.boxes[0].text.find("フォルダがありません"), std::string::npos) << ui.boxes[0].text;
  // The system's English message must not reach the user; its Japanese counterpart stands in the
  // line before.
  EXPECT_EQ(ui.boxes[0].text.find("No such file"), std::string::npos) << ui.boxes[0].text;
  const std::string note = SaveFailedNote(r);
  EXPECT_NE(note.find("フォルダがありません"), std::string::npos) << note;
  EXPECT_NE(note.find("Groups.DAT"), std::string::npos);
  const struct {
    FileStep step;
    int err;
    const char* words;
  } reasons[] = {
      {FileStep::Write, ENOSPC, "書き込めません（ディスクの空きがありません）"},
      {FileStep::Rename, EACCES, "置き換えられません（書き込みの権限がありません）"},
      {FileStep::Flush, EIO, "ディスクに書き出せません（ディスクの読み書きに失敗しました）"},
      {FileStep::Pending, 0, "前回の保存を完了できません"},
  };
  // The wording is made from the step and err alone: the "english" reason passed in must not show.
  // Pending with err 0 gives the step's words with no bracket.
  for (const auto& c : reasons) {
    FileResult f = FileResult::Failed("/d/x.DAT", c.step, "english");
    f.err = c.err;
    EXPECT_EQ(SaveFailedReason(f), c.words);
  }
}

}  // namespace
}  // namespace zel
