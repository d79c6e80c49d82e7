/*
 * Turns a folder name into an absolute path ending in "/", and falls back to a given folder, or
 * the executable's own, when the name is empty or names no existing folder.
 */
#include "recording/short_name.h"

#include <filesystem>
#include <system_error>

namespace zel {
namespace fs = std::filesystem;

namespace {

std::string WithSlash(std::string s) {
  if (s.empty() || s.back() != '/') s += '/';
  return s;
}

}  // namespace

std::string GetShortName(const std::string& folder, const std::string& ownFolder) {
  std::error_code ec;
  if (!folder.empty() && fs::is_directory(folder, ec)) {
    fs::path abs = fs::absolute(folder, ec);
    // Normalising is purely textual: "/a/b/../c" becomes "/a/c", and symbolic links are not
    // followed.
    if (!ec) return WithSlash(abs.lexically_normal().string());
  }
  return WithSlash(ownFolder);
}

std::string GetShortName(const std::string& folder) { return GetShortName(folder, ProgramFolder()); }

std::string ProgramFolder() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::current_path(ec).string();
  return exe.parent_path().string();
}

}  // namespace zel
