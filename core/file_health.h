#pragma once
// What the readers found of the data folder's files. A file that did not read exactly is kept as
// it was, once, beside it ("<name>.orig-<yyyymmdd-hhmmss>") before the program writes over it;
// a file that is there but cannot be read is never replaced while the program runs. Both wait as
// notices for the program to tell the user.

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/atomic_file.h"
#include "core/file_io.h"

namespace zel {

namespace fs = std::filesystem;

struct FileNotice {
  enum Kind { Repaired, SetAside, Unreadable };
  std::string name;  // the data file
  Kind kind = Repaired;
  std::string what;  // the repairs, or the reason it cannot be read
  std::string kept;  // the name its original bytes are kept under (empty when none)
};

// The kept copy's name: "<name>.orig-<yyyymmdd-hhmmss>".
inline constexpr char kKeptInfix[] = ".orig-";

// Keeps `bytes`, the content `name` had, beside it under a new name; the kept file's name, or
// empty when it could not be written. An earlier copy of the same bytes is used instead (and
// *fresh set to false).
std::string KeepOriginal(const fs::path& dir, std::string_view name, std::string_view bytes,
                         bool* fresh = nullptr);
// The same by moving the file itself aside (one too large to copy); empty on failure.
std::string MoveOriginalAside(const fs::path& dir, std::string_view name);

// The process's record of its data files (as its open files are the process's own).
class FileHealth {
 public:
  static FileHealth& Instance();

  // `name` is there but cannot be read (`err`); the savers leave it alone from now on.
  void NoteUnreadable(const fs::path& dir, std::string_view name, int err);
  bool IsUnreadable(const fs::path& dir, std::string_view name) const;
  // A reader repaired `name` (`repairs`, Japanese phrases): its original `bytes` are kept (told
  // once: a copy kept by an earlier run is not told again).
  void NoteRepaired(const fs::path& dir, std::string_view name, std::string_view bytes,
                    const std::vector<std::string>& repairs);
  // A file was set aside whole (kept under `kept`) and reads as missing.
  void NoteSetAside(std::string_view name, std::string what, std::string kept);
  // The notices so far, each once.
  std::vector<FileNotice> TakeNotices();
  // Forgets everything (a test's next folder).
  void Reset();

 private:
  mutable std::mutex mu_;
  std::vector<std::string> unreadable_;  // "<dir>/<lower-case name>"
  std::vector<FileNotice> notices_;
};

// Reads a data file as ReadDataFile does and notes what it found: one that cannot be read is
// left alone from now on; one too large to read is moved aside whole and reads as missing.
FileBytes ReadDataFileNoted(const fs::path& dir, std::string_view name);

// The failure of a save refused because `file` could not be read.
FileResult UnreadableLeftAlone(const fs::path& file);

// The reason in the user's words ("読み込みの権限がありません", ...).
std::string ReadErrorInWords(int err);
// One history line's text for a notice.
std::string FileNoticeText(const FileNotice& n);

}  // namespace zel
