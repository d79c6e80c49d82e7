#include "scheduler/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/data_files.h"

namespace zel {
namespace {

// More than a lock file left by an older version takes, so that cutting that one back cannot
// free the room the probe needs.
constexpr size_t kProbeBytes = 16384;

InstanceLock::Outcome WriteFailure(int err) {
  return err == ENOSPC || err == EDQUOT ? InstanceLock::Outcome::Full
                                        : InstanceLock::Outcome::NotWritable;
}

}  // namespace

InstanceLock::~InstanceLock() {
  if (fd_ < 0) return;
  // Removed before it is released: a zel that opened this file meanwhile finds, once it gets
  // the lock, that the name no longer leads to it, and starts over.
  ::unlink(path_.c_str());
  ::close(fd_);
}

InstanceLock::Outcome InstanceLock::Take(const std::filesystem::path& dir, FileResult* why) {
  const std::filesystem::path path = dir / kLockFileName;
  const auto failed = [&](Outcome o, FileStep step) {
    if (why) *why = FileResult::Errno(path, step);
    return o;
  };
  for (int attempt = 0;; ++attempt) {
    // Close-on-exec: a helper program started by zel must not inherit the lock and hold it
    // after zel is gone.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
      // A symbolic link under our name is not ours to follow: it goes, and a file takes its place.
      if (errno == ELOOP && attempt < 3 && ::unlink(path.c_str()) == 0) continue;
      // One left by another user (zel run once with sudo): free unless a live zel holds it, and
      // then its name goes (the folder is ours) while it is held, so that no zel can take it.
      if ((errno == EACCES || errno == EPERM) && attempt < 3) {
        const int err = errno;
        const int ro = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (ro >= 0) {
          const bool free = ::flock(ro, LOCK_EX | LOCK_NB) == 0;
          const bool busy = !free && errno == EWOULDBLOCK;
          const bool gone = free && ::unlink(path.c_str()) == 0;
          ::close(ro);
          if (busy) return failed(Outcome::Running, FileStep::None);
          if (gone) continue;
        }
        errno = err;
      }
      return failed(WriteFailure(errno), FileStep::Write);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      ::close(fd);
      errno = err;
      if (err == EWOULDBLOCK) return failed(Outcome::Running, FileStep::None);
      return failed(Outcome::NotWritable, FileStep::Write);
    }
    // The file locked is still the one the name leads to (not one a zel that just ended removed).
    struct stat held {}, named {};
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      fd_ = fd;
      break;
    }
    ::close(fd);
    if (attempt >= 100) {
      errno = EAGAIN;
      return failed(Outcome::NotWritable, FileStep::Write);
    }
  }
  path_ = path;
  // The probe: writes that need new room, then nothing left behind.
  const std::string zeros(kProbeBytes, '\0');
  const bool room = ::ftruncate(fd_, 0) == 0 && WriteAll(fd_, zeros.data(), zeros.size());
  const int err = errno;
  const bool cut = ::ftruncate(fd_, 0) == 0;
  if (room && cut) return Outcome::Taken;
  errno = room ? errno : err;
  const Outcome o = WriteFailure(errno);
  if (why) *why = FileResult::Errno(path, FileStep::Write);
  // Not ours to keep: the file stays (removing it could need the room that is missing).
  ::close(fd_);
  fd_ = -1;
  return o;
}

std::string FolderRefusedText(InstanceLock::Outcome outcome, const FileResult& why) {
  const std::string what = outcome == InstanceLock::Outcome::Full
                               ? "データフォルダのディスクに空きがないため、ＺＥＬを起動できません。"
                               : "データフォルダに書き込めないため、ＺＥＬを起動できません。";
  return what + "\r" + std::filesystem::path(why.file).filename().string() + "：" +
         SaveFailedReason(why) + "\r" + why.file;
}

}  // namespace zel
