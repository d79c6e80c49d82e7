#include "core/file_io.h"

#include "core/file_set.h"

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

FileResult WriteFileAtomic(const fs::path& dir, std::string_view name, std::string_view bytes,
                           const WriteSteps& steps) {
  // A set of files left half renamed is finished first, or its older contents could land later.
  if (!FinishPendingFileSet(dir))
    return FileResult::Failed(dir / std::string(name), FileStep::Pending, "an earlier save of several files could not be finished");
  const std::vector<fs::path> spellings = MatchesNoCase(dir, name);
  // A file that already holds these bytes, under one name, is left alone: rewriting it costs two
  // waits for the disk and changes nothing.
  if (spellings.size() == 1) {
    std::error_code ec;
    if (fs::is_regular_file(spellings.front(), ec) &&
        ReadFileBytes(dir, spellings.front().filename().string()) == bytes)
      return {};
  }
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
