// Saving several files as one set: a save stopped at any step (a crash, or a failed write,
// sync or rename) leaves, after recovery, all files old or all new, and no stray temporary.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/data_files.h"
#include "core/file_io.h"
#include "core/file_set.h"
#include "support/temp_dir.h"

namespace zel {
namespace {

using test::TempDir;

std::vector<std::string> ListDir(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

const std::vector<std::string> kNames = {"PGM0.DAT", "PGM1.DAT", "Frying.DAT"};

std::vector<SetFile> Contents(const std::string& tag) {
  std::vector<SetFile> out;
  for (const auto& n : kNames) out.push_back({n, tag + " " + n + "\r\n"});
  return out;
}

std::vector<std::string> NamesSorted() {
  std::vector<std::string> n = kNames;
  std::sort(n.begin(), n.end());
  return n;
}

// "old", "new", or "mixed" for what the folder holds.
std::string State(const fs::path& dir) {
  int olds = 0, news = 0;
  for (const auto& n : kNames) {
    std::string b = ReadFileBytes(dir, n).value_or("");
    if (b == "old " + n + "\r\n") ++olds;
    if (b == "new " + n + "\r\n") ++news;
  }
  if (olds == int(kNames.size())) return "old";
  if (news == int(kNames.size())) return "new";
  return "mixed";
}

struct Stop {
  SetStep step;
  int index;
  const char* afterRecovery;  // what the folder holds once start-up has recovered
};

TEST(FileSet, EveryStepStoppedLeavesAllOldOrAllNewAndNoTemporary) {
  const Stop stops[] = {
      {SetStep::Stage, 0, "old"},       {SetStep::Stage, 2, "old"},
      {SetStep::StageSync, 0, "old"},   {SetStep::StageSync, 2, "old"},
      {SetStep::Journal, 0, "old"},     {SetStep::JournalSync, 0, "old"},
      {SetStep::Commit, 0, "old"},      {SetStep::Rename, 0, "new"},
      {SetStep::Rename, 1, "new"},      {SetStep::Rename, 2, "new"},
      {SetStep::Finish, 0, "new"},
  };
  for (bool crash : {true, false}) {
    for (const Stop& s : stops) {
      SCOPED_TRACE(std::string(crash ? "crash" : "failure") + " at step " +
                   std::to_string(int(s.step)) + "/" + std::to_string(s.index));
      TempDir dir;
      ASSERT_TRUE(SaveFileSet(dir.path(), Contents("old")));
      SetFaults faults;
      faults.crash = crash;
      faults.allow = [&](SetStep step, int index) { return !(step == s.step && index == s.index); };
      SetResult r = SaveFileSet(dir.path(), Contents("new"), &faults);
      const bool committed = s.step >= SetStep::Rename;
      EXPECT_EQ(r.committed, committed);
      if (s.step == SetStep::Finish && !crash) {
        EXPECT_TRUE(r.ok) << "the files are all in place";
      } else {
        EXPECT_FALSE(r.ok);
        if (s.step != SetStep::Finish) {
          EXPECT_FALSE(r.failed.empty());
        }
      }
      if (!crash && !committed) {
        // A failure before the commit point cleans up at once.
        EXPECT_EQ(State(dir.path()), "old");
        EXPECT_EQ(ListDir(dir.path()), NamesSorted());
      }
      SetRecovery rec = RecoverFileSets(dir.path());
      EXPECT_TRUE(rec.ok);
      EXPECT_EQ(State(dir.path()), s.afterRecovery);
      EXPECT_EQ(ListDir(dir.path()), NamesSorted());
    }
  }
}

TEST(FileSet, ASetLeftHalfRenamedIsFinishedBeforeAnyLaterSave) {
  TempDir dir;
  ASSERT_TRUE(SaveFileSet(dir.path(), Contents("old")));
  SetFaults faults;
  faults.allow = [](SetStep step, int index) { return !(step == SetStep::Rename && index == 1); };
  SetResult r = SaveFileSet(dir.path(), Contents("new"), &faults);
  ASSERT_TRUE(r.committed);
  EXPECT_EQ(r.failed, std::vector<std::string>{"PGM1.DAT"});
  EXPECT_EQ(State(dir.path()), "mixed");
  // A single-file save of the file still waiting: the set is finished first, so its older
  // content cannot land over this one later.
  ASSERT_TRUE(WriteFileAtomic(dir.path(), "PGM1.DAT", "later\r\n"));
  EXPECT_EQ(ReadFileBytes(dir.path(), "PGM1.DAT"), "later\r\n");
  EXPECT_EQ(ReadFileBytes(dir.path(), "PGM0.DAT"), "new PGM0.DAT\r\n");
  EXPECT_EQ(ListDir(dir.path()), NamesSorted());
  EXPECT_FALSE(RecoverFileSets(dir.path()).rolledForward);
  EXPECT_EQ(ReadFileBytes(dir.path(), "PGM1.DAT"), "later\r\n");
}

// A folder named PGM1.DAT fails every rename over it: that file leaves the set, the others are
// saved, and neither a later save nor the next start waits for it.
TEST(FileSet, AFolderUnderAFilesNameIsGivenUpAndTheOthersSaved) {
  TempDir dir;
  ASSERT_TRUE(SaveFileSet(dir.path(), Contents("old")));
  ASSERT_EQ(::unlink((dir / "PGM1.DAT").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "PGM1.DAT").c_str(), 0755), 0);
  SetResult r = SaveFileSet(dir.path(), Contents("new"));
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.gaveUp);
  EXPECT_TRUE(r.Unsaved());
  EXPECT_EQ(r.failed, std::vector<std::string>{"PGM1.DAT"});
  EXPECT_EQ(r.why.file, (dir / "PGM1.DAT").string());
  EXPECT_EQ(r.why.err, EISDIR);
  EXPECT_EQ(ReadFileBytes(dir.path(), "PGM0.DAT"), "new PGM0.DAT\r\n");
  EXPECT_EQ(ReadFileBytes(dir.path(), "Frying.DAT"), "new Frying.DAT\r\n");
  EXPECT_EQ(ListDir(dir.path()), NamesSorted()) << "no journal left";
  // The next saves of the other files go through.
  ASSERT_TRUE(WriteFileAtomic(dir.path(), "Frying.DAT", "later\r\n"));
  ASSERT_TRUE(SaveFileSet(dir.path(), {{"PGM0.DAT", "later\r\n"}}));
  EXPECT_EQ(ReadFileBytes(dir.path(), "PGM0.DAT"), "later\r\n");
  EXPECT_TRUE(fs::is_directory(dir / "PGM1.DAT"));

