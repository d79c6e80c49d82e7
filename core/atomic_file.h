#pragma once
// The one way a file is replaced: written to a temporary beside it, flushed to disk, renamed
// over it, and the folder flushed, so that a crash or a full disk never leaves a truncated file.
// Plain POSIX, no Qt: zel, sondrix and the helper programs all link it.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

namespace fs = std::filesystem;

// The step of a save that failed, so that each caller can word it in its own language.
enum class FileStep { None, Read, Create, Write, Flush, Name, Rename, Permissions, Pending };

// Success, or which file failed, at which step and why (the system's error text).
struct FileResult {
  bool ok = true;
  std::string file;
  std::string reason;  // English, for logs and the helper programs' standard error
  FileStep step = FileStep::None;
  int err = 0;  // errno of the failed call, 0 when none
  explicit operator bool() const { return ok; }
  // "file: reason", for logs.
  std::string Text() const;
  // A failure about `file` at `step`; the reason is strerror(errno) after `what` (when given).
  static FileResult Errno(const fs::path& file, FileStep step, const std::string& what = {});
  static FileResult Failed(const fs::path& file, FileStep step, std::string reason);
};

// The steps of a replacement, replaceable so that tests can make one of them fail (they set
// errno like the system calls they stand for).
struct WriteSteps {
  std::function<bool(int fd, const char* data, size_t size)> write;
  std::function<bool(int fd)> fsync;
  std::function<bool(const fs::path& from, const fs::path& to)> rename;
  // Unnamed temporaries (O_TMPFILE) where the file system has them; false takes the named way.
  bool unnamed = true;
  static const WriteSteps& Real();
};

// Writes all of `size` bytes, through EINTR and short writes; false with errno on failure.
bool WriteAll(int fd, const void* data, size_t size);
// The mode a file replacing `like` gets: the mode of `like` when it exists, else 0666 less the
// process umask.
mode_t ReplacementMode(const fs::path& like);
// Flushes the folder's entries (a rename or unlink in it) to disk. False with errno when the
// folder cannot be opened or its flush failed; a file system that cannot flush folders counts as
// done.
bool SyncFolder(const fs::path& dir);
// fdatasync of every file in `fds` at once (the disk's waits overlap, once a flush is seen to
// wait for one); the errno of each, 0 when its data (and size) is on disk.
std::vector<int> SyncFiles(const std::vector<int>& fds);
// A reference to the file `path` names now (-1 when there is none), so that a rename over it or
// its removal does not free its blocks on the spot: ReleaseLater does that.
int HoldFile(const fs::path& path);
// Closes `fds` on a thread of its own: dropping the last reference to a replaced file frees its
// blocks, which takes milliseconds per file on some disks (online discard), and no save needs
// to wait for it.
void ReleaseLater(std::vector<int> fds);
// Gives the file `from` (linkat with `flags`) a new name "<dir>/<prefix><random number>"; that
// name, or empty with errno when none could be made.
std::string LinkUnderNewName(const char* from, int flags, const fs::path& dir,
                             const std::string& prefix);
// A new hidden temporary "<dir>/<prefix><stem>.XXXXXX" with ReplacementMode(like); its file
// name goes to *name. -1 with errno on failure.
int CreateTemporary(const fs::path& dir, const std::string& prefix, const std::string& stem,
                    const fs::path& like, std::string* name);

// A file written in pieces that takes `target`'s place only on Commit(). It has no name until
// then where the file system allows (O_TMPFILE), so even a killed program leaves nothing
// behind; otherwise a hidden name that Abort() and the destructor remove. The file gets `mode`,
// or ReplacementMode(target) when mode is 0.
class AtomicFile {
 public:
  explicit AtomicFile(fs::path target, const WriteSteps& steps = WriteSteps::Real(),
                      mode_t mode = 0);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  FileResult Open();
  int fd() const { return fd_; }
  FileResult Write(std::string_view bytes);
  // Flushes, renames over the target and flushes the folder. On failure the target is untouched
  // and the temporary gone.
  FileResult Commit();
  void Abort();

 private:
  fs::path target_, dir_, named_;
  WriteSteps steps_;
  mode_t mode_;
  int fd_ = -1;
};

// The whole of `bytes` as the new content of `target` (see AtomicFile).
FileResult ReplaceFile(const fs::path& target, std::string_view bytes,
                       const WriteSteps& steps = WriteSteps::Real(), mode_t mode = 0);

// Puts a finished file that another program wrote beside `target` in its place: flushes it,
// gives it `mode` unless mode is 0, renames it over `target` and flushes the folder. The
// temporary is left where it is on failure.
FileResult PublishFile(const fs::path& temp, const fs::path& target, mode_t mode = 0);

}  // namespace zel
