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

// Each tests its folder; one that cannot be entered becomes the data folder and FilePath.DAT is
// rewritten with all three folders (write errors ignored). True when the folder was kept.
bool CheckWavFolder(RecorderSettings& s, const fs::path& dataDir);
bool CheckMp3Folder(RecorderSettings& s, const fs::path& dataDir);
bool CheckWmaFolder(RecorderSettings& s, const fs::path& dataDir);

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