  // A journal left by a crash whose file became a folder meanwhile: the start finishes the rest.
  ASSERT_EQ(::rmdir((dir / "PGM1.DAT").c_str()), 0);
  ASSERT_TRUE(SaveFileSet(dir.path(), Contents("old")));
  SetFaults crash;
  crash.crash = true;
  crash.allow = [](SetStep step, int) { return step != SetStep::Rename; };
  ASSERT_TRUE(SaveFileSet(dir.path(), Contents("new"), &crash).committed);
  ASSERT_EQ(::unlink((dir / "PGM1.DAT").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "PGM1.DAT").c_str(), 0755), 0);
  const SetRecovery rec = RecoverFileSets(dir.path());
  EXPECT_TRUE(rec.ok);
  EXPECT_EQ(ReadFileBytes(dir.path(), "PGM0.DAT"), "new PGM0.DAT\r\n");
  EXPECT_EQ(ReadFileBytes(dir.path(), "Frying.DAT"), "new Frying.DAT\r\n");
  EXPECT_EQ(ListDir(dir.path()), NamesSorted());

  // Killed while giving up: the others renamed, the folder's temporary removed, the journal
  // still there. The start takes the set as done, not as stuck on the folder.
  ASSERT_EQ(::rmdir((dir / "PGM1.DAT").c_str()), 0);
  ASSERT_TRUE(SaveFileSet(dir.path(), Contents("old")));
  ASSERT_TRUE(SaveFileSet(dir.path(), Contents("new"), &crash).committed);
  ASSERT_EQ(::unlink((dir / "PGM1.DAT").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "PGM1.DAT").c_str(), 0755), 0);
  for (const auto& n : ListDir(dir.path())) {
    if (n.rfind(kSetTempPrefix, 0) != 0 || n == kSetJournalName) continue;
    const std::string rest = n.substr(std::string(kSetTempPrefix).size());
    const std::string target = rest.substr(0, rest.rfind('.'));
    if (target == "PGM1.DAT") ASSERT_EQ(::unlink((dir / n).c_str()), 0);
    else ASSERT_EQ(::rename((dir / n).c_str(), (dir / target).c_str()), 0) << n;
  }
  ASSERT_TRUE(fs::exists(dir / kSetJournalName));
  EXPECT_TRUE(RecoverFileSets(dir.path()).ok);
  EXPECT_EQ(ReadFileBytes(dir.path(), "PGM0.DAT"), "new PGM0.DAT\r\n");
  EXPECT_EQ(ListDir(dir.path()), NamesSorted());
}

