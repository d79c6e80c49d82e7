#pragma once
// The recording-state records: one per unfinished recording, RecState-<id>.DAT, written
// (atomically) when its temporary recording starts and removed only by its own save. A zel that
// was killed meanwhile finds each of them at the next start and moves its temporary WAV into
// WavFolder under its recording name. RecState.DAT (no id) is the record of older runs.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/atomic_file.h"

namespace zel {

namespace fs = std::filesystem;

inline constexpr const char* kRecStateFileName = "RecState.DAT";
// Temporary recordings grow in their WAV folder under this hidden prefix + id + "-" + name.
inline constexpr const char* kRecTempPrefix = ".zel-";

// "RecState-<id>.DAT"; the old single record for an empty id.
std::string RecStateFileName(const std::string& id);
// A fresh id for a recording of this process: <pid>-<seconds since 1970>-<n>.
std::string NewRecStateId();
// The ids of the records in `dir` ("" for RecState.DAT), in name order.
std::vector<std::string> RecStateIds(const fs::path& dir);
// True when `path` names a temporary recording of this program (the hidden name, or the
// "zel-<pid>-" name of older runs).
bool IsRecTempName(const fs::path& path);

struct RecStateFile {
  std::string tempPath, recFileName, wavFolder, form, fs44, emph, gain;
  int rate = 0, channels = 0, bits = 0;
  // Written by `record` straight into WavFolder (RecType 1): tempPath is the recording itself.
  bool direct = false;
  // The end of its reservation window (yyyymmddhhmmss), 0 for one started by hand.
  int64_t until = 0;
};

// A recording found again at start-up: where it is now and the record it had.
struct RecoveredRecording {
  std::string path;
  RecStateFile record;
};

FileResult WriteRecStateFile(const fs::path& dir, const std::string& id, const RecStateFile& s);
std::optional<RecStateFile> ReadRecStateFile(const fs::path& dir, const std::string& id);
void RemoveRecStateFile(const fs::path& dir, const std::string& id);

// Finishes what one record names: the temporary WAV (its header brought up to the samples on
// disk) moves into its WavFolder (the data folder when that cannot be entered) under its
// recording name, or a free variant of it; `history` gets one line saying where (or that the
// temporary WAV is gone, or is not a temporary recording of ours and stays). The record is
// removed unless the move failed. Returns the path the recording now has, empty when none.
// A direct record's file stays where it is (header repaired, named in the history).
std::string RecoverRecording(const fs::path& dir, const std::string& id,
                             const std::function<void(const std::string&)>& history,
                             RecStateFile* record = nullptr);
// Every record of `dir`, in name order; the recordings found.
std::vector<RecoveredRecording> RecoverRecordings(
    const fs::path& dir, const std::function<void(const std::string&)>& history);

// Rewrites the header of a WAV this program wrote so that it covers every whole frame on disk.
bool RepairWavHeader(const fs::path& wav);

}  // namespace zel
