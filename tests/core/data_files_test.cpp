/*
 * Exercises loading and saving of the data folder, from the maxima and reservation files to
 * history, names, groups and window state. DataFiles gives each test an empty folder, Put writes a
 * file in the stored encoding and Load runs the start-up order at a fixed time, so a test usually
 * writes damaged or odd files, loads them, and checks both the Schedule and what is then on disk.
 * Several tests also read the notices collected in the FileHealth singleton. Inode numbers serve
 * to tell a file that was rewritten from one left alone, and injected faults, a size limit and a
 * small mounted disk make saves fail.
 */
#include "core/data_files.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <algorithm>
#include <fstream>
#include <functional>
#include <map>

#include "core/field_lines.h"
#include "core/file_health.h"
#include "core/file_io.h"
#include "core/text.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace zel {
namespace {

// Fixture with a folder of its own for each test. FileHealth is shared by the whole process, so it
// is reset first; otherwise notices or unreadable marks from an earlier test would be counted
// here.
class DataFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    FileHealth::Instance().Reset();
  }

  // Writes a file as the Windows program did: CP932 bytes, CRLF.
  void Put(const std::string& name, const std::string& utf8) {
    std::ofstream(dir_ / name, std::ios::binary) << ToCp932(utf8);
  }
  std::string Get(const std::string& name) {
    // The marker keeps a missing file apart from an empty one, which would read as "".
    return ReadFileBytes(dir_, name).value_or("<missing>");
  }
  // The maxima come first because Resize gives the schedule the systems and slots that
  // LoadSchedule fills. The clock is fixed, so whether a reservation has passed, and where it
  // rolls to, does not depend on the day the test runs.
  Schedule Load(DTNum now) {
    Schedule s;
    s.Resize(LoadSysMax(dir_), LoadPgmMax(dir_));
    test::FakeClock clock(now);
    NowReader reader(clock);
    LoadSchedule(dir_, s, reader);
    return s;
  }

  test::TempDir tmp_;
  fs::path dir_;
};

// An empty slot line as the Windows program writes it.
const std::string kEmpty = "0,0,0,0,0,0,0,0,0,0,0,0,\"\"\r\n";

// Systems count from 0 and SysMax is the highest number, so the file's 12 stands for 11 in memory.
// Slots count from 1 and PgmMax equals the stored 20. Default names use a full-width digit below
// ten and plain digits from ten on.
TEST_F(DataFiles, NoFilesGivesDefaultsAndWritesTheMaxima) {
  Schedule s = Load(20241216120000);
  EXPECT_EQ(s.SysMax, 11);
  EXPECT_EQ(s.PgmMax, 20);
  EXPECT_EQ(Get("Sys_Max.DAT"), "12\r\n");
  EXPECT_EQ(Get("PGM_Max.DAT"), "20\r\n");
  LoadSystemNames(dir_, s);
  EXPECT_EQ(s.SystemName[3], "システム３");
  EXPECT_EQ(s.SystemName[11], "システム11");
  for (int sys = 0; sys <= s.SysMax; ++sys)
    for (int p = 1; p <= s.PgmMax; ++p) EXPECT_TRUE(s.IsEmpty(sys, p));
}

// A stored maximum outside its range is replaced by the default, on disk as well as in memory,
// which is why each round writes the bad files anew. The lowest accepted value is 2 for both: it
// gives SysMax 1 but PgmMax 2.
TEST_F(DataFiles, MaximaOutOfRangeAreReplaced) {
  for (const char* bad : {"1\r\n", "101\r\n", "garbage\r\n", "\x82\x82\x00\x01"}) {
    Put("Sys_Max.DAT", bad);
    Put("PGM_Max.DAT", "100\r\n");
    EXPECT_EQ(LoadSysMax(dir_), 11) << bad;
    EXPECT_EQ(LoadPgmMax(dir_), 20);
    EXPECT_EQ(Get("Sys_Max.DAT"), "12\r\n");
  }
  Put("Sys_Max.DAT", "2\r\n");
  Put("PGM_Max.DAT", "2\r\n");
  EXPECT_EQ(LoadSysMax(dir_), 1);
  EXPECT_EQ(LoadPgmMax(dir_), 2);
}

TEST_F(DataFiles, WindowsFolderLoadsAndSavesBackByteForByte) {
  Put("Sys_Max.DAT", "3\r\n");
  Put("PGM_Max.DAT", "3\r\n");
  std::string pgm0 =
      "20241223210000,20241223215400,0,8,5,0,1,1,1,1,1,0,\"ニュース～\r\n二行目, ①\"\r\n" +
      std::string("20241225233000,20241226003000,0,123,100,1,1,1,1,1,1,1,\"深夜\"\r\n") + kEmpty +
      "2\r\n";
  std::string pgm1 = kEmpty + kEmpty + kEmpty + "2\r\n";
  Put("PGM0.DAT", pgm0);
  Put("pgm1.dat", pgm1);  // another spelling of the name
  Put("PGM2.DAT", pgm1);
  Put("FRYING.DAT", "30\r\n0\r\n0\r\n");
  Put("OverRun.DAT", "10\r\n0\r\n0\r\n");
  Schedule s = Load(20241216120000);  // before every window
  EXPECT_EQ(s.SelSys, 2);
  EXPECT_EQ(s.at(0, 1).PgmComment, "ニュース～\r\n二行目, ①");
  // The window is widened by the two FRYING.DAT and OverRun.DAT values of system 0: 21:00:00 less
  // 30 seconds is 20:59:30, and 00:30:00 plus 10 seconds is 00:30:10.
  EXPECT_EQ(s.at(0, 1).PgmFryStart, 20241223205930);
  EXPECT_EQ(s.at(0, 2).PgmOverEnd, 20241226003010);
  // Nothing was edited and nothing had passed, so a save has to reproduce the input exactly,
  // including the line break inside a comment and the selected system on the last line.
  ASSERT_TRUE(SavePgmFiles(dir_, s));
  EXPECT_EQ(Get("PGM0.DAT"), ToCp932(pgm0));
  EXPECT_EQ(Get("PGM1.DAT"), ToCp932(pgm1));
  // The old spelling was replaced, not duplicated.
  EXPECT_TRUE(fs::exists(dir_ / "pgm1.dat"));
  EXPECT_FALSE(fs::exists(dir_ / "PGM1.DAT"));
  // A save goes to the spelling found in the folder, here all capitals, and does not create a
  // second file under its own spelling.
  ASSERT_TRUE(SaveFrying(dir_, s));
  EXPECT_TRUE(fs::exists(dir_ / "FRYING.DAT"));
  EXPECT_FALSE(fs::exists(dir_ / "Frying.DAT"));
  EXPECT_EQ(Get("FRYING.DAT"), "30\r\n0\r\n0\r\n");
}

