#include "core/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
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

namespace {

// The data of one staged file on disk (with its size; the name is the folder's business): the
// errno, 0 when done.
int FlushData(int fd) { return ::fdatasync(fd) == 0 ? 0 : errno != 0 ? errno : EIO; }

// A flush quicker than this waited for no disk.
constexpr int kQuickFlushUs = 200;

// Threads that wait for the disk beside a caller of SyncFiles, started on first need and kept
// (starting threads for every save cost more than the save itself on a fast disk). One caller
// at a time; another meanwhile syncs its files alone.
class SyncHelpers {
 public:
  static constexpr size_t kMax = 7;
  // Never destroyed: its threads wait on it until the process ends.
  static SyncHelpers& Get() {
    static SyncHelpers* h = new SyncHelpers;
    return *h;
  }
  // FlushData of fds[i] into errs[i] for every i, the caller taking its share; false (nothing
  // done) while another caller has the helpers.
  bool Run(const std::vector<int>& fds, std::vector<int>& errs) {
    std::unique_lock run(runMutex_, std::try_to_lock);
    if (!run) return false;
    std::unique_lock lock(m_);
    while (threads_ < std::min(fds.size() - 1, kMax)) {
      try {
        std::thread([this] { Loop(); }).detach();
      } catch (const std::system_error&) {
        break;  // fewer helpers: the caller does the rest
      }
      ++threads_;
    }
    fds_ = &fds;
    errs_ = &errs;
    next_ = 0;
    done_ = 0;
    ++gen_;
    lock.unlock();
    wake_.notify_all();
    Drain();
    lock.lock();
    finished_.wait(lock, [&] { return done_ == fds.size() && inside_ == 0; });
    fds_ = nullptr;
    errs_ = nullptr;
    return true;
  }

 private:
  void Drain() {
    for (size_t i; (i = next_++) < fds_->size();) {
      (*errs_)[i] = FlushData((*fds_)[i]);
      ++done_;
    }
  }
  void Loop() {
    std::unique_lock lock(m_);
    uint64_t seen = gen_;
    for (;;) {
      wake_.wait(lock, [&] { return gen_ != seen; });
      seen = gen_;
      if (!fds_) continue;
      ++inside_;
      lock.unlock();
      Drain();
      lock.lock();
      --inside_;
      finished_.notify_all();
    }
  }

  std::mutex runMutex_, m_;
  std::condition_variable wake_, finished_;
  size_t threads_ = 0;
  uint64_t gen_ = 0;
  int inside_ = 0;  // helpers draining the current files
  const std::vector<int>* fds_ = nullptr;
  std::vector<int>* errs_ = nullptr;
  std::atomic<size_t> next_{0}, done_{0};
};

// The thread of ReleaseLater, started on first need and kept.
class Releaser {
 public:
  static constexpr int kGatherMs = 50;
  // Never destroyed, as above; nullptr when no thread could be started.
  static Releaser* Get() {
    static Releaser* r = Start();
    return r;
  }
  // At most this many files wait to be freed; beyond it the saving thread frees its own (saves
  // faster than the disk frees would otherwise run out of descriptors).
  static constexpr size_t kMaxPending = 256;
  void Add(const std::vector<int>& fds) {
    bool first, full;
    {
      std::lock_guard lock(m_);
      first = pending_.empty();
      full = pending_.size() + fds.size() > kMaxPending;
      if (!full) pending_.insert(pending_.end(), fds.begin(), fds.end());
    }
    if (full) {
      for (int fd : fds) ::close(fd);
      return;
    }
    if (first) wake_.notify_one();
  }

 private:
  static Releaser* Start() {
    auto* r = new Releaser;
    try {
      std::thread([r] { r->Loop(); }).detach();
    } catch (const std::system_error&) {
      delete r;
      return nullptr;
    }
    return r;
  }
  void Loop() {
    std::unique_lock lock(m_);
    for (;;) {
      wake_.wait(lock, [&] { return !pending_.empty(); });
      // Saves in quick succession are freed together: one wake-up, not one per save.
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(kGatherMs));
      lock.lock();
      std::vector<int> fds;
      fds.swap(pending_);
      lock.unlock();
      for (int fd : fds) ::close(fd);
      lock.lock();
    }
  }

  std::mutex m_;
  std::condition_variable wake_;
  std::vector<int> pending_;
};

}  // namespace

std::vector<int> SyncFiles(const std::vector<int>& fds) {
  std::vector<int> errs(fds.size(), 0);
  auto one = [&](size_t i) { errs[i] = FlushData(fds[i]); };
  if (fds.size() <= 1) {
    for (size_t i = 0; i < fds.size(); ++i) one(i);
    return errs;
  }
  // While flushes wait for no disk (a RAM disk, data already written) they go one after the
  // other: handing them to the helpers would cost more than they take. The first that waits,
  // or a save after one that waited, has the rest waited for side by side.
  using Clock = std::chrono::steady_clock;
  static std::atomic<bool> quick{false};
  // Write-back of all of them first: the disk gets them all at once, whether the waits then
  // go one after the other or side by side.
  for (int fd : fds) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  size_t i = 0;
  if (quick) {
    while (i < fds.size()) {
      const auto t0 = Clock::now();
      one(i++);
      if (Clock::now() - t0 >= std::chrono::microseconds(kQuickFlushUs)) {
        quick = false;
        break;
      }
    }
    if (quick || i == fds.size()) return errs;
  }
  const std::vector<int> rest(fds.begin() + static_cast<std::ptrdiff_t>(i), fds.end());
  std::vector<int> restErrs(rest.size(), 0);
  const auto t0 = Clock::now();
  if (rest.size() == 1 || !SyncHelpers::Get().Run(rest, restErrs)) {
    for (size_t k = 0; k < rest.size(); ++k)
      restErrs[k] = FlushData(rest[k]);
  }
  quick = Clock::now() - t0 < std::chrono::microseconds(kQuickFlushUs);
  std::copy(restErrs.begin(), restErrs.end(), errs.begin() + static_cast<std::ptrdiff_t>(i));
  return errs;
}

int HoldFile(const fs::path& path) { return ::open(path.c_str(), O_PATH | O_CLOEXEC); }

void ReleaseLater(std::vector<int> fds) {
  fds.erase(std::remove(fds.begin(), fds.end(), -1), fds.end());
  if (fds.empty()) return;
  if (Releaser* r = Releaser::Get()) {
    r->Add(fds);
  } else {
    for (int fd : fds) ::close(fd);
  }
}

std::string LinkUnderNewName(const char* from, int flags, const fs::path& dir,
                             const std::string& prefix) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  for (int i = 0; i < 100; ++i) {
    std::string name = prefix + std::to_string(random() % 10000000000ull);
    if (::linkat(AT_FDCWD, from, AT_FDCWD, (dir / name).c_str(), flags) == 0) return name;
    if (errno != EEXIST) break;
  }
  return {};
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
    const std::string n = LinkUnderNewName(proc.c_str(), AT_SYMLINK_FOLLOW, dir_,
                                           "." + target_.filename().string() + ".");
    if (!n.empty()) named_ = dir_ / n;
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
