#pragma once
// Load/Save of the schedule's data files in the data folder. Readers never fail: what cannot
// be read keeps its previous value. Savers write atomically and report success.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/atomic_file.h"
#include "core/file_set.h"
#include "core/schedule.h"
#include "core/time_calc.h"
#include "core/ui_port.h"

namespace zel {

namespace fs = std::filesystem;

inline constexpr int kRirekiMax = 1000;
inline constexpr int kFixedMax = 10;

struct Fixed {
  std::array<std::string, kFixedMax> FixedTitle;
  std::array<std::string, kFixedMax> FixedText;
};

// Maxima. Out-of-range values are replaced by the defaults and the file rewritten; a failed
// rewrite goes to *saved when given.
int LoadSysMax(const fs::path& dir, FileResult* saved = nullptr);
FileResult SaveSysMax(const fs::path& dir, int sysMax);
int LoadPgmMax(const fs::path& dir, FileResult* saved = nullptr);
FileResult SavePgmMax(const fs::path& dir, int pgmMax);

// Writes PGM_Max.DAT and Sys_Max.DAT (systems = SysMax + 1) as one set.
SetResult SaveMaxima(const fs::path& dir, int sysMax, int pgmMax);
// Start-up: raises the maxima to what the reservation files hold, so that a maximum lowered
// while reservations were added after it keeps them. `sysMax`/`pgmMax` come in as read and go
// out as used; returns the history text when they were raised (and the files rewritten; a
// failed rewrite goes to *saved when given).
std::optional<std::string> MendMaxima(const fs::path& dir, int& sysMax, int& pgmMax,
                                      FileResult* saved = nullptr);

// The eleven steps of the start-up load; `sched` is already sized.
void LoadSchedule(const fs::path& dir, Schedule& sched, NowReader& now);
// The same in memory only: reservation files beyond SysMax are left on disk (for readers beside
// a running zel).
void LoadScheduleView(const fs::path& dir, Schedule& sched, NowReader& now);
// LoadScheduleView in its two halves: the files (the reservations, the selected system, frying
// and overrun seconds), which need no clock; then the windows and dates settled at `now`.
void ReadScheduleFiles(const fs::path& dir, Schedule& sched);
void SettleSchedule(Schedule& sched, NowReader& now);
// LoadSchedule's last step: the reservation files beyond SysMax go.
void DeleteFilesBeyondSysMax(const fs::path& dir, const Schedule& sched);
// Reads PGM0..PGMSysMax.DAT into the slots (step 1 alone).
void ReadPgmFiles(const fs::path& dir, Schedule& sched);
// The same for system `s` alone: its slots, the selected system, and what the file health notes
// (a repaired file's original kept, an unreadable one left alone).
void ReadPgmFile(const fs::path& dir, Schedule& sched, int s);
// The most reservation lines a file is read for (the largest PgmMax).
inline constexpr int kMaxPgmLines = 99;
// One reservation file: its reservation lines (at most kMaxPgmLines) and the selected system of
// its last line.
struct StoredPgmFile {
  std::vector<Pgm> lines;
  std::optional<int> selSys;
  int beyond = 0;                    // reservations on lines after kMaxPgmLines, not read
  std::vector<std::string> repairs;  // what had to be repaired to read it
};
StoredPgmFile ParsePgmFile(const std::string& bytes);
// The latest reservation time a reservation file reads (the end of the year 99999).
inline constexpr DTNum kLastReadableDT = 999991231235959;
// The maxima the stored reservation files need: the highest system with a reservation and the
// highest occupied line of any file (0 when there is none).
struct StoredNeeds {
  int sysMax = 0;
  int pgmMax = 0;
};
StoredNeeds StoredReservationNeeds(const fs::path& dir);
// What the reservation files of a folder were last saved as, per system, so that a save writes
// only the files of systems that changed. Any difference from it (whoever made the change) makes
// a file due; an unknown system is compared with the disk instead.
struct SavedPgmImage {
  std::string dir;
  int pgmMax = -1;
  int selSys = -1;
  std::vector<std::vector<Pgm>> rows;  // [sys][slot], slot 0 unused; empty when unknown
  // [sys]: the file's reservation lines as written (all but the selected system's line), reused
  // while the rows are unchanged; empty when unknown.
  std::vector<std::string> bodies;

  void Forget() { *this = {}; }
};

// The saver of a schedule's reservation files, saved as one set: those whose system changed since
// this saver last saved them to `dir` (every one the first time, each then compared with the
// disk). A failed save leaves them due for the next one. Everything that saves one schedule saves
// through the same saver: a second image would not see what the other wrote or left pending, and
// could pass over a file that differs on disk.
class PgmSaver {
 public:
  PgmSaver() = default;
  PgmSaver(const PgmSaver&) = delete;
  PgmSaver& operator=(const PgmSaver&) = delete;