TEST_F(DataFiles, LoadRulesForPassedRunningShortAndRemovedFiles) {
  Put("Sys_Max.DAT", "2\r\n");
  Put("PGM_Max.DAT", "4\r\n");
  // Slot 1 idle and passed, slot 2 running and passed, slot 3 no weekday. Only 3 lines + SelSys 7.
  Put("PGM0.DAT",
      "20241209210000,20241209220000,0,1,5,0,1,0,0,0,0,0,\"idle\"\r\n"
      "20241209210000,20241209220000,1,2,5,0,1,0,0,0,0,0,\"running\"\r\n"
      "20241209210000,20241209220000,0,3,5,0,0,0,0,0,0,0,\"noday\"\r\n"
      "7\r\n");
  // With Sys_Max.DAT at 2 only systems 0 and 1 exist. Reservation files with higher numbers are
  // deleted by the load, up to 99 and in any spelling.
  for (int n : {2, 5, 19, 99}) Put("PGM" + std::to_string(n) + ".DAT", kEmpty);
  Put("Pgm12.Dat", kEmpty);
  Schedule s = Load(20241218120000);  // Wednesday
  EXPECT_EQ(s.SelSys, 0);             // 7 > SysMax
  EXPECT_EQ(s.at(0, 1).PgmComment, "idle");
  // The seven weekday fields start with Sunday, so this line repeats on Mondays. Seen from
  // Wednesday the 18th, the next one is the 23rd. The count stays at 5: a window missed while the
  // program was off does not use one up.
  EXPECT_EQ(s.at(0, 1).PgmStart, 20241223210000);  // next Monday, count kept
  EXPECT_EQ(s.at(0, 1).PgmCount, 5);
  EXPECT_EQ(s.at(0, 2).PgmComment, "running");
  EXPECT_EQ(s.at(0, 2).PgmStart, 20241209210000);  // left for the scheduler to end
  EXPECT_TRUE(s.IsEmpty(0, 3));                     // emptied: no weekday
  EXPECT_TRUE(s.IsEmpty(0, 4));
  for (int n : {2, 5, 12, 19, 99})
    EXPECT_FALSE(fs::exists(FindNoCase(dir_, "PGM" + std::to_string(n) + ".DAT"))) << n;
}

TEST_F(DataFiles, DamagedFilesKeepWhatCouldBeRead) {
  Put("Sys_Max.DAT", "3\r\n");
  Put("PGM_Max.DAT", "3\r\n");
  Put("PGM0.DAT",
      "20241223210000,20241223220000,0,8,5,0,1,0,0,0,0,0,\"ok\"\r\n"
      "20241223210000,xx,0,9,5,0,1,0,0,0,0,0,\"bad end\"\r\n"
      "20241223210000,20241223220000,0,10,5,0,1,0,0,0,0,0,\"no closing quote\r\n"
      "1\r\n");
  Put("PGM2.DAT", "20241209210000,20241209220000,2,1,5,0,1,0,0,0,0,0,\"odd flag\"\r\n"
                  "2147481231235959,2147481231235959,0,1,1,1,1,1,1,1,1,1,\"beyond 14 digits\"\r\n"
                  "-20241209210000,20241209220000,0,1,1,1,1,1,1,1,1,1,\"negative\"\r\n");
  std::string binary;
  // 131 is odd, so the 4096 bytes run through all 256 values sixteen times, with NULs, quotes and
  // line ends among them. The load only has to get past this file and still read the others.
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 131) & 0xFF);
  std::ofstream(dir_ / "PGM1.DAT", std::ios::binary) << binary;
  Put("SYSNAME.DAT", "\"チューナー\"\r\n");
  Schedule s = Load(20241216120000);
  LoadSystemNames(dir_, s);
  EXPECT_EQ(s.at(0, 1).PgmComment, "ok");
  // The names file holds one line: the first system takes it and the rest keep their defaults.
  EXPECT_EQ(s.SystemName[0], "チューナー");
  EXPECT_EQ(s.SystemName[1], "システム１");
  bool thirdRead = false;
  // Looks through every slot, because the point is that the line survived and not in which slot it
  // ended up.
  for (int p = 1; p <= 3; ++p)
    if (s.at(0, p).PgmComment == "no closing quote") thirdRead = true;
  EXPECT_TRUE(thirdRead);
  // A running flag other than 1 reads as idle, so the passed reservation rolls forward.
  EXPECT_EQ(s.at(2, 1).PgmRunning, 0);
  // The stored Monday, the 9th, has passed. Now is Monday the 16th at noon, so the 21:00 window of
  // the same day is still ahead and is the one chosen.
  EXPECT_EQ(s.at(2, 1).PgmStart, 20241216210000);
  // A time beyond the year 99999 or negative does not read: the line stays an empty slot.
  EXPECT_TRUE(s.IsEmpty(2, 2));
  EXPECT_TRUE(s.IsEmpty(2, 3));
}

