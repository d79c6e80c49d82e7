#pragma once
// What zel does for a command line option before it opens any window: --help, --version,
// --autostart on|off and --next-wake. They run without a display.

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"

namespace zel {

// The exit code when `args` (without the program name) hold one of those options; nullopt
// when zel is to start as usual.
std::optional<int> RunCommandLineOption(const std::vector<std::string>& args, const Clock& clock,
                                        std::ostream& out, std::ostream& err);

// $XDG_CONFIG_HOME/autostart/zellomat.desktop (~/.config/autostart/...).
std::filesystem::path AutostartFile();

// The XDG autostart entry that starts `program`, with `--home home` when one is given.
std::string AutostartEntry(const std::string& program,
                           const std::optional<std::filesystem::path>& home);

// One argument of a desktop entry's Exec key, quoted when it needs to be.
std::string DesktopExecArg(const std::string& arg);

}  // namespace zel
