// Data folders as people really have them (a lock file left by a power cut or copied from another
// machine, a read-only or full disk, odd names), run against the built zel: none crashes it or
// loses a reservation, each is told, and zel runs its schedule or says why it cannot start and
// starts once the cause is gone.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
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
#include "core/text.h"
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
  bool root = false;  // the row changes owners (zel then runs as another user)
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
  if (row.root && ::geteuid() != 0) GTEST_SKIP() << "needs root to hand the folder to another user";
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

// A reservation line of PGMn.DAT as the Windows program wrote it, `comment` quoted verbatim
// (CP932), its window `days` ahead.
std::string PgmLineAhead(int days, int ch, int count, const std::string& comment) {
  const DTNum start = AddSeconds(Now(), days * 86400 + 3600);
  return std::to_string(start) + "," + std::to_string(AddSeconds(start, 1800)) + ",0," +
         std::to_string(ch) + "," + std::to_string(count) + ",1,1,1,1,1,1,1,\"" + ToCp932(comment) +
         "\"\r\n";
}

// System 2's file replaced by `lines` (its own reservation "明日の番組" first) and the selected
// system's line.
std::function<void(DataFolder&)> Pgm2Holds(std::function<std::string()> lines) {
  return [lines](DataFolder& f) {
    Put(f.home() / "PGM2.DAT", PgmLineAhead(1, 8, 2, "明日の番組") + lines() + "0\r\n");
  };
}

std::set<std::string> With(std::initializer_list<const char*> more) {
  std::set<std::string> s = kComments;
  s.insert(more.begin(), more.end());
  return s;
}

// The comments of the live files and of every kept original (the text between the first and the
// last quote of each line of a kept reservation file).
std::set<std::string> LiveAndKeptComments(const fs::path& home) {
  std::set<std::string> out = LiveComments(home);
  for (const auto& e : fs::directory_iterator(home)) {
    const std::string n = e.path().filename().string();
    if (n.rfind("PGM", 0) != 0 || n.find(".orig-") == std::string::npos) continue;
    std::ifstream in(e.path(), std::ios::binary);
    for (std::string l; std::getline(in, l);) {
      const size_t a = l.find('"'), b = l.rfind('"');
      if (a != std::string::npos && b > a) out.insert(FromCp932(l.substr(a + 1, b - a - 1)));
    }
  }
  return out;
}

// A file holding `n` copies of one reservation line after system 2's own.
std::function<void(DataFolder&)> Pgm2OfSize(size_t bytes) {
  return [bytes](DataFolder& f) {
    std::ofstream out(f.home() / "PGM2.DAT", std::ios::binary);
    out << PgmLineAhead(1, 8, 2, "明日の番組");
    const std::string line = PgmLineAhead(3, 5, 1, "多すぎる予約");
    for (size_t n = 0; n < bytes; n += line.size()) out << line;
    out << "0\r\n";
  };
}

