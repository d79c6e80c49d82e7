/*
 * Keeps the original bytes of damaged data files and remembers which files must not be written
 * over. ReadDataFileNoted reads a file and either sets an oversized one aside or records the
 * failure in the process-wide FileHealth, whose IsUnreadable makes WriteFileAtomic refuse a save.
 * NoteRepaired stores the bytes through KeepOriginal and, when that fails, puts the file under the
 * same refusal. Notices queue up under the same mutex as the unreadable keys until TakeNotices
 * hands them over, and FileNoticeText words them.
 */
#include "core/file_health.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "core/atomic_file.h"
#include "core/file_io.h"

namespace zel {
namespace {

// Folds ASCII letters only, so the bytes of a multi-byte UTF-8 character pass through unchanged.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

std::string Key(const fs::path& dir, std::string_view name) {
  // The empty component adds a trailing separator, so "data", "data/" and "data/." with "A.DAT"
  // all give "data/a.dat". The folding is purely lexical: a folder reached through a symlink gets
  // a different key.
  return (dir / "").lexically_normal().string() + Lower(name);
}

// The kept copies of `name` in `dir` (any case of the name).
std::vector<fs::path> KeptCopies(const fs::path& dir, std::string_view name) {
  const std::string prefix = Lower(name) + kKeptInfix;
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (Lower(it->path().filename().string()).rfind(prefix, 0) == 0) out.push_back(it->path());
  return out;
}

// A new name "<name>.orig-<now>" (with "-2", "-3", ... when taken).
// The folder listings of this thread read the folder again once a name here has changed.
struct ListingForgetter {
  // Runs at scope exit, so failed returns also drop the listings, after whatever names were made
  // or removed.
  ~ListingForgetter() { FolderListing::Forget(); }
};

std::string NewKeptName(const fs::path& dir, std::string_view name) {
  const std::time_t t = std::time(nullptr);
  struct tm tm {};
  localtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  const std::string base = std::string(name) + kKeptInfix + stamp;
  std::string n = base;
  std::error_code ec;
  // exists() follows links and reports a dangling one as missing, hence the second test. Two
  // copies within the same second become "<base>" and "<base>-2".
  for (int i = 2; fs::exists(dir / n, ec) || fs::is_symlink(dir / n, ec); ++i)
    n = base + "-" + std::to_string(i);
  return n;
}

}  // namespace

std::string KeepOriginal(const fs::path& dir, std::string_view name, std::string_view bytes,
                         bool* fresh) {
  const ListingForgetter forget;
  if (fresh) *fresh = false;
  // Copies are matched by content, so reading the same damaged file at each start does not pile up
  // copies.
  for (const fs::path& p : KeptCopies(dir, name))
    if (FileHolds(p, bytes)) return p.filename().string();
  // Set before anything is written, so it is also true on failure: look at the returned name
  // first.
  if (fresh) *fresh = true;
  const std::string kept = NewKeptName(dir, name);
  const fs::path path = dir / kept;
  const mode_t mode = ReplacementMode(FindNoCase(dir, name));  // private stays private
  // Written whole under no name (or a hidden one that start-up removes), then given its name
  // by a link that never replaces anything: a crash never leaves a part of the original.
  std::string temp;
  // Where the file system cannot make an unnamed file, CreateTemporary makes a named one; `temp`
  // staying empty later tells the two cases apart.
  int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd < 0) fd = CreateTemporary(dir, ".", kept, FindNoCase(dir, name), &temp);
  if (fd < 0) return {};
  // Flushed before it is linked, so the kept name cannot appear ahead of its contents.
  bool ok = WriteAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
  if (ok && temp.empty()) {
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    // AT_SYMLINK_FOLLOW makes the link go to the open file itself and not to the /proc entry that
    // stands for it.
    ok = ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
  } else if (ok) {
    ok = ::link((dir / temp).c_str(), path.c_str()) == 0;
  }
  ::close(fd);
  if (!temp.empty()) ::unlink((dir / temp).c_str());
  // A name that may not survive a power cut does not count as kept, so it is taken back and the
  // caller sees a failure.
  if (!ok || !SyncFolder(dir)) {
    if (ok) ::unlink(path.c_str());
    return {};
  }
  return kept;
}

std::string MoveOriginalAside(const fs::path& dir, std::string_view name) {
  const fs::path from = FindNoCase(dir, name);
  const ListingForgetter forget;
  const std::string kept = NewKeptName(dir, from.filename().string());
  // renameat2 would refuse an existing target; the name is new, and a link keeps it so.
  if (::link(from.c_str(), (dir / kept).c_str()) != 0) {
    // Reached when the hard link fails, as on file systems that have none.
    if (::rename(from.c_str(), (dir / kept).c_str()) != 0) return {};
  } else if (::unlink(from.c_str()) != 0) {
    ::unlink((dir / kept).c_str());
    return {};
  }
  SyncFolder(dir);
  return kept;
}

