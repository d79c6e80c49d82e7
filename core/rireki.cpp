/*
 * Formats the lines of the history table and keeps that table in memory. The line builders share
 * one date and time stamp; the two adding functions take the time from sched.NowDT, build a line
 * and hand it to PushRireki. Nothing here reaches the disk except clearing, which saves the
 * emptied table at once.
 */
#include "core/rireki.h"

#include <algorithm>
#include <cstdio>

#include "core/data_files.h"
#include "core/list_lines.h"
#include "core/text.h"
#include "core/time_calc.h"

namespace zel {
namespace {

// Date, weekday and time of a history line: "yy-mm-dd w hh:mm:ss".
std::string Stamp(DTNum now) {
  DateNum d = DatePart(now);
  return DateText(d) + " " + WeekdayChar(WeekdayOf(d)) + " " + TimeText(TimePart(now));
}

}  // namespace

std::string RirekiLine(const Schedule& sched, DTNum now, MainView view, std::string_view event) {
  const int s = sched.CurSys, p = sched.CurPgm;
  // The table sizes are tested besides the maxima because a Schedule that was never resized has
  // SysMax 11 but no rows in pgms.
  const bool valid = s >= 0 && s <= sched.SysMax && p >= 0 && p <= sched.PgmMax &&
                     s < static_cast<int>(sched.pgms.size()) &&
                     p < static_cast<int>(sched.pgms[s].size());
  // An invalid position still gives a line: channel 0 and no comment or system name.
  const Pgm empty;
  const Pgm& g = valid ? sched.at(s, p) : empty;

  std::string line(event);
  line += ' ';
  line += Stamp(now);
  line += "  ";
  char ch[16];
  std::snprintf(ch, sizeof ch, "%3d", g.PgmCh);
  line += ch;
  if (view == MainView::HiddenNotMinimised) {
    line += "  送信テスト";
  } else {
    line += "  ";
    if (!g.PgmComment.empty())
      line += OneLineCut(g.PgmComment, kRirekiCommentBytes);
    else if (valid && s < static_cast<int>(sched.SystemName.size()))
      line += sched.SystemName[s];
  }
  return line;
}

std::string MailRirekiLine(DTNum now, std::string_view text) {
  std::string line = "Mail ";
  line += Stamp(now);
  line += ' ';
  line += text;
  return line;
}

std::string NoteRirekiLine(DTNum now, std::string_view text) {
  std::string line = "◆ ";
  line += Stamp(now);
  line += ' ';
  line += text;
  return line;
}

void PushRireki(std::vector<std::string>& lines, std::string line) {
  // Guarantees that the first and last index used below exist; a shorter table is padded with
  // empty lines.
  lines.resize(kRirekiMax);
  // Goes from the oldest end down, so each line is moved on before its place is overwritten.
  for (int i = kRirekiMax - 1; i > 0; --i) lines[i] = std::move(lines[i - 1]);
  lines[0] = std::move(line);
}

void AddRireki(std::vector<std::string>& lines, const Schedule& sched, MainView view,
               std::string_view event) {
  PushRireki(lines, RirekiLine(sched, sched.NowDT, view, event));
}

void AddMailRireki(std::vector<std::string>& lines, const Schedule& sched, std::string_view text) {
  PushRireki(lines, MailRirekiLine(sched.NowDT, text));
}

int RirekiShownCount(const std::vector<std::string>& lines) {
  int n = 0;
  const int max = static_cast<int>(std::min<size_t>(lines.size(), kRirekiMax));
  while (n < max && !lines[n].empty()) ++n;
  return n;
}

bool ClearRireki(std::vector<std::string>& lines, Ui& ui, const std::filesystem::path& dir,
                 bool* saved) {
  // On No, neither the table nor *saved is touched.
  if (!ui.AskYesNo("注意！", "履歴を消去しますか？")) return false;
  lines.assign(kRirekiMax, std::string());
  const FileResult r = SaveRireki(dir, lines);
  // Asked for by the user: a failure is told (the list is empty in memory either way).
  if (!r) TellSaveFailed(ui, r);
  if (saved) *saved = r.ok;
  return true;
}

}  // namespace zel
