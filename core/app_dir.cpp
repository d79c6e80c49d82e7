/*
 * Settles which folder holds the program's data: ChooseAppDir only works out the path, command
 * line before environment before home folder, and PrepareAppDir then creates it.
 */
#include "core/app_dir.h"

#include <cstdlib>
#include <system_error>

namespace zel {

std::filesystem::path ChooseAppDir(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    // The first match wins; a trailing "--home" without a value is passed over, so the environment
    // decides.
    if (args[i] == "--home" && i + 1 < args.size()) return std::filesystem::absolute(args[i + 1]);
    if (args[i].rfind("--home=", 0) == 0) return std::filesystem::absolute(args[i].substr(7));
  }
  if (const char* h = std::getenv("ZEL_HOME"); h && *h) return std::filesystem::absolute(h);
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x)
    return std::filesystem::path(x) / "zellomat";
  const char* home = std::getenv("HOME");
  // Without HOME the path is relative to the current directory.
  return std::filesystem::path(home && *home ? home : ".") / ".local" / "share" / "zellomat";
}

std::optional<std::filesystem::path> PrepareAppDir(const std::vector<std::string>& args,
                                                   std::string* error) {
  auto dir = ChooseAppDir(args);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // A folder that already exists leaves ec clear, so repeated starts succeed.
  if (ec || !std::filesystem::is_directory(dir)) {
    if (error) *error = dir.string() + ": " + (ec ? ec.message() : "not a folder");
    return std::nullopt;
  }
  return dir;
}

}  // namespace zel
