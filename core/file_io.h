#pragma once
// Files of the data folder: names found without regard to case, saves that never truncate.

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/atomic_file.h"

namespace zel {

namespace fs = std::filesystem;

// The path of `name` in `dir`: an existing entry whose name matches without regard to case
// (of several spellings the first in byte order, whatever spelling is asked for, so that every
// reader and writer takes the same one), else dir/name as written.
fs::path FindNoCase(const fs::path& dir, std::string_view name);

// While one lives, FindNoCase on its thread answers for `dir` from one reading of the folder
// instead of a reading per name: for a batch of reads of many files (the reservation files, the
// macros). The folder is read again after zel itself set a file aside or kept an original.
class FolderListing {
 public:
  explicit FolderListing(fs::path dir);
  ~FolderListing();
  FolderListing(const FolderListing&) = delete;
  FolderListing& operator=(const FolderListing&) = delete;
  // The path FindNoCase gives, when this listing is for `dir`.
  std::optional<fs::path> Find(const fs::path& dir, std::string_view name);
  // The active listings of this thread read the folder again at their next use.
  static void Forget();

 private:
  fs::path dir_;
  bool read_ = false;
  std::vector<std::pair<std::string, fs::path>> byFolded_;  // sorted by the folded name
  FolderListing* outer_;
};

// Names in `dir` that several entries spell differently (PGM1.DAT beside pgm1.dat), among the
// data files (ending in .DAT in any case): the one zel reads and writes, and the others, which
// zel leaves alone.
struct SpellingClash {
  std::string used;
  std::vector<std::string> others;
};
std::vector<SpellingClash> SpellingClashes(const fs::path& dir);

// The largest data file read: a larger one is refused (nothing this program writes comes near).
inline constexpr size_t kMaxDataFileBytes = 16 * 1024 * 1024;

// What a file of the data folder was, as a reader found it.
enum class ReadState {
  Absent,      // no such file
  Read,        // read whole
  Unreadable,  // there, but not readable (permissions, I/O error, not a file, too large)
};
struct FileBytes {
  ReadState state = ReadState::Absent;
  std::string bytes;
  int err = 0;  // errno when unreadable (EFBIG when larger than kMaxDataFileBytes)
};
// Whole content of a file found without regard to case, at most kMaxDataFileBytes.
FileBytes ReadDataFile(const fs::path& dir, std::string_view name);
// The same; nullopt when it is missing or cannot be read.
std::optional<std::string> ReadFileBytes(const fs::path& dir, std::string_view name);

// The regular file at `path` holds exactly `bytes` (read only while it agrees; one of another
// size not at all). With `flush`, it is also flushed to the disk, and false when that fails.
// `seen` receives what the file was found to be, when it could be opened.
bool FileHolds(const fs::path& path, std::string_view bytes, bool flush = false,
               struct stat* seen = nullptr);

// Replaces the file `name` in `dir` (found without regard to case; other spellings stay) with
// `bytes` through ReplaceFile. On any failure the previous file
// is untouched, no temporary file is left, and the result names the file and the reason.
FileResult WriteFileAtomic(const fs::path& dir, std::string_view name, std::string_view bytes,
                           const WriteSteps& steps = WriteSteps::Real());

// Deletes every file in `dir` whose name matches without regard to case, durably (the folder is
// flushed). A missing file is no error; returns false only when an existing file could not be
// removed or the removal not flushed.
bool DeleteNoCase(const fs::path& dir, std::string_view name);

}  // namespace zel
