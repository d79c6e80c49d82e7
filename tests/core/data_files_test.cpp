#include "core/data_files.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include "core/file_io.h"
#include "core/text.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace zel {
namespace {

class DataFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
  }

  // Writes a file as the Windows program did: CP932 bytes, CRLF.
  void Put(const std::string& name, const std::string& utf8) {
    std::ofstream(dir_ / name, std::ios::binary) << ToCp932(utf8);
  }
  std::string Get(const std::string& name) {
    return ReadFileBytes(dir_, name).value_or("<missing>");
  }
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
  EXPECT_EQ(s.at(0, 1).PgmFryStart, 20241223205930);
  EXPECT_EQ(s.at(0, 2).PgmOverEnd, 20241226003010);
  ASSERT_TRUE(SavePgmFiles(dir_, s));
  EXPECT_EQ(Get("PGM0.DAT"), ToCp932(pgm0));
  EXPECT_EQ(Get("PGM1.DAT"), ToCp932(pgm1));
  // The old spelling was replaced, not duplicated.
  EXPECT_TRUE(fs::exists(dir_ / "pgm1.dat"));
  EXPECT_FALSE(fs::exists(dir_ / "PGM1.DAT"));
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
  for (int n : {2, 5, 19, 99}) Put("PGM" + std::to_string(n) + ".DAT", kEmpty);
  Put("Pgm12.Dat", kEmpty);
  Schedule s = Load(20241218120000);  // Wednesday
  EXPECT_EQ(s.SelSys, 0);             // 7 > SysMax
  EXPECT_EQ(s.at(0, 1).PgmComment, "idle");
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
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 131) & 0xFF);
  std::ofstream(dir_ / "PGM1.DAT", std::ios::binary) << binary;
  Put("SYSNAME.DAT", "\"チューナー\"\r\n");
  Schedule s = Load(20241216120000);
  LoadSystemNames(dir_, s);
  EXPECT_EQ(s.at(0, 1).PgmComment, "ok");
  EXPECT_EQ(s.SystemName[0], "チューナー");
  EXPECT_EQ(s.SystemName[1], "システム１");
  bool thirdRead = false;
  for (int p = 1; p <= 3; ++p)
    if (s.at(0, p).PgmComment == "no closing quote") thirdRead = true;
  EXPECT_TRUE(thirdRead);
  // A running flag other than 1 reads as idle, so the passed reservation rolls forward.
  EXPECT_EQ(s.at(2, 1).PgmRunning, 0);
  EXPECT_EQ(s.at(2, 1).PgmStart, 20241216210000);
  // A time beyond the year 99999 or negative does not read: the line stays an empty slot.
  EXPECT_TRUE(s.IsEmpty(2, 2));
  EXPECT_TRUE(s.IsEmpty(2, 3));
}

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
  EXPECT_EQ(t.SystemName, s.SystemName);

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
  EXPECT_EQ(port, 0);
  ASSERT_TRUE(SavePortNo(dir_, -1));
  LoadPortNo(dir_, port);
  EXPECT_EQ(port, -1);

  WindowPos pos;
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

  EXPECT_EQ(ClampWindowCoord(-50, 100, 1000), 0);
  EXPECT_EQ(ClampWindowCoord(950, 100, 1000), 900);
  EXPECT_EQ(ClampWindowCoord(300, 100, 1000), 300);
}

TEST_F(DataFiles, FailedSaveStepLeavesPreviousFileWhole) {
  Put("PGM0.DAT", "previous content\r\n");
  const std::string before = Get("PGM0.DAT");
  auto fail = [](int which) {
    WriteSteps s = WriteSteps::Real();
    if (which == 0) s.write = [](int, const char*, size_t) { return false; };
    if (which == 1) s.fsync = [](int) { return false; };
    if (which == 2) s.rename = [](const fs::path&, const fs::path&) { return false; };
    return s;
  };
  for (int which = 0; which < 3; ++which) {
    EXPECT_FALSE(WriteFileAtomic(dir_, "PGM0.DAT", "new", fail(which)));
    EXPECT_EQ(Get("PGM0.DAT"), before) << which;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1)
        << "temporary file left behind";
  }
  EXPECT_TRUE(WriteFileAtomic(dir_, "PGM0.DAT", "new"));
  EXPECT_EQ(Get("PGM0.DAT"), "new");
}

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
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{1024, 1024};
    setrlimit(RLIMIT_FSIZE, &lim);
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
  bool ok = SavePgmFiles(mnt, s);
  std::string after = ReadFileBytes(mnt, "PGM0.DAT").value_or("");
  umount(mnt.c_str());
  EXPECT_FALSE(ok);
  EXPECT_EQ(after, "previous\r\n");
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

TEST(SaveOrWarn, AFailedSaveIsToldNotPassedOffAsDone) {
  Schedule s;
  s.Resize(1, 2);
  test::FakeUi ui;
  EXPECT_FALSE(SavePgmFilesOrWarn("/nonexistent/zel-folder", s, ui));
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].title, kSaveFailedTitle);
  // Which file, and why in the user's words.
  EXPECT_NE(ui.boxes[0].text.find("/nonexistent/zel-folder/"), std::string::npos) << ui.boxes[0].text;
  EXPECT_NE(ui.boxes[0].text.find("フォルダがありません"), std::string::npos) << ui.boxes[0].text;
  test::TempDir dir;
  EXPECT_TRUE(SavePgmFilesOrWarn(dir.path(), s, ui));
  EXPECT_EQ(ui.boxes.size(), 1u);
}

}  // namespace
}  // namespace zel