TEST(FileSet, UnchangedFilesAreSkippedAndCaseVariantsReplaced) {
  TempDir dir;
  ASSERT_TRUE(WriteFileAtomic(dir.path(), "FRYING.DAT", "old Frying.DAT\r\n"));
  ASSERT_TRUE(WriteFileAtomic(dir.path(), "PGM0.DAT", "new PGM0.DAT\r\n"));
  auto inode = [&] {
    struct stat st {};
    ::stat((dir / "PGM0.DAT").c_str(), &st);
    return st.st_ino;
  };
  const auto before = inode();
  std::vector<int> staged;
  SetFaults watch;
  watch.allow = [&](SetStep step, int index) {
    if (step == SetStep::Stage) staged.push_back(index);
    return true;
  };
  ASSERT_TRUE(SaveFileSet(dir.path(), Contents("new"), &watch));
  EXPECT_EQ(staged.size(), 2u) << "PGM0.DAT already held its content";
  EXPECT_EQ(inode(), before) << "an unchanged file is not rewritten";
  EXPECT_EQ(State(dir.path()), "new");
  // FRYING.DAT was replaced in its own spelling, no second file beside it.
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"FRYING.DAT", "PGM0.DAT", "PGM1.DAT"}));
  // Nothing to do: no journal, no temporary.
  staged.clear();
  ASSERT_TRUE(SaveFileSet(dir.path(), Contents("new"), &watch));
  EXPECT_TRUE(staged.empty());
}

// A save keeps no copy of what it replaced: after saves in a row the folder holds the data files
// alone, and no file in it holds an old content (a password in clear that a sealed save replaced).
TEST(FileSet, NoReplacedBytesOutliveTheirSave) {
  TempDir dir;
  for (const char* tag : {"old", "secret", "longer and longer", "new"}) {
    ASSERT_TRUE(SaveFileSet(dir.path(), Contents(tag)));
    EXPECT_EQ(ListDir(dir.path()), NamesSorted()) << tag;
  }
  EXPECT_EQ(State(dir.path()), "new");
  for (const auto& n : ListDir(dir.path()))
    for (const char* was : {"old", "secret", "longer"})
      EXPECT_EQ(ReadFileBytes(dir.path(), n)->find(was), std::string::npos) << n << " holds " << was;
}

// An earlier version kept replaced files under hidden names, and a kill leaves temporaries; under
// such a name may lie something else: a second name of a data file, a symbolic link out of the
// folder, or a private file. A save never writes into it; start-up removes the name.
TEST(FileSet, AKeptFileThatIsNotAPlainFileOfItsOwnIsNeverWrittenInto) {
  const std::string spare = std::string(kSetTempPrefix) + "PGM0.DAT.zzzzzz";
  enum Kind { SecondName, SymbolicLink, Private };
  for (const Kind kind : {SecondName, SymbolicLink, Private}) {
    SCOPED_TRACE(kind == SecondName ? "second name of PGM1.DAT" : kind == SymbolicLink ? "symbolic link" : "private file");
    TempDir dir, outside;
    ASSERT_TRUE(SaveFileSet(dir.path(), Contents("old")));
    ::chmod((dir / "PGM0.DAT").c_str(), 0644);
    fs::path to = dir / spare;  // what lies under the kept name
    if (kind == SecondName) {
      to = dir / "PGM1.DAT";
      ASSERT_EQ(::link(to.c_str(), (dir / spare).c_str()), 0);
    } else if (kind == SymbolicLink) {
      to = outside / "mine";
      std::ofstream(to) << "mine";
      ASSERT_EQ(::symlink(to.c_str(), (dir / spare).c_str()), 0);
    } else {
      std::ofstream(to) << "secret";
      ::chmod(to.c_str(), 0600);
    }
    const std::string was = ReadFileBytes(to.parent_path(), to.filename().string()).value();
    std::vector<SetFile> one = {{"PGM0.DAT", "new PGM0.DAT\r\n"}};
    ASSERT_TRUE(SaveFileSet(dir.path(), one));
    EXPECT_EQ(ReadFileBytes(to.parent_path(), to.filename().string()), was);
    EXPECT_EQ(ReadFileBytes(dir.path(), "PGM0.DAT"), "new PGM0.DAT\r\n");
    EXPECT_TRUE(RecoverFileSets(dir.path()).ok);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / spare)));
    if (kind != Private) {
      EXPECT_EQ(ReadFileBytes(to.parent_path(), to.filename().string()), was);
    }
  }
}

