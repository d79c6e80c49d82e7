#include "recording/disk_space.h"

#include <sys/statvfs.h>

#include <QDir>
#include <system_error>

namespace zel {

uint64_t FreeBytes(const fs::path& folder) {
  std::error_code ec;
  fs::path p = fs::absolute(folder, ec);
  if (ec) return 0;
  // The path is absolute, so the climb ends at the root at the latest. With just /data present,
  // /data/rec/new is measured at /data.
  while (!fs::exists(p, ec)) {
    if (!p.has_relative_path()) return 0;
    p = p.parent_path();
  }
  struct statvfs v {};
  if (::statvfs(p.c_str(), &v) != 0) return 0;
  return static_cast<uint64_t>(v.f_bavail) * static_cast<uint64_t>(v.f_frsize);
}

fs::path TempFolder(const fs::path& dataDir) {
  const std::string t = QDir::tempPath().toStdString();
  std::error_code ec;
  if (!t.empty() && fs::is_directory(t, ec)) return t;
  return dataDir;
}

fs::path RecordingDiskFolder(int, const std::string& wavFolder, const fs::path& dataDir) {
  // Both recorders write into WavFolder: the temporary WAV grows there too.
  return wavFolder.empty() ? dataDir : fs::path(wavFolder);
}

bool HasFreeSpace(int recType, const std::string& wavFolder, const fs::path& dataDir,
                  const FreeBytesFn& freeBytes) {
  return freeBytes(RecordingDiskFolder(recType, wavFolder, dataDir)) > kMinFreeBytes;
}

}  // namespace zel