const Row kRows[] = {
    // Comments the Windows program wrote verbatim: a stray quote disturbs only its own comment.
    {.name = "StrayQuoteInAMiddleLine",
     .damage = Pgm2Holds([] { return PgmLineAhead(3, 5, 1, "5\" floppy") + PgmLineAhead(4, 6, 1, "夜の番組"); }),
     .expected = With({"5＂ floppy", "夜の番組"}),
     .told = {"PGM2.DATを修復して読み込みました（文中の引用符） 元のファイル：PGM2.DAT.orig-"}},
    {.name = "StrayQuoteInTheLastLine",
     .damage = Pgm2Holds([] { return PgmLineAhead(3, 5, 1, "5\" floppy"); }),
     .expected = With({"5＂ floppy"}),
     .told = {"PGM2.DATを修復して読み込みました（文中の引用符）"}},
    // A description with a quote across two lines: the steps after it read as written.
    {.name = "QuoteInAMacroDescription",
     .damage =
         [](DataFolder& f) {
           std::string m = ToCp932("\"録画 \"開始\r\n二行目\"") + "\r\n";
           m += "1,1,500,1000,\"" + ToCp932("電源") + "\"\r\n";
           for (int i = 1; i < 100; ++i) m += "0,0,0,0,\"\"\r\n";
           Put(f.home() / "Macro0S.DAT", m);
         },
     .told = {"Macro0S.DATを修復して読み込みました（文中の引用符）"},
     .after =
         [](const fs::path& home) {
           EXPECT_FALSE(HistoryHas(home, "マクロのファイルが壊れています"));
           EXPECT_NE(Raw(home / "Macro0S.DAT").find(ToCp932("電源")), std::string::npos);
         }},
    // More lines than the largest maximum: 99 are read, the rest stay in the kept original.
    {.name = "OneHundredAndFiftyLines",
     .damage = Pgm2Holds([] {
       std::string l;
       for (int i = 0; i < 149; ++i) l += PgmLineAhead(3, 5, 1, "予約" + std::to_string(i));
       return l;
     }),
     .expected =
         [] {
           std::set<std::string> s = kComments;
           for (int i = 0; i < 149; ++i) s.insert("予約" + std::to_string(i));
           return s;
         }(),
     .found = LiveAndKeptComments,
     .told = {"最大数を超えた予約51件"},
     .after = [](const fs::path& home) { EXPECT_EQ(Raw(home / "PGM_Max.DAT"), "99\r\n"); }},
    {.name = "TenMegabytes",
     .damage = Pgm2OfSize(10 << 20),
     .expected = With({"多すぎる予約"}),
     .found = LiveAndKeptComments,
     .told = {"PGM2.DATを修復して読み込みました（最大数を超えた予約"}},
    // Too large to read at all: set aside whole, and zel starts within a few GB of address space.
    {.name = "HundredMegabytes",
     .prefix = {"/bin/sh", "-c", test::AddressSpaceBound(3000000) + "exec \"$@\"", "sh"},
     .damage = Pgm2OfSize(100 << 20),
     .expected = With({"多すぎる予約"}),
     .found = LiveAndKeptComments,
     .told = {"PGM2.DATを読み込めません（ファイルが大きすぎます） 元のファイル：PGM2.DAT.orig-"}},
    // Values outside the ranges read as the forms take them, told once for the file.
    {.name = "ValuesOutOfRange",
     .damage = Pgm2Holds([] {
       return PgmLineAhead(3, 99999, 1, "チャンネル") + PgmLineAhead(4, 5, -3, "回数");
     }),
     .expected = With({"チャンネル", "回数"}),
     .told = {"PGM2.DATを修復して読み込みました（範囲外の値）"}},
    // A file the user cannot read (a copy made as another user): left as it is for the run, its
    // system takes nothing, the others run.
    {.name = "UnreadableFile",
     .root = true,
     .prefix = {"/bin/sh", "-c",
                "d=\"$(dirname \"$3\")/other-user\" && mkdir -p \"$d\" && chown 65534:65534 \"$d\" && "
                "exec setpriv --reuid=65534 --regid=65534 --clear-groups env XDG_RUNTIME_DIR=\"$d\" "
                "HOME=\"$d\" \"$@\"",
                "sh"},
     .damage =
         [](DataFolder& f) {
           fs::permissions(f.home().parent_path(), fs::perms::owner_all | fs::perms::group_exec |
                                                       fs::perms::others_exec | fs::perms::others_read);
           ASSERT_EQ(::chown(f.home().c_str(), 65534, 65534), 0);
           for (const auto& e : fs::directory_iterator(f.home()))
             if (e.path().filename() != "PGM2.DAT") ASSERT_EQ(::chown(e.path().c_str(), 65534, 65534), 0);
           fs::permissions(f.home() / "PGM2.DAT", fs::perms::owner_read | fs::perms::owner_write);
         },
     .told = {"PGM2.DATを読み込めません（読み込みの権限がありません） このファイルは書き換えません"},
     .after =
         [](const fs::path& home) {
           struct stat st {};
           ASSERT_EQ(::stat((home / "PGM2.DAT").c_str(), &st), 0);
           EXPECT_EQ(st.st_uid, 0u) << "never replaced";
         }},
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