// Saves each kind of file, loads it into a fresh object and compares. Values that a loader could
// easily lose are used on purpose: a comma and quotes in a name, line breaks inside a text, the
// last entry of the fixed phrases, and a negative port number.
TEST_F(DataFiles, OtherFilesRoundTrip) {
  Schedule s;
  s.Resize(2, 2);
  s.SysGroup = {1, 3, 0};
  s.SystemName[1] = "レコーダー, \"B\"";
  ASSERT_TRUE(SaveGroups(dir_, s));
  ASSERT_TRUE(SaveSystemNames(dir_, s));
  Schedule t;
  t.Resize(2, 2);
  LoadGroups(dir_, t);
  LoadSystemNames(dir_, t);
  EXPECT_EQ(t.SysGroup, s.SysGroup);
  // A quote is stored as the full-width one (a text cannot hold the format's own quote).
  s.SystemName[1] = "レコーダー, ＂B＂";
  EXPECT_EQ(t.SystemName, s.SystemName);

  // Filled to kRirekiMax because the loaded list has that length; a shorter one would not compare
  // equal.
  std::vector<std::string> hist(kRirekiMax);
  hist[0] = "newest";
  hist[1] = "二行\r\nの行";
  ASSERT_TRUE(SaveRireki(dir_, hist));
  std::vector<std::string> back;
  LoadRireki(dir_, back);
  EXPECT_EQ(back, hist);

  Fixed f;
  f.FixedTitle[9] = "見出し";
  f.FixedText[9] = "本文\r\n二行";
  ASSERT_TRUE(SaveFixed(dir_, f));
  Fixed g;
  LoadFixed(dir_, g);
  EXPECT_EQ(g.FixedTitle, f.FixedTitle);
  EXPECT_EQ(g.FixedText, f.FixedText);

  int port = 0;
  LoadPortNo(dir_, port);
  // With no file yet, the value passed in is left at 0.
  EXPECT_EQ(port, 0);
  ASSERT_TRUE(SavePortNo(dir_, -1));
  LoadPortNo(dir_, port);
  EXPECT_EQ(port, -1);

  WindowPos pos;
  // False tells the caller that nothing was stored, so it can choose a position of its own; the
  // same holds for the window state below.
  EXPECT_FALSE(LoadWindowPos(dir_, pos));
  ASSERT_TRUE(SaveWindowPos(dir_, {1500, 3000}));
  ASSERT_TRUE(LoadWindowPos(dir_, pos));
  EXPECT_EQ(pos.left, 1500);
  EXPECT_EQ(pos.top, 3000);
  int state = 0;
  EXPECT_FALSE(LoadWindowState(dir_, state));
  ASSERT_TRUE(SaveWindowState(dir_, 1));
  ASSERT_TRUE(LoadWindowState(dir_, state));
  EXPECT_EQ(state, 1);

  // The window stays inside the screen: -50 becomes 0, and 950 with a size of 100 in 1000 becomes
  // 900, the last position that shows it whole.
  EXPECT_EQ(ClampWindowCoord(-50, 100, 1000), 0);
  EXPECT_EQ(ClampWindowCoord(950, 100, 1000), 900);
  EXPECT_EQ(ClampWindowCoord(300, 100, 1000), 300);
}

TEST_F(DataFiles, FailedSaveStepLeavesPreviousFileWhole) {
  Put("PGM0.DAT", "previous content\r\n");
  const std::string before = Get("PGM0.DAT");
  // Builds a set of steps in which one fails: 0 the write, 1 the flush, 2 the rename. These
  // lambdas set no errno, since only the result and the folder are checked.
  auto fail = [](int which) {
    WriteSteps s = WriteSteps::Real();
    if (which == 0) s.write = [](int, const char*, size_t) { return false; };
    if (which == 1) s.fsync = [](int) { return false; };
    if (which == 2) s.rename = [](const fs::path&, const fs::path&) { return false; };
    return s;
  };
  for (int which = 0; which < 3; ++which) {
    EXPECT_FALSE(WriteFileAtomic(dir_, "PGM0.DAT", "new", fail(which)));
    // The old bytes must be intact whichever step failed, and the single directory entry shows
    // that the temporary was removed.
    EXPECT_EQ(Get("PGM0.DAT"), before) << which;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1)
        << "temporary file left behind";
  }
  EXPECT_TRUE(WriteFileAtomic(dir_, "PGM0.DAT", "new"));
  EXPECT_EQ(Get("PGM0.DAT"), "new");
}

TEST_F(DataFiles, ASaveOfTheBytesAFileHoldsWritesNothing) {
  // A replacement is a new file renamed over the old one while the old one still exists, so its
  // inode differs. An unchanged inode therefore proves that nothing was written. 0 stands for a
  // missing file.
  auto inode = [&](const char* name) {
    struct stat st {};
    return ::stat((dir_ / name).c_str(), &st) == 0 ? st.st_ino : ino_t{0};
  };
  ASSERT_TRUE(WriteFileAtomic(dir_, "ComPort.DAT", "-1\r\n"));
  const ino_t first = inode("ComPort.DAT");
  // Another spelling of the name has to be resolved to the existing file before the bytes are
  // compared; otherwise this would create a second file.
  ASSERT_TRUE(WriteFileAtomic(dir_, "COMPORT.DAT", "-1\r\n"));
  EXPECT_EQ(inode("ComPort.DAT"), first) << "same bytes: not rewritten";
  ASSERT_TRUE(WriteFileAtomic(dir_, "ComPort.DAT", "2\r\n"));
  EXPECT_NE(inode("ComPort.DAT"), first);
  EXPECT_EQ(Get("ComPort.DAT"), "2\r\n");
}

