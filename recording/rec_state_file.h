#pragma once
// The recording-state file: written (atomically) when a temporary recording starts, removed when
// its save has finished. A zel that was killed meanwhile finds it at the next start and moves the
// temporary WAV into WavFolder under its recording name.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/atomic_file.h"

namespace zel {

namespace fs = std::filesystem;

inline constexpr const char* kRecStateFileName = "RecState.DAT";

struct RecStateFile {
  std::string tempPath, recFileName, wavFolder, form, fs44, emph, gain;
  int rate = 0, channels = 0, bits = 0;
};

FileResult WriteRecStateFile(const fs::path& dir, const RecStateFile& s);
std::optional<RecStateFile> ReadRecStateFile(const fs::path& dir);
void RemoveRecStateFile(const fs::path& dir);

// Finishes what the state file names: the temporary WAV (its header brought up to the samples on
// disk) moves into its WavFolder (the data folder when that cannot be entered) under its
// recording name, or a free variant of it; `history` gets one line saying where (or that the
// temporary WAV is gone). The file is removed. Returns the path the recording now has, empty when there was nothing to do.
std::string RecoverRecording(const fs::path& dir,
                             const std::function<void(const std::string&)>& history);

// Rewrites the header of a WAV this program wrote so that it covers every whole frame on disk.
bool RepairWavHeader(const fs::path& wav);

}  // namespace zel
