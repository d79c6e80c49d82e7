#include "core/file_io.h"

#include "core/file_set.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <random>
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

bool RealWrite(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool RealFsync(int fd) { return ::fsync(fd) == 0; }

bool RealRename(const fs::path& from, const fs::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

void SyncDir(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

const SaveSteps& SaveSteps::Real() {
  static const SaveSteps steps{RealWrite, RealFsync, RealRename};
  return steps;
}

fs::path FindNoCase(const fs::path& dir, std::string_view name) {
  fs::path exact = dir / std::string(name);
  std::error_code ec;
  if (fs::exists(exact, ec)) return exact;
  auto m = MatchesNoCase(dir, name);
  return m.empty() ? exact : m.front();
}

std::optional<std::string> ReadFileBytes(const fs::path& dir, std::string_view name) {
  fs::path p = FindNoCase(dir, name);
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(ss).str();
}

bool WriteFileAtomic(const fs::path& dir, std::string_view name, std::string_view bytes,
                     const SaveSteps& steps) {
  // A set of files left half renamed is finished first, or its older contents could land later.
  if (!FinishPendingFileSet(dir)) return false;
  fs::path target = FindNoCase(dir, name);
  std::string tmpl = (dir / ("." + std::string(name) + ".XXXXXX")).string();
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return false;
  fs::path tmp = tmpl;
  // Keep the permissions of the file being replaced; a new file gets the usual 0644 (less umask).
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    ::fchmod(fd, st.st_mode & 07777);
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
  }
  bool ok = steps.write(fd, bytes.data(), bytes.size()) && steps.fsync(fd);
  if (::close(fd) != 0) ok = false;
  if (ok) ok = steps.rename(tmp, target);
  if (!ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  // Other spellings of the same name would shadow or duplicate the file just written.
  for (const auto& p : MatchesNoCase(dir, name))
    if (p.filename() != target.filename()) ::unlink(p.c_str());
  SyncDir(dir);
  return true;
}

bool DeleteNoCase(const fs::path& dir, std::string_view name) {
  bool ok = true;
  for (const auto& p : MatchesNoCase(dir, name))
    if (::unlink(p.c_str()) != 0 && errno != ENOENT) ok = false;
  return ok;
}

}  // namespace zel
