// Data folders as people really have them (a lock file left by a power cut or copied from another
// machine, a read-only or full disk, odd names), run against the built zel: none crashes it or
// loses a reservation, each is told, and zel runs its schedule or says why it cannot start and
// starts once the cause is gone.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "core/clock.h"
#include "core/data_files.h"
#include "core/file_io.h"
#include "core/time_calc.h"
#include "scheduler/instance_lock.h"
#include "support/reservations.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "support/zel_process.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using test::ReadHistory;
using test::WaitFor;
using test::ZelProcess;

DTNum Now() { return ToDT(SystemClock().Now()); }

void Put(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

std::string Raw(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The user's reservations: one whose window holds the present (started by the first pass), two
// ahead. System 1 has none (a row may put something else under its file's name).
constexpr char kRunning[] = "朝のニュース";
const std::set<std::string> kComments = {kRunning, "明日の番組", "週末の映画"};

void SaveUsersReservations(const fs::path& home) {
  Schedule s;
  s.Resize(kDefaultSysMax, kDefaultPgmMax);
  test::AddReservation(s, 0, 1, SubSeconds(Now(), 5), AddSeconds(Now(), 900), 3, "1111111", kRunning, 4);
  test::AddReservation(s, 2, 1, AddSeconds(Now(), 86400), AddSeconds(Now(), 90000), 2, "1111111",
                       "明日の番組", 8);
  test::AddReservation(s, 3, 1, AddSeconds(Now(), 2 * 86400), AddSeconds(Now(), 2 * 86400 + 3600),
                       100, "1000001", "週末の映画", 12);
  ASSERT_TRUE(SavePgmFiles(home, s));
  ASSERT_TRUE(SavePortNo(home, -1));
}

// The comments of every reservation the live files hold.
std::set<std::string> LiveComments(const fs::path& home) {
  Schedule s;
  s.Resize(LoadSysMax(home), LoadPgmMax(home));
  ReadPgmFiles(home, s);
  std::set<std::string> out;
  for (int sys = 0; sys <= s.SysMax; ++sys)
    for (int p = 1; p <= s.PgmMax; ++p)
      if (s.at(sys, p).PgmCount != 0) out.insert(s.at(sys, p).PgmComment);
  return out;
}

bool HistoryHas(const fs::path& home, const std::string& text) {
  for (const auto& l : ReadHistory(home))
    if (l.find(text) != std::string::npos) return true;
  return false;
}

// A message box in the ZEL_UI_LOG lines of standard error ("title<TAB>text") holds `text`.
bool BoxHas(const std::string& err, const std::string& text) {
  std::istringstream in(err);
  for (std::string l; std::getline(in, l);)
    if (l.find('\t') != std::string::npos && l.find(text) != std::string::npos) return true;
  return false;
}

bool Started(const fs::path& home) {
  for (const auto& l : ReadHistory(home))
    if (l.rfind("開始", 0) == 0 && l.find(kRunning) != std::string::npos) return true;
  return false;
}

// The data folder of a row: a plain folder, or a small tmpfs of its own (read-only and full
// disks need one: root writes into a folder without write permission).
class DataFolder {
 public:
  explicit DataFolder(bool tmpfs) : home_(tmp_.Sub("data")) {
    if (tmpfs) mounted_ = ::mount("tmpfs", home_.c_str(), "tmpfs", 0, "size=1m") == 0;
  }
  ~DataFolder() {
    if (mounted_) ::umount2(home_.c_str(), MNT_DETACH);
  }
  const fs::path& home() const { return home_; }
  bool mounted() const { return mounted_; }
  bool Remount(bool readOnly) {
    return ::mount("tmpfs", home_.c_str(), "tmpfs", MS_REMOUNT | (readOnly ? MS_RDONLY : 0),
                   "size=1m") == 0;
  }

 private:
  test::TempDir tmp_;
  fs::path home_;
  bool mounted_ = false;
};

// Fills the folder's file system until a write fails for want of room.
void Fill(const fs::path& home) {
  std::FILE* f = std::fopen((home / "fill").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  const std::string block(4096, 'x');
  while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
  }
  std::fclose(f);
}

// A row: a name, what is done to a folder holding the user's reservations (kComments), and what
// the user must be told. A damaged file of the user's own goes in through `damage` (overwriting
// what SaveUsersReservations wrote), with `expected` and `found` saying which reservations it
// holds and where they are looked for afterwards (the live files, or those and a kept original).
struct Row {
  const char* name = "";
  bool tmpfs = false;
  // Runs before zel (ulimit, another user).
  std::vector<std::string> prefix = {};
  // Done to the folder once the user's reservations are in it.
  std::function<void(DataFolder&)> damage = {};
  std::set<std::string> expected = kComments;
  std::function<std::set<std::string>(const fs::path&)> found = LiveComments;
  // Texts the user is shown: each in a box (standard error) or a history line.
  std::vector<std::string> told = {};
  // A refused start: its exit code, and what takes the cause away.
  int refusedWith = 0;
  std::function<void(DataFolder&)> repair = {};
  // Further checks of the folder after the orderly end.
  std::function<void(const fs::path&)> after = {};
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

class DamagedFolder : public ::testing::TestWithParam<Row> {};

TEST_P(DamagedFolder, NoReservationIsLostTheUserIsToldAndTheScheduleRuns) {
  const Row& row = GetParam();
  DataFolder folder(row.tmpfs);
  if (row.tmpfs && !folder.mounted()) GTEST_SKIP() << "needs root to mount a small tmpfs";
  const fs::path home = folder.home();
  SaveUsersReservations(home);
  if (row.damage) row.damage(folder);
  const std::vector<std::string> env = {"ZEL_UI_LOG=1", "ZEL_UI_AUTO=1"};
  const auto told = [&](const std::string& err) {
    for (const std::string& t : row.told)
      if (!BoxHas(err, t) && !HistoryHas(home, t)) return "not told: " + t;
    return std::string();
  };

  if (row.refusedWith != 0) {
    ZelProcess refused(home, env, row.prefix);
    EXPECT_EQ(refused.Wait(20), row.refusedWith) << refused.Err();
    EXPECT_EQ(told(refused.Err()), "") << refused.Err();
    EXPECT_EQ(refused.Err().find("ＺＥＬは既に動いています"), std::string::npos) << refused.Err();
    EXPECT_EQ(row.found(home), row.expected);
    row.repair(folder);
  }

  ZelProcess zel(home, env, row.prefix);
  ASSERT_TRUE(WaitFor([&] { return Started(home); }, 40)) << zel.Err();
  EXPECT_EQ(zel.Err().find("ＺＥＬは既に動いています"), std::string::npos) << zel.Err();
  ASSERT_TRUE(zel.Stop(10)) << zel.Err();
  EXPECT_EQ(zel.Wait(0), 0) << zel.Err();
  if (row.refusedWith == 0) {
    EXPECT_EQ(told(zel.Err()), "") << zel.Err();
  }
  EXPECT_EQ(row.found(home), row.expected);
  EXPECT_FALSE(fs::exists(home / kLockFileName));
  if (row.after) row.after(home);
}

std::string ThisHost() {
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  return host;
}

// What a second spelling of PGM2.DAT holds.
constexpr char kOldCopy[] = "20200101120000,20200101130000,0,1,5,1,1,1,1,1,1,1,\"old copy\"\r\n0\r\n";

const Row kRows[] = {
    {.name = "EmptyLock", .damage = [](DataFolder& f) { Put(f.home() / kLockFileName, ""); }},
    // What the lock of an older version wrote on another machine (a folder from a backup).
    {.name = "ForeignLock",
     .damage = [](DataFolder& f) { Put(f.home() / kLockFileName, "4242\nzel\nbackup-host\n"); }},
    // Left by a killed zel whose number a live process of this machine has now.
    {.name = "LeftoverLockOfALiveNumber",
     .damage =
         [](DataFolder& f) {
           Put(f.home() / kLockFileName, std::to_string(::getpid()) + "\nzel\n" + ThisHost() + "\n");
         }},
    {.name = "ReadOnlyFolder",
     .tmpfs = true,
     // (Busy while the replaced files of the save just made are still being let go.)
     .damage = [](DataFolder& f) { ASSERT_TRUE(WaitFor([&] { return f.Remount(true); }, 10)) << std::strerror(errno); },
     .told = {"エラー発生\tデータフォルダに書き込めないため、ＺＥＬを起動できません。",
              ".zel.lock：書き込めません（読み取り専用のディスクです）"},
     .refusedWith = kExitFolderNotWritable,
     .repair = [](DataFolder& f) { ASSERT_TRUE(f.Remount(false)) << std::strerror(errno); }},
    {.name = "FullFolder",
     .tmpfs = true,
     .damage = [](DataFolder& f) { Fill(f.home()); },
     .told = {"エラー発生\tデータフォルダのディスクに空きがないため、ＺＥＬを起動できません。",
              ".zel.lock：書き込めません（ディスクの空きがありません）"},
     .refusedWith = kExitFolderFull,
     .repair = [](DataFolder& f) { fs::remove(f.home() / "fill"); }},
    // Every save of the reservations meets a folder where PGM1.DAT should be.
    {.name = "FolderNamedPgm1",
     .damage =
         [](DataFolder& f) {
           fs::remove(f.home() / "PGM1.DAT");
           fs::create_directory(f.home() / "PGM1.DAT");
         },
     .told = {"PGM1.DAT"},
     .after =
         [](const fs::path& home) {
           EXPECT_TRUE(fs::is_directory(home / "PGM1.DAT"));
           // Nothing waits for it: the last save left no journal, and the single saves at
           // exit were made.
           EXPECT_FALSE(fs::exists(home / ".zel-set.journal"));
           EXPECT_TRUE(fs::exists(home / "Wind_Pos.DAT"));
         }},
    // An older copy under a second spelling: zel uses PGM2.DAT and leaves pgm2.dat as it was.
    {.name = "TwoSpellings",
     .damage =
         [](DataFolder& f) {
           Put(f.home() / "pgm2.dat", kOldCopy);
         },
     .told = {"同じ名前のファイル PGM2.DAT を使います（pgm2.dat は使いません）",
              "注意\tデータフォルダに、大文字と小文字だけが違う同じ名前のファイルがあります。"},
     .after =
         [](const fs::path& home) {
           EXPECT_EQ(Raw(home / "pgm2.dat"),
                     kOldCopy);
         }},
};

INSTANTIATE_TEST_SUITE_P(Rows, DamagedFolder, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace zel
