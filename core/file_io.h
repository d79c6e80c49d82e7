#pragma once
// Files of the data folder: names found without regard to case, saves that never truncate.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zel {

namespace fs = std::filesystem;

// The path of `name` in `dir`: an existing entry whose name matches without regard to case
// (an exact match wins), else dir/name as written.
fs::path FindNoCase(const fs::path& dir, std::string_view name);

// Whole content of a file found without regard to case; nullopt when it cannot be read.
std::optional<std::string> ReadFileBytes(const fs::path& dir, std::string_view name);

// The steps of an atomic save, replaceable so that tests can make one of them fail.
struct SaveSteps {
  std::function<bool(int fd, const char* data, size_t size)> write;
  std::function<bool(int fd)> fsync;
  std::function<bool(const fs::path& from, const fs::path& to)> rename;
  static const SaveSteps& Real();
};

// Writes `bytes` to a temporary file in `dir`, flushes it to disk and renames it over the file
// (found without regard to case; other case variants are removed after the rename). On any
// failure the previous file is untouched, the temporary file removed, and false returned.
bool WriteFileAtomic(const fs::path& dir, std::string_view name, std::string_view bytes,
                     const SaveSteps& steps = SaveSteps::Real());

// Deletes every file in `dir` whose name matches without regard to case. A missing file is no
// error; returns false only when an existing file could not be removed.
bool DeleteNoCase(const fs::path& dir, std::string_view name);

}  // namespace zel
