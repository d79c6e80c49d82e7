#pragma once
// The data folder: --home DIR, else $ZEL_HOME, else $XDG_DATA_HOME/zellomat
// (~/.local/share/zellomat); created when missing.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zel {

// Picks the folder from the arguments and environment without touching the disk.
std::filesystem::path ChooseAppDir(const std::vector<std::string>& args);
// ChooseAppDir, then creates it. nullopt (with `error` set) when it cannot be created.
std::optional<std::filesystem::path> PrepareAppDir(const std::vector<std::string>& args,
                                                   std::string* error = nullptr);

}  // namespace zel