  // `others` go in the set after the reservation files (the history, the settings files of a
  // dialog).
  SetResult Save(const fs::path& dir, const Schedule& sched, std::vector<SetFile> others = {},
                 const SetFaults* faults = nullptr);
  // Save for changes the user just made: a failed save is told, never passed off as done (the
  // previous files stay whole; the change lives in memory until the next save).
  bool SaveOrWarn(const fs::path& dir, const Schedule& sched, Ui& ui);

 private:
  // The systems whose reservation file differs from what this saver last saved to `dir`.
  std::vector<int> Changed(const fs::path& dir, const Schedule& sched) const;
  bool RowsAsSaved(const Schedule& sched, const fs::path& dir, int s) const;

  SavedPgmImage image_;
};

// One save of the reservation files by a saver of its own: every file compared with the disk
// (the folder laid down before a program starts, a tool's one save).
bool SavePgmFiles(const fs::path& dir, const Schedule& sched);
// The contents the savers write, for saves of several files as one set (SaveFileSet).
std::string PgmFileName(int sys);
SetFile PgmFile(const Schedule& sched, int sys);
void AddPgmFiles(std::vector<SetFile>& set, const Schedule& sched);
SetFile SystemNamesFile(const Schedule& sched);
SetFile GroupsFile(const Schedule& sched);
SetFile FryingFile(const Schedule& sched);
SetFile OverRunFile(const Schedule& sched);
SetFile RirekiFile(const std::vector<std::string>& lines);
inline constexpr const char* kSaveFailedTitle = "エラー発生";

// What a save did, in the words the one rule for a failed save uses. `what` names the data
// ("設定", "マクロ", "予約"; empty: the file alone); a set's unwritten files are listed, a single
// file is named by its path.
struct SaveOutcome {
  bool ok = true;
  std::string what;
  bool listFiles = false;
  std::vector<std::string> files;
  FileResult why;  // the first failure

  SaveOutcome() = default;
  // Implicit: a single file's save is told as it is.
  SaveOutcome(const FileResult& r) : ok(r.ok), why(r) {}
  SaveOutcome(std::string w, const FileResult& r) : ok(r.ok), what(std::move(w)), why(r) {}
  SaveOutcome(std::string w, const SetResult& r)
      : ok(r.ok), what(std::move(w)), listFiles(true), files(r.failed), why(r.why) {}
  explicit operator bool() const { return ok; }
};

// The one rule for a failed save: one the user asked for (決定, 戻る, OK) is told in
// "エラー発生" with the file and the reason; one the program made on its own becomes a history
// line with the note. Neither passes as done. SaveFailedText and SaveFailedNote are the only
// builders of these texts.
std::string SaveFailedText(const SaveOutcome& s);
std::string SaveFailedNote(const SaveOutcome& s);
void TellSaveFailed(Ui& ui, const SaveOutcome& s);
// The reason in the user's words: the step and the system's error, e.g.
// "書き込めません（ディスクの空きがありません）".
std::string SaveFailedReason(const FileResult& r);

void LoadSystemNames(const fs::path& dir, Schedule& sched);
FileResult SaveSystemNames(const fs::path& dir, const Schedule& sched);
void LoadGroups(const fs::path& dir, Schedule& sched);
FileResult SaveGroups(const fs::path& dir, const Schedule& sched);
void LoadFrying(const fs::path& dir, Schedule& sched);
FileResult SaveFrying(const fs::path& dir, const Schedule& sched);
void LoadOverRun(const fs::path& dir, Schedule& sched);
FileResult SaveOverRun(const fs::path& dir, const Schedule& sched);

void LoadRireki(const fs::path& dir, std::vector<std::string>& lines);
FileResult SaveRireki(const fs::path& dir, const std::vector<std::string>& lines);

void LoadFixed(const fs::path& dir, Fixed& fixed);
FileResult SaveFixed(const fs::path& dir, const Fixed& fixed);

// PortNo: -1 controller not used, 0 not chosen, n >= 1 port n. Missing file leaves `portNo`.
void LoadPortNo(const fs::path& dir, int& portNo);
// Writing ComPort.DAT forgets the device remembered for its number (kComPortDeviceFile).
FileResult SavePortNo(const fs::path& dir, int portNo);
// Beside ComPort.DAT, a file of ours: "<number> <device path>" CR LF, the device the user's
// port number meant when it last worked.
inline constexpr char kComPortDeviceFile[] = "ComPortDevice.txt";

// Window place in twips; false when the file is missing or unreadable (the window keeps its
// centred position).
struct WindowPos {
  int left = 0, top = 0;
};
bool LoadWindowPos(const fs::path& dir, WindowPos& pos);
FileResult SaveWindowPos(const fs::path& dir, const WindowPos& pos);
// Left or top (in pixels) clamped so the window lies within the screen: 0 or less gives 0, a
// far edge beyond the screen gives screen - window.
int ClampWindowCoord(int value, int windowSize, int screenSize);
// 0 normal, 1 minimised; false when the file is missing.
bool LoadWindowState(const fs::path& dir, int& state);
FileResult SaveWindowState(const fs::path& dir, int state);

}  // namespace zel
