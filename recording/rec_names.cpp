#include "recording/rec_names.h"

#include <cstdio>

#include "core/text.h"

namespace zel {

std::string SafeFileName(std::string_view text) {
  std::string out;
  for (char32_t c : ToU32(text)) {
    switch (c) {
      case U'/': out += "／"; break;
      case U':': out += "："; break;
      case U'*': out += "＊"; break;
      case U'?': out += "？"; break;
      case U'<': out += "＜"; break;
      case U'>': out += "＞"; break;
      case U'|': out += "｜"; break;
      case U'"': out += "＂"; break;
      case U'\\': out += "￥"; break;
      // Control characters never reach a file system or a command line: a TAB is a blank
      // (trimmed like one), the others (NUL, CR, LF, ...) are dropped.
      case U'\t': out += ' '; break;
      default:
        if (c < 0x20 || c == 0x7f) break;
        out += FromU32(std::u32string(1, c));
    }
  }
  return TrimBlanks(out);
}

// Replacement comes before the cut because a full-width form takes three bytes instead of one, so
// the 128 bytes apply to the final text. "News/1" at 20240305143007 gives
// "News／1_2024_0305_143007.WAV".
std::string MacroRecFileName(std::string_view comment, DTNum now) {
  std::string name = OneLineCut(SafeFileName(comment), 128);
  if (!name.empty()) name += "_";
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%014lld", static_cast<long long>(now));
  std::string s = stamp;
  return name + s.substr(0, 4) + "_" + s.substr(4, 4) + "_" + s.substr(8, 6) + ".WAV";
}

}  // namespace zel