// PGM1.DAT beside pgm1.dat (a folder copied from Windows over an older copy): neither is
// deleted, and every read and write takes the same one, whatever spelling it asks for.
TEST_F(DataFiles, TwoSpellingsOfOneFileAreBothKeptAndOneIsUsed) {
  Put("ComPort.DAT", "2\r\n");
  Put("COMPORT.DAT", "3\r\n");
  Put("comport.dat", "4\r\n");
  // Opens exactly the name given, past the case-insensitive search that Get goes through, so the
  // three files can be told apart.
  auto raw = [&](const char* name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // The spelling used is the first in byte order, where capitals come before small letters:
  // COMPORT.DAT, then ComPort.DAT, then comport.dat. The clash report below lists the others in
  // that order.
  EXPECT_EQ(Get("ComPort.DAT"), "3\r\n");
  ASSERT_TRUE(WriteFileAtomic(dir_, "ComPort.DAT", "5\r\n"));
  EXPECT_EQ(raw("COMPORT.DAT"), "5\r\n");
  EXPECT_EQ(raw("ComPort.DAT"), "2\r\n");
  EXPECT_EQ(raw("comport.dat"), "4\r\n");
  // The set save takes the same one.
  ASSERT_TRUE(SaveFileSet(dir_, {{"comport.dat", "6\r\n"}}));
  EXPECT_EQ(raw("COMPORT.DAT"), "6\r\n");
  EXPECT_EQ(raw("ComPort.DAT"), "2\r\n");
  EXPECT_EQ(Get("comport.DAT"), "6\r\n");
  const std::vector<SpellingClash> clashes = SpellingClashes(dir_);
  ASSERT_EQ(clashes.size(), 1u);
  EXPECT_EQ(clashes[0].used, "COMPORT.DAT");
  EXPECT_EQ(clashes[0].others, (std::vector<std::string>{"ComPort.DAT", "comport.dat"}));
}

// A batch of reads under one listing of the folder finds what a reading per name finds, and
// sees a file zel set aside meanwhile.
TEST_F(DataFiles, FolderListingFindsWhatAReadingPerNameFinds) {
  Put("ComPort.DAT", "2\r\n");
  Put("COMPORT.DAT", "3\r\n");
  Put("pgm7.dat", "x\r\n");
  fs::create_directory(dir_ / "Macro1S.DAT");
  const std::vector<std::string> names = {"comport.dat", "ComPort.DAT", "PGM7.DAT", "macro1s.dat",
                                          "Missing.DAT", "ÄPGM7.DAT"};
  // Looked up before a listing exists, so these are the answers of single searches. The names
  // cover a clash of spellings, a folder, a missing file and one with a non-ASCII letter in front.
  std::vector<fs::path> each;
  for (const std::string& n : names) each.push_back(FindNoCase(dir_, n));
  {
    // FindNoCase is not handed the listing; it takes effect while the object lives, so the block
    // decides which lookups use it.
    FolderListing listing(dir_);
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(FindNoCase(dir_, names[i]), each[i]) << names[i];
    EXPECT_EQ(FindNoCase(dir_.parent_path(), "X.DAT"), dir_.parent_path() / "X.DAT");  // another folder
    // This moves away the file in use, COMPORT.DAT, whatever spelling is asked for. The next
    // search must then give ComPort.DAT: a listing not told of the move would still answer with
    // the name that is gone.
    ASSERT_FALSE(MoveOriginalAside(dir_, "ComPort.DAT").empty());
    EXPECT_EQ(FindNoCase(dir_, "comport.dat"), dir_ / "ComPort.DAT");
  }
}

// Twenty comments of 200 characters need over 4000 bytes, while the process may write 1024 to a
// file. The limit is set in a forked child, because it would otherwise hold for the tests that
// follow.
TEST_F(DataFiles, FileSizeLimitFailsTheSaveNotTheFile) {
  Schedule s;
  s.Resize(1, 20);
  for (int p = 1; p <= 20; ++p) {
    s.at(0, p).PgmCount = 1;
    s.at(0, p).PgmComment = std::string(200, 'x');
  }
  Put("PGM0.DAT", "previous\r\n");
  pid_t pid = fork();
  if (pid == 0) {
    // Going over the limit raises SIGXFSZ, which kills a process by default. Ignored, it lets the
    // write fail with an error, and that is the path to be tested.
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{1024, 1024};
    setrlimit(RLIMIT_FSIZE, &lim);
    // _exit runs no destructors, so the child does not delete the temporary folder the parent
    // still checks. The code 3 tells a refused save from a crash or some other exit.
    _exit(SavePgmFiles(dir_, s) ? 0 : 3);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(Get("PGM0.DAT"), "previous\r\n");
}

TEST_F(DataFiles, FullDiskLeavesPreviousFiles) {
  fs::path mnt = dir_ / "small";
  // Mounting needs root, so the test skips itself elsewhere instead of failing.
  fs::create_directory(mnt);
  if (geteuid() != 0 || mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "needs root to mount a small tmpfs";
  Schedule s;
  s.Resize(1, 99);
  for (int p = 1; p <= 99; ++p) {
    s.at(0, p).PgmCount = 1;
    s.at(0, p).PgmComment = std::string(1000, 'y');
  }
  std::ofstream(mnt / "PGM0.DAT", std::ios::binary) << "previous\r\n";
  // Fill most of the disk so the new file cannot fit.
  std::ofstream(mnt / "filler", std::ios::binary) << std::string(40 * 1024, 'f');
  // The results are collected first and checked after the unmount. A failing assertion in between
  // would leave the disk mounted inside the folder that is to be deleted.
  bool ok = SavePgmFiles(mnt, s);
  std::string after = ReadFileBytes(mnt, "PGM0.DAT").value_or("");
  umount(mnt.c_str());
  EXPECT_FALSE(ok);
  EXPECT_EQ(after, "previous\r\n");
}

// The start-up scan for the maxima the files need reads the counts as the full reader does.
TEST_F(DataFiles, StoredNeedsAgreeWithTheFullReader) {
  // The scan must give the highest occupied slot, where occupied means a count other than 0. In
  // the second file the comment holds a line of numbers that looks like a reservation but is none:
  // slots 1 and 3 are occupied, so the answer is 3.
  const std::string busy = "20241223210000,20241223215400,0,8,5,0,1,1,1,1,1,0,";
  const struct {
    const char* what;
    std::string bytes;
  } files[] = {
      {"occupied line 2 of 3", kEmpty + busy + "\"a\"\r\n" + kEmpty + "4\r\n"},
      {"comment over lines with commas and numbers",
       busy + "\"x,\r\n1,2,3,4,5,6\r\n\"\r\n" + kEmpty + busy + "\"y\"\r\n7\r\n"},
      {"count that does not convert, blank lines, LF only",
       "\n20241223210000,20241223215400,0,8,x,0,0,0,0,0,0,0,\"z\"\n\n" + busy + "\"w\"\n"},
      {"no selected-system line, nothing occupied", kEmpty + kEmpty},
      {"a quote in the numbers", "20241223210000,\"5\",0,8,5,0,0,0,0,0,0,0,\"q\"\r\n3\r\n"},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.what);
    test::TempDir d;
    std::ofstream(d.path() / "PGM7.DAT", std::ios::binary) << f.bytes;
    const StoredPgmFile full = ParsePgmFile(f.bytes);
    int want = 0;
    for (int p = 1; p <= static_cast<int>(full.lines.size()); ++p)
      if (full.lines[p - 1].PgmCount != 0) want = p;
    const StoredNeeds need = StoredReservationNeeds(d.path());
    EXPECT_EQ(need.pgmMax, want);
    // The system number comes from the file name, PGM7.DAT, and counts only when the file holds a
    // reservation; a file of empty slots asks for no system.
    EXPECT_EQ(need.sysMax, want > 0 ? 7 : 0);
  }
}

// A save writes the reservation files of the systems that changed, by whatever means, and
// leaves the others untouched (same inode: not even rewritten with the same bytes).
TEST_F(DataFiles, OnlyChangedReservationFilesAreWrittenAndEveryChangeReachesTheDisk) {
  Schedule s;
  s.Resize(5, 4);
  // Fills one slot with a reservation for all weekdays and computes its window, as a caller that
  // edits the times has to do.
  auto put = [&](int sys, int slot, DTNum start, DTNum end) {
    Pgm& g = s.at(sys, slot);
    g.PgmStart = start;
    g.PgmEnd = end;
    g.PgmCount = 3;
    g.PgmCh = static_cast<int16_t>(sys + 1);
    g.PgmWeek.fill(1);
    g.PgmComment = "予約" + std::to_string(sys);
    CalcWindow(s, sys, slot);
  };
  for (int sys = 0; sys <= 5; ++sys) put(sys, 1, 20241223210000, 20241223215400);
  s.NowDT = 20241216120000;
  PgmSaver saver;
  // The first save writes all six files and gives the saver its knowledge of what is on disk; the
  // changes below are measured against that.
  ASSERT_TRUE(saver.Save(dir_, s));

  auto inode = [&](int sys) {
    struct stat st {};
    return ::stat((dir_ / PgmFileName(sys)).c_str(), &st) == 0 ? st.st_ino : ino_t{0};
  };
  const std::vector<int> all = {0, 1, 2, 3, 4, 5};
  // One way of changing the schedule, with the systems whose files must be rewritten by the next
  // save. The changes build on each other, so their order in the table matters.
  struct Change {
    const char* what;
    std::function<void()> make;
    std::vector<int> written;
  };
  const Change changes[] = {
      {"edit of a field", [&] { s.at(2, 1).PgmCh = 77; }, {2}},
      {"new reservation in slot 1 (entry form, mail)",
       [&] {
         s.OpenSlotOne(4);
         put(4, 1, 20241224090000, 20241224100000);
       },
       {4}},
      {"copy to another system", [&] { s.CopyPgm(3, 2, 1, 1); }, {3}},
      {"exchange across systems", [&] { s.SwapPgm(0, 1, 5, 1); }, {0, 5}},
      {"start (running flag)", [&] { s.at(1, 1).PgmRunning = 1; }, {1}},
      {"roll forward of a passed window",
       [&] {
         // The window ended at 09:00 and now is noon, so RollForward has something to move. The
         // inner asserts make sure that it did, or the case would only test an ordinary edit.
         put(2, 2, 20241216080000, 20241216090000);  // passed this morning
         const DTNum before = s.at(2, 2).PgmStart;
         ASSERT_TRUE(RollForward(s));
         ASSERT_NE(s.at(2, 2).PgmStart, before);
       },
       {2}},
      {"delete and compaction", [&] { s.at(3, 1).PgmCount = 0; s.CompactSlots(); }, {3}},
      {"frying seconds alone (nothing stored changes)",
       [&] {
         // The seconds are kept in FRYING.DAT. They change the computed window but none of the
         // fields in PGM2.DAT, so no reservation file is due.
         s.FryingSec[2] = 30;
         CalcWindow(s, 2, 1);
       },
       {}},
      {"selected system (every file holds it)", [&] { s.SelSys = 4; }, all},
      {"selected system with an edit in the same save",
       [&] {
         s.SelSys = 1;
         s.at(1, 1).PgmCh = 78;
       },
       all},
  };
  // Two checks for each file: the inode changed exactly when the system is listed, and the bytes
  // equal those built afresh from the schedule. The second catches a saver that skips a file which
  // did need writing.
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    std::map<int, ino_t> before;
    for (int sys : all) before[sys] = inode(sys);
    c.make();
    ASSERT_TRUE(saver.Save(dir_, s));
    for (int sys : all) {
      const bool due = std::find(c.written.begin(), c.written.end(), sys) != c.written.end();
      EXPECT_EQ(inode(sys) != before[sys], due) << "PGM" << sys;
      EXPECT_EQ(Get(PgmFileName(sys)), PgmFile(s, sys).bytes) << "PGM" << sys;
    }
  }

  // A failed save keeps its change due: the next save writes it.
  SetFaults refuse;
  // Refuses the flush of the staged files, which comes before the commit point, so the set fails
  // as a whole and PGM5.DAT keeps its old bytes.
  refuse.allow = [](SetStep step, int) { return step != SetStep::StageSync; };
  s.at(5, 1).PgmComment = "失敗の後で";
  EXPECT_FALSE(saver.Save(dir_, s, {}, &refuse));
  EXPECT_NE(Get("PGM5.DAT"), PgmFile(s, 5).bytes);
  ASSERT_TRUE(saver.Save(dir_, s));
  EXPECT_EQ(Get("PGM5.DAT"), PgmFile(s, 5).bytes);

  // A set that committed but could not rename still lands later: a change undone before the next
  // save must not be taken as already on disk.
  const std::string kept = s.at(5, 1).PgmComment;
  SetFaults noRename;
  // Refuses only the renames, which come after the commit point: the result is not ok and yet
  // committed, and the staged text will still reach the file.
  noRename.allow = [](SetStep step, int) { return step != SetStep::Rename; };
  s.at(5, 1).PgmComment = "取り消される変更";
  const SetResult half = saver.Save(dir_, s, {}, &noRename);
  EXPECT_FALSE(half.ok);
  EXPECT_TRUE(half.committed);
  // Memory is now back to the text of the last complete save. A saver comparing with that save
  // alone would write nothing, and the cancelled text would be the one to land.
  s.at(5, 1).PgmComment = kept;
  ASSERT_TRUE(saver.Save(dir_, s));
  EXPECT_EQ(Get("PGM5.DAT"), PgmFile(s, 5).bytes);

  // Another saver knows nothing of what this one saved: its first save compares with the disk,
  // so a file changed behind it is put right.
  Put("PGM0.DAT", "other\r\n");
  // A new saver has no record to rely on, so the foreign content has to be noticed by reading the
  // file.
  PgmSaver another;
  ASSERT_TRUE(another.Save(dir_, s));
  EXPECT_EQ(Get("PGM0.DAT"), PgmFile(s, 0).bytes);
  // So is a save into another folder.
  test::TempDir other;
  ASSERT_TRUE(saver.Save(other.path(), s));
  EXPECT_EQ(ReadFileBytes(other.path(), "PGM3.DAT"), PgmFile(s, 3).bytes);
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

// The folder does not exist, so the save must return false and show exactly one box. After the
// good save the count is still 1: success shows nothing.
TEST(SaveOrWarn, AFailedSaveIsToldNotPassedOffAsDone) {
  Schedule s;
  s.Resize(1, 2);
  test::FakeUi ui;
  PgmSaver saver;
  EXPECT_FALSE(saver.SaveOrWarn("/nonexistent/zel-folder", s, ui));
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].title, kSaveFailedTitle);
  // Which file, and why in the user's words.
  EXPECT_NE(ui.boxes[0].text.find("/nonexistent/zel-folder/"), std::string::npos) << ui.boxes[0].text;
  EXPECT_NE(ui.boxes[0].text.find("フォルダがありません"), std::string::npos) << ui.boxes[0].text;
  test::TempDir dir;
  EXPECT_TRUE(saver.SaveOrWarn(dir.path(), s, ui));
  EXPECT_EQ(ui.boxes.size(), 1u);
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

// The history file reuses the bytes of lines it wrote before: whatever happened to the lines
// between two saves (lines added on top, one changed, all cleared, a quote), it holds exactly
// the lines of now.
TEST(RirekiFileBytes, AreThoseOfTheLinesOfNowAfterAnyChange) {
  // Builds the file from nothing, without any reuse, as the yardstick. It always has kRirekiMax
  // lines; places beyond the end of the list become empty texts.
  auto fresh = [](const std::vector<std::string>& lines) {
    FieldWriter w;
    for (int i = 0; i < kRirekiMax; ++i)
      w.Text(i < static_cast<int>(lines.size()) ? lines[i] : std::string()).EndLine();
    return w.bytes();
  };
  std::vector<std::string> lines(kRirekiMax);
  // A new line goes on top and the oldest falls off the end. The resize also brings a list that
  // was shortened back to full length.
  auto push = [&](const std::string& l) {
    lines.insert(lines.begin(), l);
    lines.resize(kRirekiMax);
  };
  const std::vector<std::function<void()>> steps = {
      [&] { push("2027/01/01 03:00:00 開始 予約1"); },
      [&] { push("2027/01/01 04:00:00 終了 予約1"); },
      [&] { push("a \"quoted\" line"), push("保存できませんでした"); },
      [&] { lines[1] = "changed"; },
      [&] { lines.assign(kRirekiMax, ""); },
      [&] { push("x"); },
      [&] { lines.resize(3); },
      [&] { for (int i = 0; i < 20; ++i) push("行" + std::to_string(i)); },
      [&] { lines.erase(lines.begin() + 5); },
  };
  // The steps work on one list and are compared after each, so bytes wrongly kept from an earlier
  // save show at the step that exposes them. The shortened list of 3 and the erased line test
  // lists below full length.
  for (size_t i = 0; i < steps.size(); ++i) {
    steps[i]();
    EXPECT_EQ(RirekiFile(lines).bytes, fresh(lines)) << "after step " << i;
  }
}

// Reservation files as the Windows program and people's hands left them: every reservation after
// a damaged comment reads as it was written.
struct QuoteCase {
  // Becomes the name of the generated test, so it may hold only letters and digits.
  const char* name;
  const char* lines;                  // the reservation lines' comments, as stored
  std::vector<std::string> comments;  // as read
  bool repaired;
};

class StrayQuotes : public ::testing::TestWithParam<QuoteCase> {};

// Builds a reservation file around the comments of the case and parses it without a folder. If a
// quote swallowed the following line, the number of lines would fall and the channels would no
// longer run 1, 2, 3; the selected system on the last line must survive as well.
TEST_P(StrayQuotes, DisturbOnlyTheirOwnComment) {
  const QuoteCase& c = GetParam();
  // Each "|" of the case is the start of a further reservation line (channels 1, 2, ...).
  std::string bytes;
  int ch = 0;
  std::string text = c.lines;
  for (size_t from = 0;;) {
    const size_t bar = text.find('|', from);
    // With no further bar the rest of the text is taken and the loop ends after this line.
    bytes += "20250106210000,20250106220000,0," + std::to_string(++ch) + ",5,0,1,1,1,1,1,0," +
             text.substr(from, bar == std::string::npos ? std::string::npos : bar - from) + "\r\n";
    if (bar == std::string::npos) break;
    from = bar + 1;
  }
  bytes += "3\r\n";
  const StoredPgmFile f = ParsePgmFile(ToCp932(bytes));
  ASSERT_EQ(f.lines.size(), c.comments.size());
  for (size_t i = 0; i < f.lines.size(); ++i) {
    EXPECT_EQ(f.lines[i].PgmComment, c.comments[i]) << "line " << i + 1;
    EXPECT_EQ(f.lines[i].PgmCh, static_cast<int>(i) + 1);
    EXPECT_EQ(f.lines[i].PgmCount, 5);
  }
  EXPECT_EQ(f.selSys, 3);
  EXPECT_EQ(!f.repairs.empty(), c.repaired);
}

// In the repaired cases a quote inside the text is kept as part of it: "5" floppy" reads as 5"
// floppy. Quotes stored doubled and comments over several lines are regular content, so they must
// not be reported as repairs.
INSTANTIATE_TEST_SUITE_P(
    Files, StrayQuotes,
    ::testing::Values(
        QuoteCase{"InTheMiddleLine", "\"a\"|\"5\" floppy\"|\"c\"", {"a", "5\" floppy", "c"}, true},
        QuoteCase{"InTheLastLine", "\"a\"|\"5\" floppy\"", {"a", "5\" floppy"}, true},
        QuoteCase{"BeforeAComma", "\"say \"hi\", then\"|\"c\"", {"say \"hi\", then", "c"}, true},
        QuoteCase{"AtTheEndOfAnInnerLine", "\"5 \"\r\ninch\"|\"c\"", {"5 \"\r\ninch", "c"}, true},
        QuoteCase{"NeverClosed", "\"open\r\nstill\"x|\"c\"", {"open\r\nstill\"x", "c"}, true},
        QuoteCase{"NoClosingQuoteAtAll", "\"open|\"c\"", {"open", "c"}, true},
        QuoteCase{"DoubledByAnEarlierVersion", "\"say \"\"hi\"\"\"|\"c\"", {"say \"hi\"", "c"}, false},
        QuoteCase{"PlainMultiLine", "\"ニュース, 夜\r\n二行目\"|\"\"", {"ニュース, 夜\r\n二行目", ""}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Loads a file with a stray quote, saves it and loads it again. The dates lie in 2099, so nothing
// rolls forward and a difference can only come from the quote.
TEST_F(DataFiles, AStrayQuoteLosesNothingAcrossASaveAndTheOriginalIsKeptOnce) {
  Put("Sys_Max.DAT", "2\r\n");
  Put("PGM_Max.DAT", "3\r\n");
  const std::string original =
      "20991223210000,20991223220000,0,8,5,0,1,1,1,1,1,0,\"5\" floppy\"\r\n"
      "20991223230000,20991223233000,0,9,5,0,1,1,1,1,1,0,\"after\"\r\n" + kEmpty + "1\r\n";
  Put("PGM0.DAT", original);
  Schedule s = Load(20241216120000);
  ASSERT_TRUE(SavePgmFiles(dir_, s));
  Schedule t = Load(20241216120000);
  ASSERT_EQ(t.SelSys, 1);
  // The save stores the inner quote in its full-width form, so the second load finds nothing left
  // to repair.
  EXPECT_EQ(t.at(0, 1).PgmComment, "5＂ floppy");
  EXPECT_EQ(t.at(0, 2).PgmComment, "after");
  EXPECT_EQ(t.at(0, 2).PgmCh, 9);
  // The original is kept beside it, once, and the user told where.
  const std::vector<FileNotice> told = FileHealth::Instance().TakeNotices();
  // Two loads and one save give a single notice, and the copy it names holds the bytes from before
  // the save.
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].name, "PGM0.DAT");
  EXPECT_EQ(Get(told[0].kept), ToCp932(original));
  EXPECT_NE(FileNoticeText(told[0]).find("文中の引用符"), std::string::npos);
  int kept = 0;
  // rfind with position 0 tests whether the name starts with the prefix; the comparison adds 1 for
  // each copy found.
  for (const auto& e : fs::directory_iterator(dir_))
    kept += e.path().filename().string().rfind("PGM0.DAT.orig-", 0) == 0;
  EXPECT_EQ(kept, 1);
}

// Stored sizes are not trusted beyond a fixed bound: PGM1.DAT has more lines than a system may
// have, and PGM2.DAT has more bytes than a data file may have. Each is handled and reported in its
// own way.
TEST_F(DataFiles, NothingIsSizedByAFileBeyondItsBound) {
  Put("Sys_Max.DAT", "3\r\n");
  Put("PGM_Max.DAT", "20\r\n");
  std::string many;
  for (int i = 0; i < 150; ++i)
    many += "20991223210000,20991223220000,0," + std::to_string(i) + ",1,1,1,1,1,1,1,1,\"r\"\r\n";
  Put("PGM1.DAT", many + "0\r\n");
  // Larger than any data file: set aside whole, reads as missing.
  {
    std::ofstream big(dir_ / "PGM2.DAT", std::ios::binary);
    const std::string line = "20991223210000,20991223220000,0,1,1,1,1,1,1,1,1,1,\"x\"\r\n";
    // The condition lets one more line through when the limit is reached, so the file ends just
    // above kMaxDataFileBytes.
    for (size_t n = 0; n <= kMaxDataFileBytes; n += line.size()) big << line;
  }
  int sysMax = LoadSysMax(dir_), pgmMax = LoadPgmMax(dir_);
  // Has to run before Load, which takes its sizes from the files. The 150 lines raise the maximum
  // from 20, but only to 99, and the new value is written back.
  ASSERT_TRUE(MendMaxima(dir_, sysMax, pgmMax).has_value());
  EXPECT_EQ(pgmMax, kMaxPgmLines);
  EXPECT_EQ(Get("PGM_Max.DAT"), "99\r\n");
  Schedule s = Load(20241216120000);
  EXPECT_EQ(s.PgmMax, 99);
  // Slot 0 is allocated but not used, so slots 1 to 99 need 100 entries. The notice below counts
  // what did not fit: 150 - 99 = 51.
  EXPECT_EQ(s.pgms[1].size(), 100u);
  EXPECT_FALSE(s.IsEmpty(1, 99));
  EXPECT_TRUE(s.IsEmpty(2, 1));
  std::map<std::string, FileNotice> told;
  for (FileNotice& n : FileHealth::Instance().TakeNotices()) told[n.name] = n;
  ASSERT_TRUE(told.count("PGM1.DAT"));
  EXPECT_NE(told["PGM1.DAT"].what.find("最大数を超えた予約51件"), std::string::npos);
  ASSERT_TRUE(told.count("PGM2.DAT"));
  EXPECT_EQ(told["PGM2.DAT"].kind, FileNotice::SetAside);
  EXPECT_FALSE(fs::exists(dir_ / "PGM2.DAT"));
  EXPECT_GT(fs::file_size(dir_ / told["PGM2.DAT"].kept), kMaxDataFileBytes);
}

// Numbers outside their range are brought to the nearest limit and the reservation is kept:
// channel 99999 becomes 999, count -3 becomes 1 and count 500 becomes 99. Hour 25 is carried over
// into 01:00 of the next day.
TEST_F(DataFiles, ValuesOutOfRangeReadAsTheFormsTakeThem) {
  Put("Sys_Max.DAT", "2\r\n");
  Put("PGM_Max.DAT", "4\r\n");
  Put("PGM0.DAT",
      "20991223210000,20991223220000,0,99999,5,0,1,1,1,1,1,0,\"channel\"\r\n"
      "20991223210000,20991223220000,0,8,-3,0,1,1,1,1,1,0,\"negative count\"\r\n"
      "20991223250000,20991223253000,0,8,500,0,7,1,1,1,1,0,\"hour 25\"\r\n" + kEmpty + "0\r\n");
  Put("FRYING.DAT", "5000\r\n-1\r\n");
  Put("Groups.DAT", "4096\r\n3\r\n");
  Schedule s = Load(20241216120000);
  LoadGroups(dir_, s);
  std::map<std::string, const Pgm*> by;
  // Found by comment, since the test does not rely on the slot in which a line ends up.
  for (int p = 1; p <= s.PgmMax; ++p) by[s.at(0, p).PgmComment] = &s.at(0, p);
  // Must stop the test when a key is absent: operator[] would insert a null pointer, and the lines
  // below would dereference it.
  ASSERT_TRUE(by.count("channel") && by.count("negative count") && by.count("hour 25"));
  EXPECT_EQ(by["channel"]->PgmCh, 999);
  EXPECT_EQ(by["channel"]->PgmCount, 5);
  EXPECT_EQ(by["negative count"]->PgmCount, 1);
  EXPECT_EQ(by["hour 25"]->PgmCount, 99);
  EXPECT_EQ(by["hour 25"]->PgmStart, 20991224010000);
  EXPECT_EQ(by["hour 25"]->PgmWeek[2], 1);
  // 5000 and -1 become 999 and 0; among the groups 4096 becomes 1023, while 3 is in range and
  // stays.
  EXPECT_EQ(s.FryingSec, (std::vector<int16_t>{999, 0}));
  EXPECT_EQ(s.SysGroup, (std::vector<int16_t>{1023, 3}));
  std::map<std::string, std::string> told;
  for (const FileNotice& n : FileHealth::Instance().TakeNotices()) told[n.name] = n.what;
  // PGM0.DAT has several bad values, but the three files give three entries, with one general
  // wording for the reservations.
  EXPECT_EQ(told.size(), 3u);  // one line per file
  EXPECT_EQ(told["PGM0.DAT"], "範囲外の値");
}

// A folder stands in for the unreadable file because it fails for root too, whom permissions would
// not stop. The system counts as full, so nothing new can be put where it could not be saved, and
// its file stays out of every write.
TEST_F(DataFiles, AFileThatCannotBeReadIsNeverReplacedAndItsSystemTakesNothing) {
  Put("Sys_Max.DAT", "3\r\n");
  Put("PGM_Max.DAT", "3\r\n");
  // A folder in the place of a file cannot be read (as a file without permission cannot).
  fs::create_directory(dir_ / "PGM1.DAT");
  Put("PGM0.DAT", "20991223210000,20991223220000,0,8,5,0,1,1,1,1,1,0,\"zero\"\r\n" + kEmpty + kEmpty + "0\r\n");
  Schedule s = Load(20241216120000);
  EXPECT_TRUE(s.IsUnreadable(1));
  EXPECT_FALSE(s.IsUnreadable(0));
  EXPECT_TRUE(s.IsFull(1));
  EXPECT_NE(NoRoomText(s, 1).find("PGM1.DAT"), std::string::npos);
  // The other systems save; the unreadable one is not in their set.
  s.at(0, 1).PgmComment = "changed";
  // System 2 has no file yet. Its reservation must reach the disk although system 1, between the
  // two, is left out of the set.
  s.at(2, 1) = s.at(0, 1);
  ASSERT_TRUE(SavePgmFiles(dir_, s));
  EXPECT_TRUE(fs::is_directory(dir_ / "PGM1.DAT"));
  EXPECT_NE(Get("PGM2.DAT").find("changed"), std::string::npos);
  // No writer replaces it.
  EXPECT_FALSE(WriteFileAtomic(dir_, "pgm1.dat", "x"));
  // One unreadable member refuses the whole set: PGM0.DAT could be written on its own, but must
  // not change without the other.
  EXPECT_FALSE(SaveFileSet(dir_, {{"PGM1.DAT", "x"}, {"PGM0.DAT", "y"}}));
  EXPECT_NE(Get("PGM0.DAT"), "y");
  const std::vector<FileNotice> told = FileHealth::Instance().TakeNotices();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].kind, FileNotice::Unreadable);
  EXPECT_EQ(FileNoticeText(told[0]), "PGM1.DATを読み込めません（フォルダになっています） このファイルは書き換えません");
}

}  // namespace
}  // namespace zel
