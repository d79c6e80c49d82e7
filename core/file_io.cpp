#include "core/file_io.h"

#include "core/file_set.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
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

}  // namespace

fs::path FindNoCase(const fs::path& dir, std::string_view name) {
  fs::path exact = dir / std::string(name);
  std::error_code ec;
  if (fs::exists(exact, ec)) return exact;
  auto m = MatchesNoCase(dir, name);
  return m.empty() ? exact : m.front();
}

namespace {

// The whole content of the regular file open as `fd`, read at once; nullopt on any failure.
// `maxSize`: a larger file is not read (nullopt).
std::optional<std::string> ReadOpenFile(int fd, size_t maxSize = std::string::npos) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<size_t>(st.st_size) > maxSize) return std::nullopt;
  std::string out(static_cast<size_t>(st.st_size), '\0');
  size_t have = 0;
  for (;;) {
    if (have == out.size()) out.resize(out.size() + 4096);  // grown since the fstat
    const ssize_t n = ::read(fd, out.data() + have, out.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  out.resize(have);
  return out;
}

std::optional<std::string> ReadPath(const fs::path& p, size_t maxSize = std::string::npos) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out = ReadOpenFile(fd, maxSize);
  ::close(fd);
  return out;
}

}  // namespace

std::optional<std::string> ReadFileBytes(const fs::path& dir, std::string_view name) {
  return ReadPath(FindNoCase(dir, name));
}

bool FileHolds(const fs::path& file, std::string_view bytes) {
  const std::optional<std::string> now = ReadPath(file, bytes.size());
  return now && *now == bytes;
}

FileResult WriteFileAtomic(const fs::path& dir, std::string_view name, std::string_view bytes,
                           const WriteSteps& steps) {
  // A set of files left half renamed is finished first, or its older contents could land later.
  if (!FinishPendingFileSet(dir))
    return FileResult::Failed(dir / std::string(name), FileStep::Pending, "an earlier save of several files could not be finished");
  const std::vector<fs::path> spellings = MatchesNoCase(dir, name);
  // A file that already holds these bytes, under one name, is left alone: rewriting it costs two
  // waits for the disk and changes nothing.
  if (spellings.size() == 1 && FileHolds(spellings.front(), bytes)) return {};
  const fs::path target = FindNoCase(dir, name);
  FileResult r = ReplaceFile(target, bytes, steps);
  if (!r) return r;
  // Other spellings of the same name would shadow or duplicate the file just written.
  bool removed = false;
  for (const auto& p : MatchesNoCase(dir, name))
    if (p.filename() != target.filename()) removed = ::unlink(p.c_str()) == 0 || removed;
  if (removed) SyncFolder(dir);
  return r;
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
