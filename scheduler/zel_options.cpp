/*
 * Answers the command line options that finish without a window and builds the desktop entry that
 * starts zel with the session. RunCommandLineOption tests the options in a fixed order, and the
 * first one found decides the exit code: 0 for done, 1 for a failure or nothing due, 2 for a wrong
 * --autostart value. For "--autostart on" the program path and a chosen data folder pass through
 * DesktopExecArg into AutostartEntry, whose text replaces the file named by AutostartFile.
 */
#include "scheduler/zel_options.h"

#include <cctype>
#include <cstdlib>
#include <ostream>
#include <system_error>

#include "core/app_dir.h"
#include "core/atomic_file.h"
#include "recording/short_name.h"
#include "scheduler/wake.h"

#ifndef ZEL_VERSION
#define ZEL_VERSION "unknown"
#endif

namespace zel {

namespace fs = std::filesystem;

namespace {

constexpr char kUsage[] =
    "Usage: zel [--home DIR]\n"
    "       zel --autostart on|off\n"
    "       zel --next-wake\n"
    "       zel --help | --version\n"
    "\n"
    "Zellomat: a timer for audio and video equipment. Without an option zel opens its main\n"
    "window and runs the reservations of its data folder.\n"
    "\n"
    "  --home DIR        the data folder (default: $ZEL_HOME, else $XDG_DATA_HOME/zellomat)\n"
    "  --autostart on    start zel with the desktop session (an XDG autostart entry)\n"
    "  --autostart off   remove that entry\n"
    "  --next-wake       print when the machine should wake for the next reservation, as\n"
    "                    \"SECONDS-SINCE-1970 YYYY-MM-DD HH:MM:SS\" (local time); nothing and\n"
    "                    exit status 1 when none is due\n"
    "  --help            this text\n"
    "  --version         the version\n"
    "\n"
    "See zel(1).\n";

bool Has(const std::vector<std::string>& args, const std::string& opt) {
  for (const std::string& a : args)
    if (a == opt) return true;
  return false;
}

// The value after `opt` ("--opt VALUE" or "--opt=VALUE"); nullopt when the option is absent,
// an empty text when its value is missing.
std::optional<std::string> Value(const std::vector<std::string>& args, const std::string& opt) {
  // The first occurrence wins, and the word after it is taken whatever it looks like.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == opt) return i + 1 < args.size() ? args[i + 1] : std::string();
    // Searching backwards from position 0 can match only there, so this tests for a prefix:
    // "--home=/x" gives "/x".
    if (args[i].rfind(opt + "=", 0) == 0) return args[i].substr(opt.size() + 1);
  }
  return std::nullopt;
}

// True when the option or a non-empty ZEL_HOME picks the data folder. Only then does the autostart
// entry name it, as a session start need not have the shell's ZEL_HOME.
bool HomeGiven(const std::vector<std::string>& args) {
  if (Value(args, "--home")) return true;
  const char* env = std::getenv("ZEL_HOME");
  return env && *env;
}

}  // namespace

fs::path AutostartFile() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  fs::path base;
  // The XDG rules have a relative path ignored, so such a value falls back to .config under HOME,
  // as an unset one does.
  if (config && *config && fs::path(config).is_absolute()) {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    base = fs::path(home ? home : "") / ".config";
  }
  return base / "autostart" / "zellomat.desktop";
}

std::string DesktopExecArg(const std::string& arg) {
  // An empty argument is not plain: it must come out as a pair of quotes or it would vanish from
  // the command.
  bool plain = !arg.empty();
  for (char c : arg)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' || c == '-' ||
          c == '_' || c == '+' || c == ',' || c == ':' || c == '=' || c == '@' ||
          static_cast<unsigned char>(c) >= 0x80))
      plain = false;
  std::string out;
  if (plain) return arg;
  // Quoted: ", `, $ and \ take a backslash; the value's own escape doubles every backslash,
  // and % is written %%.
  out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$') {
      // This literal is two backslashes, so $ becomes \\$ in the file: reading the value leaves
      // \$, and undoing the quotes leaves $.
      out += "\\\\";
      out += c;
    } else if (c == '\\') {
      // One backslash becomes four, halved once by each of the two readings.
      out += "\\\\\\\\";
    } else if (c == '%') {
      // A single % would start a field code such as %f.
      out += "%%";
    } else if (c == '\n' || c == '\r' || c == '\t') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string AutostartEntry(const std::string& program, const std::optional<fs::path>& home) {
  std::string exec = DesktopExecArg(program);
  // A home of "/data/my zel" is quoted because of its space, while the option's name stays outside
  // the quotes.
  if (home) exec += " --home " + DesktopExecArg(home->string());
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Zellomat\n"
         "GenericName=Timer for audio and video equipment\n"
         "GenericName[ja]=AV機器タイマー\n"
         "Comment=Runs the reserved recordings of the session\n"
         "Comment[ja]=予約した録画・録音をセッションの開始とともに動かします\n"
         "Exec=" + exec + "\n"
         "Icon=zellomat\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::optional<int> RunCommandLineOption(const std::vector<std::string>& args, const Clock& clock,
                                        std::ostream& out, std::ostream& err) {
  // Help comes first, so "--autostart on --help" prints the text and changes nothing.
  if (Has(args, "--help") || Has(args, "-h")) {
    out << kUsage;
    return 0;
  }
  if (Has(args, "--version")) {
    out << "zel (Zellomat) " << ZEL_VERSION << "\n";
    return 0;
  }
  if (const auto mode = Value(args, "--autostart")) {
    const fs::path file = AutostartFile();
    std::error_code ec;
    if (*mode == "on") {
      const std::optional<fs::path> home =
          HomeGiven(args) ? std::optional<fs::path>(ChooseAppDir(args)) : std::nullopt;
      // The error code is not looked at here: without the folder the write below fails and reports
      // it.
      fs::create_directories(file.parent_path(), ec);
      const FileResult saved = ReplaceFile(file, AutostartEntry(ProgramFolder() + "/zel", home));
      if (!saved) {
        err << "zel: cannot write the autostart entry: " << saved.Text() << "\n";
        return 1;
      }
      out << "zel starts with the session: " << file.string() << "\n";
      return 0;
    }
    if (*mode == "off") {
      // A file that is already gone sets no error, so "off" twice succeeds both times.
      fs::remove(file, ec);
      if (ec) {
        err << "zel: cannot remove " << file.string() << ": " << ec.message() << "\n";
        return 1;
      }
      out << "zel no longer starts with the session\n";
      return 0;
    }
    // A missing value also ends here, since Value then returns an empty text.
    err << "zel: --autostart takes on or off\n" << kUsage;
    return 2;
  }
  if (Has(args, "--next-wake")) {
    const std::string line = NextWakeOfDataDir(ChooseAppDir(args), clock);
    if (line.empty()) return 1;
    out << line << "\n";
    return 0;
  }
  // Other arguments, --home among them, do not stop the normal start.
  return std::nullopt;
}

}  // namespace zel
