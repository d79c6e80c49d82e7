#pragma once
// One zel per data folder: an flock on a lock file of ours in the folder. The kernel drops it
// when its process dies, however it dies, so no lock can go stale: an empty lock file, one a
// crash left or one copied from another machine blocks nothing.

#include <filesystem>
#include <string>

#include "core/atomic_file.h"

namespace zel {

inline constexpr char kLockFileName[] = ".zel.lock";

// Exit codes of a start that cannot write its data folder.
inline constexpr int kExitFolderNotWritable = 3;
inline constexpr int kExitFolderFull = 4;

class InstanceLock {
 public:
  enum class Outcome {
    Taken,
    Running,      // another live zel holds it
    NotWritable,  // the folder refuses writes (read-only file system, permissions, I/O error)
    Full,         // no room (ENOSPC, EDQUOT)
  };

  InstanceLock() = default;
  // Releases the lock: its file is removed while still held, then closed.
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes the lock of `dir`. The lock file also serves as the probe of the folder: a write of
  // a few blocks into it (cut back to nothing at once) tells a full disk before any data file is
  // touched. Anything but Taken fills `why` (the lock file, the step and the errno).
  Outcome Take(const std::filesystem::path& dir, FileResult* why = nullptr);

 private:
  int fd_ = -1;
  std::filesystem::path path_;
};

// The start's refusal of a folder it cannot write (NotWritable, Full): what it is, the lock
// file and the reason, for the box and standard error.
std::string FolderRefusedText(InstanceLock::Outcome outcome, const FileResult& why);

}  // namespace zel
