/*
 * Turns schedule records into fixed-column rows of text and tidies digit and key input. The list
 * functions loop over slots or systems and join the small formatters' output, so a change in one
 * formatter's width shifts the columns after it. Nothing here keeps state or changes the schedule.
 */
#include "core/list_lines.h"

#include <cstdio>

#include "core/text.h"
#include "core/time_calc.h"

namespace zel {
namespace {

std::string Printf(const char* fmt, int v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

}  // namespace

std::string DateText(DateNum d) {
  char buf[32];
  // 20240305 gives 24-03-05; the first modulo drops the century.
  std::snprintf(buf, sizeof buf, "%02d-%02d-%02d", (d / 10000) % 100, (d / 100) % 100, d % 100);
  return buf;
}

std::string TimeText(int hhmmss) {
  int h = hhmmss / 10000, m = (hhmmss / 100) % 100, s = hhmmss % 100;
  char buf[48];
  if (s == 0)
    std::snprintf(buf, sizeof buf, "%2d:%02d   ", h, m);
  else
    std::snprintf(buf, sizeof buf, "%2d:%02d:%02d", h, m, s);
  return buf;
}

std::string WeekMarks(const std::array<int16_t, 8>& week) {
  std::string out;
  out.reserve(7 * 3);
  for (int w = 1; w <= 7; ++w) out += week[w] == 1 ? WeekdayChar(w) : "－";
  return out;
}

std::string PgmLine(const Pgm& g, int slot) {
  std::string line = Printf("%2d", slot);
  if (g.PgmCount == 0) return line;
  line.reserve(96);
  line += ' ';
  line += DateText(DatePart(g.PgmStart));
  line += ' ';
  line += WeekMarks(g.PgmWeek);
  line += ' ';
  line += TimeText(TimePart(g.PgmStart));
  line += ' ';
  line += TimeText(TimePart(g.PgmEnd));
  line += ' ';
  line += Printf("%3d", g.PgmCh);
  line += "  ";
  // The endless count is 100, whose three digits would push the mark and comment right; EL keeps
  // to two columns.
  line += g.PgmCount == kCountEndless ? std::string("EL") : Printf("%2d", g.PgmCount);
  line += ' ';
  // Two blanks match the width of the full-width star, so the comment starts in the same column
  // either way.
  line += g.PgmRunning == 1 ? "★" : "  ";
  line += OneLineCut(g.PgmComment, kPgmLineCommentBytes);
  return line;
}

std::vector<std::string> PgmListLines(const Schedule& sched, int sys) {
  std::vector<std::string> lines;
  if (sys < 0 || sys > sched.SysMax) return lines;
  lines.reserve(sched.PgmMax);
  for (int p = 1; p <= sched.PgmMax; ++p) lines.push_back(PgmLine(sched.at(sys, p), p));
  // A system whose file could not be read shows why in place of its first (empty) line.
  if (sched.IsUnreadable(sys))
    lines.front() = "予約ファイルPGM" + std::to_string(sys) + ".DATを読み込めません（" +
                    sched.SysUnreadable[sys] + "）";
  return lines;
}

std::string SysLine(const Schedule& sched, int sys) {
  return Printf("%2d", sys) + "  " + sched.SystemName[sys];
}

std::vector<std::string> SysListLines(const Schedule& sched) {
  std::vector<std::string> lines;
  lines.reserve(sched.SysMax + 1);
  for (int s = 0; s <= sched.SysMax; ++s) lines.push_back(SysLine(sched, s));
  return lines;
}

OvertypeResult OvertypeField(std::string_view text, int caret, int width) {
  std::u32string chars = ToU32(text);
  const int len = static_cast<int>(chars.size());
  // Text already cut to width leaves here, so a repeated call on the result changes nothing.
  if (len != width + 1) return {std::string(text), caret};
  int c = caret < 0 ? 0 : caret;
  if (c <= width) {
    // Joins the c characters before the caret to the last width - c, which skips just the one
    // after the caret. Typing 5 before 12 in a box of width 2 gives 512 with caret 1, and 52 is
    // returned.
    std::u32string out = chars.substr(0, c) + chars.substr(len - (width - c));
    return {FromU32(out), c};
  }
  return {FromU32(std::u32string_view(chars).substr(1)), width};
}

int NormalizeKeyCode(int code) { return code >= 96 && code <= 105 ? code - 48 : code; }

}  // namespace zel
