#pragma once
// Room on the disk that receives a recording.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace zel {

namespace fs = std::filesystem;

// More than this many bytes must be free for a recording to start or go on.
inline constexpr uint64_t kMinFreeBytes = 100000000;

// Bytes available to the user on the file system of `folder` (statvfs f_bavail x f_frsize);
// a folder that does not exist is asked through its nearest existing parent; 0 when the
// system cannot answer.
uint64_t FreeBytes(const fs::path& folder);

using FreeBytesFn = std::function<uint64_t(const fs::path&)>;

// The system's temporary folder (QDir::tempPath, moved by TMPDIR) when it exists, else the data
// folder. Recordings never grow here: a reboot may empty it.
fs::path TempFolder(const fs::path& dataDir);

// The folder whose disk receives the sound: WavFolder for both recorders (the temporary WAV of
// RecType 0 grows in it under a hidden name).
fs::path RecordingDiskFolder(int recType, const std::string& wavFolder, const fs::path& dataDir);

// True when that folder's disk has more than kMinFreeBytes free.
bool HasFreeSpace(int recType, const std::string& wavFolder, const fs::path& dataDir,
                  const FreeBytesFn& freeBytes = FreeBytes);

}  // namespace zel
