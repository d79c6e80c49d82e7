#pragma once
// The recording folders and the names recordings get in them.

#include <filesystem>
#include <string>
#include <vector>

#include "core/schedule.h"
#include "recording/recorder_settings.h"

namespace zel {

namespace fs = std::filesystem;

// True when `folder` is a folder the program can enter (tested without chdir: threads run).
bool EnterableFolder(const std::string& folder);

// The file systems the recording folders were on when first used: "<folder>\t<mount>" lines
// (percent-encoded) in the data folder.
inline constexpr const char* kFolderMountsFile = "FolderMounts.DAT";

// The mount point of the file system that holds `folder` (its real path); empty when unknown.
std::string MountPointOf(const std::string& folder);

// True when `folder` is on the file system it was on when first used (remembered now when it is
// used for the first time). False when its drive is not mounted: the folder then is the empty
// mount point beneath it.
bool FolderOnItsDrive(const std::string& folder, const fs::path& dataDir);

// The history line for a folder whose drive is not there.
std::string FolderDriveGoneNote(const std::string& folder, const fs::path& fallback);

// Each tests its folder; one that cannot be entered, or whose drive is not mounted, becomes the
// data folder and FilePath.DAT is rewritten with all three folders (write errors ignored). True
// when the folder was kept. `note` gets the history line of a folder whose drive is gone.
bool CheckWavFolder(RecorderSettings& s, const fs::path& dataDir, std::string* note = nullptr);
bool CheckMp3Folder(RecorderSettings& s, const fs::path& dataDir, std::string* note = nullptr);
bool CheckWmaFolder(RecorderSettings& s, const fs::path& dataDir, std::string* note = nullptr);

// The name of a recording started by hand: [yyyy_|yy_]mmdd_hhmm[ss].WAV by NameYear and
// NameTime (NameOrder is stored and shown only).
std::string ManualRecFileName(const RecorderSettings& s, DTNum now);

// The folders an output form writes into: WavFolder always, Mp3Folder for the MP3 forms,
// WmaFolder for the WMA forms (all three when the form is not known).
std::vector<fs::path> FolderOfForm(const RecorderSettings& s, const std::string& form);

// `name` ("<base>.WAV"), or "<base>_2.WAV", "_3", ... : the first whose base is not yet used by a
// WAV, MP3 or WMA file in `folders` (compared without regard to case).
std::string UniqueRecFileName(const std::string& name, const std::vector<fs::path>& folders);

// File systems take 255 bytes of UTF-8 per name. A name that does not fit with `reserve` bytes
// to spare (the temporary prefix, a "_nn" suffix) loses characters of its comment part (before
// the time stamp) until it does.
inline constexpr size_t kNameMaxBytes = 255;
std::string FitRecFileName(const std::string& name, size_t reserve);

}  // namespace zel
