#pragma once
// Saves of several files that belong together (every reservation file, the files an exchange of
// systems touches): whenever the program dies, the folder holds all of them as they were or all
// as they were meant to become, never a mixture.
//
// Each file is staged as a synced temporary file; a journal naming them is renamed into place
// (the commit point), the temporaries are renamed over their files, and one folder flush makes
// all of it durable (the folder's entries reach the disk in the order they were made, so no
// rename survives a power cut without the journal); the journal is removed. Start-up
// rolls a journal forward and removes temporaries that no journal names; every later save first
// finishes a set whose renames did not all succeed. A replaced file keeps no name: once a save
// has returned, no file in the folder holds old bytes (a password a sealed save replaced).

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/atomic_file.h"

namespace zel {

namespace fs = std::filesystem;

struct SetFile {
  std::string name;   // the data file's name (found without regard to case)
  std::string bytes;  // its whole new content
};

// The steps of a set save, in their order; `index` counts the files of a step.
enum class SetStep { Stage, StageSync, Journal, JournalSync, Commit, Rename, Finish };

struct SetFaults {
  // Asked before each step; false makes that step fail (tests).
  std::function<bool(SetStep step, int index)> allow;
  // A failing step ends the save on the spot, leaving the folder as a killed program would.
  bool crash = false;
};

struct SetResult {
  bool ok = false;
  // The journal was in place: the new contents win, now or when the set is finished (unless
  // the power fails before the folder is flushed: then every file keeps its old content).
  bool committed = false;
  // The files that could not be written (or, after the commit point, not yet renamed).
  std::vector<std::string> failed;
  // After the commit point, the files in `failed` could not take their place for what lies
  // under their names (a folder, a file zel may not replace): they left the set, which is
  // finished without them. They keep what they held; no later save waits for them.
  bool gaveUp = false;
  // A file of the set does not hold its new content, nor will without another save: to be told.
  bool Unsaved() const { return !ok && (!committed || gaveUp); }
  // The first failure: its file, step and reason.
  FileResult why;
  explicit operator bool() const { return ok; }
};

// Saves `files` as one set. Files whose content is already on disk are skipped. On a failure
// before the commit point every file keeps its old content and no temporary is left.
SetResult SaveFileSet(const fs::path& dir, const std::vector<SetFile>& files,
                      const SetFaults* faults = nullptr);

struct SetRecovery {
  bool ok = true;              // no journal is left
  bool rolledForward = false;  // a journal was found and finished
  int tempsRemoved = 0;        // temporaries of unfinished sets and single saves removed
  FileResult why;              // when not ok, the file that kept the journal from being finished
};
// Start-up: finishes a journal and removes temporaries that no journal names, and those a
// killed single-file save left (".<name>.<suffix>").
SetRecovery RecoverFileSets(const fs::path& dir);
// Finishes a pending journal, if any; a failure (a journal is still left) names the file that
// could not be put in place, with the step Pending. A file whose name is taken by what no rename
// can replace (a folder) is given up and the rest finished.
FileResult FinishPendingFileSet(const fs::path& dir);

// The journal's name in the data folder (tests).
inline constexpr char kSetJournalName[] = ".zel-set.journal";
// Every temporary of a set starts with this.
inline constexpr char kSetTempPrefix[] = ".zel-set.";

}  // namespace zel