// A killed single-file save leaves its hidden temporary; start-up removes it and nothing else.
TEST(FileSet, StartUpRemovesTheTemporariesOfKilledSingleSaves) {
  TempDir dir;
  ASSERT_TRUE(SaveFileSet(dir.path(), Contents("old")));
  const std::vector<std::string> left = {".PGM0.DAT.Ab3xYz", ".Fixed.DAT.3141592653"};
  const std::vector<std::string> kept = {".hidden", ".notes.txt", ".PGM1.DAT.x", "a.b.123456"};
  for (const auto& n : left) std::ofstream(dir.path() / n) << "half";
  for (const auto& n : kept) std::ofstream(dir.path() / n) << "mine";
  const SetRecovery rec = RecoverFileSets(dir.path());
  EXPECT_TRUE(rec.ok);
  EXPECT_EQ(rec.tempsRemoved, 2);
  for (const auto& n : left) EXPECT_FALSE(fs::exists(dir.path() / n)) << n;
  for (const auto& n : kept) EXPECT_TRUE(fs::exists(dir.path() / n)) << n;
  EXPECT_EQ(State(dir.path()), "old");
}

// The journal's rename may reach the disk before the names of the temporaries it lists (they
// become durable with the same flush): such a set was never committed and stays old.
TEST(FileSet, AJournalWhoseTemporariesNeverReachedTheDiskIsRolledBack) {
  TempDir dir;
  ASSERT_TRUE(SaveFileSet(dir.path(), Contents("old")));
  SetFaults crash;
  crash.crash = true;
  crash.allow = [](SetStep step, int) { return step != SetStep::Rename; };
  ASSERT_TRUE(SaveFileSet(dir.path(), Contents("new"), &crash).committed);
  std::vector<std::string> temps;
  for (const auto& n : ListDir(dir.path()))
    if (n.rfind(kSetTempPrefix, 0) == 0 && n != kSetJournalName) temps.push_back(n);
  ASSERT_EQ(temps.size(), kNames.size());
  ::unlink((dir / temps[1]).c_str());
  const SetRecovery rec = RecoverFileSets(dir.path());
  EXPECT_TRUE(rec.ok);
  EXPECT_EQ(State(dir.path()), "old");
  EXPECT_EQ(ListDir(dir.path()), NamesSorted());
}

TEST(FileSet, DamagedJournalIsNeverRolledForward) {
  TempDir dir;
  ASSERT_TRUE(SaveFileSet(dir.path(), Contents("old")));
  // A temporary of some set and a journal that never reached its end line.
  ASSERT_TRUE(WriteFileAtomic(dir.path(), ".zel-set.PGM0.DAT.abcdef", "new PGM0.DAT\r\n"));
  ASSERT_TRUE(WriteFileAtomic(dir.path(), kSetJournalName,
                              "ZELSET 3\r\n.zel-set.PGM0.DAT.abcdef\tPGM0.DAT\t14:0\r\n"));
  SetRecovery rec = RecoverFileSets(dir.path());
  EXPECT_TRUE(rec.ok);
  EXPECT_EQ(rec.tempsRemoved, 1);
  EXPECT_EQ(State(dir.path()), "old");
  EXPECT_EQ(ListDir(dir.path()), NamesSorted());
  // A journal naming a path outside the folder is refused the same way.
  ASSERT_TRUE(WriteFileAtomic(dir.path(), kSetJournalName,
                              "ZELSET 3\r\n.zel-set.x\t../escape\t1:0\r\nEND 1\r\n"));
  EXPECT_TRUE(RecoverFileSets(dir.path()).ok);
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "escape"));
}

// The mail worker saves its own files while the scheduler's thread saves a set: the single saves
// never finish or drop the journal of the set still running, and neither save fails.
TEST(FileSet, SingleSavesOnAnotherThreadLeaveARunningSetAlone) {
  TempDir dir;
  std::atomic<bool> done{false};
  std::atomic<int> singleFailures{0};
  std::thread worker([&] {
    for (int i = 0; !done; ++i)
      if (!WriteFileAtomic(dir.path(), "MailPending.DAT", std::to_string(i))) ++singleFailures;
  });
  int setFailures = 0, mixed = 0;
  for (int g = 0; g < 150; ++g) {
    const std::string tag = std::to_string(g);
    if (!SaveFileSet(dir.path(), Contents(tag))) ++setFailures;
    for (const auto& n : kNames)
      if (ReadFileBytes(dir.path(), n).value_or("") != tag + " " + n + "\r\n") ++mixed;
  }
  done = true;
  worker.join();
  EXPECT_EQ(setFailures, 0);
  EXPECT_EQ(mixed, 0);
  EXPECT_EQ(singleFailures, 0);
}

}  // namespace
}  // namespace zel
