#include "core/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <random>
#include <system_error>
#include <thread>

namespace zel {
namespace {

bool RealWrite(int fd, const char* data, size_t size) { return WriteAll(fd, data, size); }
bool RealFsync(int fd) { return ::fsync(fd) == 0; }
bool RealRename(const fs::path& from, const fs::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

// The process umask, read without changing it where the kernel tells it (a umask(0) round trip
// would race with files other threads create).
mode_t CurrentUmask() {
  if (std::FILE* f = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f))
      found = std::sscanf(line, "Umask: %o", &mask) == 1;
    std::fclose(f);
    if (found) return static_cast<mode_t>(mask);
  }
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

fs::path FolderOf(const fs::path& target) {
  fs::path dir = target.parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

}  // namespace

std::string FileResult::Text() const { return ok ? std::string() : file + ": " + reason; }

FileResult FileResult::Errno(const fs::path& file, FileStep step, const std::string& what) {
  const int err = errno;
  const std::string sys = std::strerror(err);
  FileResult r = Failed(file, step, what.empty() ? sys : what + ": " + sys);
  r.err = err;
  return r;
}

FileResult FileResult::Failed(const fs::path& file, FileStep step, std::string reason) {
  return FileResult{false, file.string(), std::move(reason), step, 0};
}

const WriteSteps& WriteSteps::Real() {
  static const WriteSteps steps{RealWrite, RealFsync, RealRename, true};
  return steps;
}

bool WriteAll(int fd, const void* data, size_t size) {
  auto p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

mode_t ReplacementMode(const fs::path& like) {
  struct stat st {};
  if (!like.empty() && ::stat(like.c_str(), &st) == 0) return st.st_mode & 07777;
  return 0666 & ~CurrentUmask();
}

bool SyncFolder(const fs::path& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
  const int err = errno;
  ::close(fd);
  errno = err;
  return ok;
}

std::vector<int> SyncFiles(const std::vector<int>& fds) {
  std::vector<int> errs(fds.size(), 0);
  auto one = [&](size_t i) {
    if (::fsync(fds[i]) != 0) errs[i] = errno != 0 ? errno : EIO;
  };
  if (fds.size() <= 1) {
    for (size_t i = 0; i < fds.size(); ++i) one(i);
    return errs;
  }
  // Write-back of all of them first, then the waits side by side: the file system commits
  // them in one go instead of one journal commit per file.
  for (int fd : fds) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i; (i = next++) < fds.size();) one(i);
  };
  const size_t n = std::min<size_t>(fds.size(), 8);
  std::vector<std::thread> threads;
  threads.reserve(n - 1);
  for (size_t t = 1; t < n; ++t) {
    try {
      threads.emplace_back(worker);
    } catch (const std::system_error&) {
      break;  // fewer helpers: this thread does the rest
    }
  }
  worker();
  for (std::thread& t : threads) t.join();
  return errs;
}

int HoldFile(const fs::path& path) { return ::open(path.c_str(), O_PATH | O_CLOEXEC); }

void ReleaseLater(std::vector<int> fds) {
  fds.erase(std::remove(fds.begin(), fds.end(), -1), fds.end());
  if (fds.empty()) return;
  auto release = [](const std::vector<int>& list) {
    for (int fd : list) ::close(fd);
  };
  try {
    std::thread(release, fds).detach();
  } catch (const std::system_error&) {
    release(fds);
  }
}

int CreateTemporary(const fs::path& dir, const std::string& prefix, const std::string& stem,
                    const fs::path& like, std::string* name) {
  std::string tmpl = (dir / (prefix + stem + ".XXXXXX")).string();
  const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  *name = fs::path(tmpl).filename().string();
  ::fchmod(fd, ReplacementMode(like));
  return fd;
}

AtomicFile::AtomicFile(fs::path target, const WriteSteps& steps, mode_t mode)
    : target_(std::move(target)), dir_(FolderOf(target_)), steps_(steps), mode_(mode) {}

AtomicFile::~AtomicFile() { Abort(); }

FileResult AtomicFile::Open() {
  Abort();
  const mode_t mode = mode_ != 0 ? mode_ : ReplacementMode(target_);
  // An unnamed file needs /proc to be given a name at the end.
  fd_ = steps_.unnamed ? ::open(dir_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600) : -1;
  if (fd_ >= 0 && ::access("/proc/self/fd", X_OK) == 0) {
    ::fchmod(fd_, mode);
    return {};
  }
  if (fd_ >= 0) ::close(fd_);
  std::string name;
  fd_ = CreateTemporary(dir_, ".", target_.filename().string(), target_, &name);
  if (fd_ < 0) return FileResult::Errno(target_, FileStep::Create, "cannot create a temporary file in " + dir_.string());
  ::fchmod(fd_, mode);
  named_ = dir_ / name;
  return {};
}

FileResult AtomicFile::Write(std::string_view bytes) {
  if (!steps_.write(fd_, bytes.data(), bytes.size())) return FileResult::Errno(target_, FileStep::Write, "cannot write");
  return {};
}

FileResult AtomicFile::Commit() {
  FileResult r;
  if (!steps_.fsync(fd_)) r = FileResult::Errno(target_, FileStep::Flush, "cannot flush");
  if (r && named_.empty()) {
    // Give the unnamed file a hidden name first: linkat cannot replace an existing file.
    const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
    std::random_device rd;
    for (int i = 0; i < 100 && named_.empty(); ++i) {
      fs::path n = dir_ / ("." + target_.filename().string() + "." + std::to_string(rd()));
      if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, n.c_str(), AT_SYMLINK_FOLLOW) == 0)
        named_ = n;
      else if (errno != EEXIST)
        break;
    }
    if (named_.empty()) r = FileResult::Errno(target_, FileStep::Name, "cannot name the new file in " + dir_.string());
  }
  if (r) {
    const int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0) r = FileResult::Errno(target_, FileStep::Write, "cannot write");
  }
  const int held = r ? HoldFile(target_) : -1;
  if (r && !steps_.rename(named_, target_)) r = FileResult::Errno(target_, FileStep::Rename, "cannot rename");
  ReleaseLater({held});
  if (!r) {
    Abort();
    return r;
  }
  named_.clear();
  // The new content is in place but not yet durable: a folder that cannot be flushed is told.
  if (!SyncFolder(dir_)) return FileResult::Errno(target_, FileStep::Flush, "cannot flush the folder");
  return r;
}

void AtomicFile::Abort() {
  if (!named_.empty()) ::unlink(named_.c_str());
  named_.clear();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

FileResult ReplaceFile(const fs::path& target, std::string_view bytes, const WriteSteps& steps,
                       mode_t mode) {
  AtomicFile f(target, steps, mode);
  FileResult r = f.Open();
  if (r) r = f.Write(bytes);
  if (r) r = f.Commit();
  return r;
}

FileResult PublishFile(const fs::path& temp, const fs::path& target, mode_t mode) {
  const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FileResult::Errno(target, FileStep::Read, "cannot open " + temp.string());
  const bool synced = ::fsync(fd) == 0;
  const int err = errno;
  ::close(fd);
  errno = err;
  if (!synced) return FileResult::Errno(target, FileStep::Flush, "cannot flush");
  if (mode != 0 && ::chmod(temp.c_str(), mode) != 0) return FileResult::Errno(target, FileStep::Permissions, "cannot set the permissions");
  if (::rename(temp.c_str(), target.c_str()) != 0) return FileResult::Errno(target, FileStep::Rename, "cannot rename");
  if (!SyncFolder(FolderOf(target))) return FileResult::Errno(target, FileStep::Flush, "cannot flush the folder");
  return {};
}

}  // namespace zel
