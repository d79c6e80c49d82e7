#include "core/file_io.h"

#include "core/file_health.h"
#include "core/file_set.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

namespace zel {
namespace {

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

std::vector<fs::path> MatchesNoCase(const fs::path& dir, std::string_view name) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string n = it->path().filename().string();
    if (EqualNoCase(n, name)) out.push_back(it->path());
  }
  return out;
}

std::string Folded(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

thread_local FolderListing* tActiveListing = nullptr;

}  // namespace

FolderListing::FolderListing(fs::path dir) : dir_(std::move(dir)), outer_(tActiveListing) {
  tActiveListing = this;
}

FolderListing::~FolderListing() { tActiveListing = outer_; }

void FolderListing::Forget() {
  for (FolderListing* l = tActiveListing; l; l = l->outer_) l->read_ = false;
}

std::optional<fs::path> FolderListing::Find(const fs::path& dir, std::string_view name) {
  if (dir != dir_) return outer_ ? outer_->Find(dir, name) : std::nullopt;
  if (!read_) {
    byFolded_.clear();
    std::error_code ec;
    fs::directory_iterator it(dir_, ec);
    if (ec) return std::nullopt;  // each name is looked for on its own, as without a listing
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec))
      byFolded_.emplace_back(Folded(it->path().filename().string()), it->path());
    if (ec) return std::nullopt;
    // Of several spellings the first in byte order, as FindNoCase takes it.
    std::sort(byFolded_.begin(), byFolded_.end());
    read_ = true;
  }
  const std::string key = Folded(name);
  const auto at = std::lower_bound(byFolded_.begin(), byFolded_.end(), key,
                                   [](const auto& e, const std::string& k) { return e.first < k; });
  if (at != byFolded_.end() && at->first == key) return at->second;
  return dir / std::string(name);
}

fs::path FindNoCase(const fs::path& dir, std::string_view name) {
  if (tActiveListing)
    if (std::optional<fs::path> p = tActiveListing->Find(dir, name)) return *std::move(p);
  const auto m = MatchesNoCase(dir, name);
  return m.empty() ? dir / std::string(name) : *std::min_element(m.begin(), m.end());
}

FileBytes ReadDataFile(const fs::path& dir, std::string_view name) {
  FileBytes out;
  fs::path p = FindNoCase(dir, name);
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // a FIFO never blocks
  if (fd < 0) {
    out.err = errno;
    out.state = errno == ENOENT ? ReadState::Absent : ReadState::Unreadable;
    return out;
  }
  out.state = ReadState::Unreadable;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    out.err = errno;
  } else if (!S_ISREG(st.st_mode)) {
    out.err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  } else if (static_cast<uint64_t>(st.st_size) > kMaxDataFileBytes) {
    out.err = EFBIG;
  } else {
    // To the end, however the file grew or shrank meanwhile (what lies past the size it had is
    // read in pieces, up to the bound).
    std::string& b = out.bytes;
    b.resize(static_cast<size_t>(st.st_size));
    char more[4096];
    for (size_t got = 0;;) {
      const bool within = got < b.size();
      const ssize_t n = within ? ::read(fd, b.data() + got, b.size() - got)
                               : ::read(fd, more, sizeof more);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n < 0) out.err = errno;
        else out.state = ReadState::Read;
        b.resize(got);
        break;
      }
      if (!within) {
        if (b.size() + static_cast<size_t>(n) > kMaxDataFileBytes) {
          out.err = EFBIG;
          break;
        }
        b.append(more, static_cast<size_t>(n));
      }
      got += static_cast<size_t>(n);
    }
  }
  ::close(fd);
  if (out.state != ReadState::Read) out.bytes.clear();
  return out;
}

std::optional<std::string> ReadFileBytes(const fs::path& dir, std::string_view name) {
  FileBytes f = ReadDataFile(dir, name);
  if (f.state != ReadState::Read) return std::nullopt;
  return std::move(f.bytes);
}

bool FileHolds(const fs::path& path, std::string_view bytes, bool flush, struct stat* seen) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  const bool stated = ::fstat(fd, &st) == 0;
  if (stated && seen) *seen = st;
  bool same = stated && S_ISREG(st.st_mode) &&
              static_cast<size_t>(st.st_size) == bytes.size();
  char buf[16384];
  // The last piece first: a file's last lines (a reservation file's selected system) change
  // most often.
  const auto agrees = [&](size_t at, size_t n) {
    for (size_t got = 0; got < n;) {
      const ssize_t r = ::pread(fd, buf, std::min(n - got, sizeof buf), static_cast<off_t>(at + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0 || std::memcmp(buf, bytes.data() + at + got, static_cast<size_t>(r)) != 0)
        return false;
      got += static_cast<size_t>(r);
    }
    return true;
  };
  const size_t tail = std::min(bytes.size(), size_t{4096});
  same = same && agrees(bytes.size() - tail, tail) && agrees(0, bytes.size() - tail);
  // Nothing past the size it had (a file that grew meanwhile is not the same).
  if (same) {
    ssize_t r;
    while ((r = ::pread(fd, buf, 1, static_cast<off_t>(bytes.size()))) < 0 && errno == EINTR) {
    }
    same = r == 0;
  }
  if (same && flush) same = ::fsync(fd) == 0;
  ::close(fd);
  return same;
}

FileResult WriteFileAtomic(const fs::path& dir, std::string_view name, std::string_view bytes,
                           const WriteSteps& steps) {
  // A set of files left half renamed is finished first, or its older contents could land later.
  if (FileResult pending = FinishPendingFileSet(dir); !pending) return pending;
  if (FileHealth::Instance().IsUnreadable(dir, name)) return UnreadableLeftAlone(FindNoCase(dir, name));
  // The spelling the readers take; the others are the user's, told at start-up.
  const fs::path target = FindNoCase(dir, name);
  // A file that already holds these bytes is not rewritten. It is still flushed with its folder
  // (nearly free when clean): an earlier save of the same bytes whose flush failed must not
  // count as saved.
  if (FileHolds(target, bytes, true) && SyncFolder(dir)) return {};
  return ReplaceFile(target, bytes, steps);
}

std::vector<SpellingClash> SpellingClashes(const fs::path& dir) {
  std::map<std::string, std::vector<std::string>> byLower;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string n = it->path().filename().string();
    std::string lower = n;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (lower.size() > 4 && lower[0] != '.' && lower.compare(lower.size() - 4, 4, ".dat") == 0)
      byLower[lower].push_back(std::move(n));
  }
  std::vector<SpellingClash> out;
  for (auto& [lower, names] : byLower) {
    if (names.size() < 2) continue;
    std::sort(names.begin(), names.end());
    out.push_back({names.front(), std::vector<std::string>(names.begin() + 1, names.end())});
  }
  return out;
}

bool DeleteNoCase(const fs::path& dir, std::string_view name) {
  bool ok = true, removed = false;
  for (const auto& p : MatchesNoCase(dir, name)) {
    if (::unlink(p.c_str()) == 0) removed = true;
    else if (errno != ENOENT) ok = false;
  }
  // A removal that a power cut can undo would bring back what was done with (an answered mail,
  // a recording already moved).
  if (removed && !SyncFolder(dir)) ok = false;
  return ok;
}

}  // namespace zel