FileHealth& FileHealth::Instance() {
  static FileHealth health;
  return health;
}

void FileHealth::NoteUnreadable(const fs::path& dir, std::string_view name, int err) {
  std::lock_guard lock(mu_);
  const std::string key = Key(dir, name);
  // Only the first failure of a file is told; later reads of it add neither a key nor a notice.
  if (std::find(unreadable_.begin(), unreadable_.end(), key) != unreadable_.end()) return;
  unreadable_.push_back(key);
  notices_.push_back({std::string(name), FileNotice::Unreadable, ReadErrorInWords(err), {}});
}

bool FileHealth::IsUnreadable(const fs::path& dir, std::string_view name) const {
  std::lock_guard lock(mu_);
  if (unreadable_.empty()) return false;
  return std::find(unreadable_.begin(), unreadable_.end(), Key(dir, name)) != unreadable_.end();
}

void FileHealth::NoteRepaired(const fs::path& dir, std::string_view name, std::string_view bytes,
                              const std::vector<std::string>& repairs) {
  if (repairs.empty()) return;
  std::string what;
  for (const std::string& r : repairs) what += (what.empty() ? "" : "、") + r;
  bool fresh = false;
  // Called before the lock is taken, so other threads do not wait on the disk for the mutex.
  std::string kept = KeepOriginal(dir, name, bytes, &fresh);
  std::lock_guard lock(mu_);
  if (kept.empty()) {
    // Without a copy of the original the file is not written over.
    const std::string key = Key(dir, name);
    if (std::find(unreadable_.begin(), unreadable_.end(), key) == unreadable_.end())
      unreadable_.push_back(key);
    // `kept` stays empty here, and the repairs become part of the reason: one unclosed quote gives
    // "閉じていない引用符、元のファイルを残せません".
    notices_.push_back(
        {std::string(name), FileNotice::Unreadable, what + "、元のファイルを残せません", {}});
    return;
  }
  if (fresh) notices_.push_back({std::string(name), FileNotice::Repaired, std::move(what), std::move(kept)});
}

void FileHealth::NoteSetAside(std::string_view name, std::string what, std::string kept) {
  std::lock_guard lock(mu_);
  notices_.push_back({std::string(name), FileNotice::SetAside, std::move(what), std::move(kept)});
}

std::vector<FileNotice> FileHealth::TakeNotices() {
  std::lock_guard lock(mu_);
  std::vector<FileNotice> out;
  // Only the notices are emptied; the unreadable keys stay, so saves are still refused after the
  // user has been told.
  out.swap(notices_);
  return out;
}

void FileHealth::Reset() {
  std::lock_guard lock(mu_);
  unreadable_.clear();
  notices_.clear();
}

FileBytes ReadDataFileNoted(const fs::path& dir, std::string_view name) {
  FileBytes f = ReadDataFile(dir, name);
  if (f.state != ReadState::Unreadable) return f;
  FileHealth& health = FileHealth::Instance();
  if (f.err == EFBIG) {
    if (std::string kept = MoveOriginalAside(dir, name); !kept.empty()) {
      health.NoteSetAside(name, ReadErrorInWords(EFBIG), std::move(kept));
      // No unreadable key is recorded on this path, so a later save may create the file anew.
      // `err` still holds EFBIG. If the move fails, the file is noted as unreadable like the
      // others.
      f.state = ReadState::Absent;
      return f;
    }
  }
  health.NoteUnreadable(dir, name, f.err);
  return f;
}

FileResult UnreadableLeftAlone(const fs::path& file) {
  return FileResult::Failed(file, FileStep::Read, "it could not be read and is left alone");
}

std::string ReadErrorInWords(int err) {
  switch (err) {
    case EACCES:
    case EPERM: return "読み込みの権限がありません";
    case EIO: return "ディスクの読み書きに失敗しました";
    case EISDIR: return "フォルダになっています";
    case EINVAL: return "通常のファイルではありません";
    case EFBIG: return "ファイルが大きすぎます";
    case ELOOP: return "リンクをたどれません";
    default: return std::strerror(err);
  }
}

std::string FileNoticeText(const FileNotice& n) {
  switch (n.kind) {
    case FileNotice::Unreadable:
      return n.name + "を読み込めません（" + n.what + "） このファイルは書き換えません";
    case FileNotice::SetAside:
      return n.name + "を読み込めません（" + n.what + "） 元のファイル：" + n.kept;
    case FileNotice::Repaired: break;
  }
  return n.name + "を修復して読み込みました（" + n.what + "） 元のファイル：" + n.kept;
}

}  // namespace zel
