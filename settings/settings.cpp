/*
 * Holds the work behind the settings dialogs, free of any widgets: checks, list lines, changes to
 * the schedule and the sets of files to write. The functions that change the schedule or the
 * macros do so in memory alone. Writing is a separate step, in which the caller hands the file set
 * built here to the saving code. Systems run from 0 to SysMax inclusive and reservation slots from
 * 1 to PgmMax.
 */
#include "settings/settings.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "core/data_files.h"
#include "core/field_lines.h"
#include "core/text.h"
#include "core/time_calc.h"

namespace zel {

namespace {

std::string Numbers(const std::vector<int>& v) {
  std::string out;
  for (int n : v) {
    if (!out.empty()) out += ", ";
    out += std::to_string(n);
  }
  return out;
}

}  // namespace

std::optional<Refusal> MaximaRefusal(const Schedule& sched, int systemsField, int pgmField,
                                     int mostSystems) {
  // n is the highest system number the new count allows. With the default limit of 99 a field of 2
  // to 99 passes, giving n from 1 to 98; a limit of 100 lets 100 through as well.
  const int n = systemsField - 1;
  if (n <= 0 || n >= mostSystems) return Refusal{"設定誤り", "システム数は２～９９です！"};
  if (pgmField < 2 || pgmField > 99) return Refusal{"設定誤り", "予約数は２～９９です！"};
  // Systems above the new maximum with reservations, and systems with more reservations than
  // the new number of slots: the next start would drop them.
  std::vector<int> cut, crowded;
  for (int s = 0; s <= sched.SysMax; ++s) {
    // The highest slot in use, not the number of reservations: a single one in slot 12 blocks a
    // new maximum of 10. A running slot counts even when it is otherwise empty.
    int last = 0;
    for (int p = 1; p <= sched.PgmMax; ++p)
      if (!sched.IsEmpty(s, p) || sched.at(s, p).PgmRunning == 1) last = p;
    if (last == 0) continue;
    if (s > n)
      cut.push_back(s);
    else if (last > pgmField)
      crowded.push_back(s);
  }
  // Systems out of range are reported first; crowded ones are named once no system is cut off.
  if (!cut.empty())
    return Refusal{"設定誤り", "予約のあるシステムが範囲外になります。\r予約を削除してから設定して下さい。"
                               "\rシステム：" + Numbers(cut)};
  if (!crowded.empty())
    return Refusal{"設定誤り", "予約数より多くの予約があるシステムがあります。\r予約を削除してから設定して下さい。"
                               "\rシステム：" + Numbers(crowded)};
  return std::nullopt;
}

char MaximaRefusalField(int systemsField) {
  const int n = systemsField - 1;
  return (n <= 0 || n >= 99) ? 'S' : 'P';
}

std::string SysnameLine(const Schedule& sched, int sys) {
  return DefaultSystemName(sys) + "  " + sched.SystemName[sys];
}

// Works on its own copy, so the caller's string keeps its full length.
std::string CutSystemName(std::string name) {
  CutToBytes(name, kSystemNameBytes);
  return name;
}

// The exchange is its own inverse: a second call with the same a and b puts everything back.
void SwapSystems(Schedule& sched, MacroTable& macros, int a, int b) {
  if (a == b) return;
  for (int p = 1; p <= sched.PgmMax; ++p) sched.SwapPgm(a, p, b, p);
  std::swap(sched.FryingSec[a], sched.FryingSec[b]);
  std::swap(sched.OverRunSec[a], sched.OverRunSec[b]);
  std::swap(sched.SysGroup[a], sched.SysGroup[b]);
  std::swap(sched.SystemName[a], sched.SystemName[b]);
  // The macro table has its own upper bound. If either system lies beyond it, neither system's
  // macros move.
  if (a <= macros.SysMax() && b <= macros.SysMax())
    for (int kind : {kMacroStart, kMacroEnd}) std::swap(macros.at(a, kind), macros.at(b, kind));
}

std::vector<SetFile> SysnameFiles(const Schedule& sched, const MacroTable& macros) {
  std::vector<SetFile> set;
  AddPgmFiles(set, sched);
  for (SetFile& f : SysnameOtherFiles(sched, macros)) set.push_back(std::move(f));
  return set;
}

std::vector<SetFile> SysnameOtherFiles(const Schedule& sched, const MacroTable& macros) {
  std::vector<SetFile> set;
  AddMacroFiles(set, macros);
  set.push_back(FryingFile(sched));
  set.push_back(OverRunFile(sched));
  set.push_back(GroupsFile(sched));
  set.push_back(SystemNamesFile(sched));
  return set;
}

std::string GroupLine(const Schedule& sched, int sys) {
  static const char* kLetters[] = {"Ａ", "Ｂ", "Ｃ", "Ｄ", "Ｅ", "Ｆ", "Ｇ", "Ｈ", "Ｉ", "Ｊ"};
  char num[8];
  std::snprintf(num, sizeof num, "%2d", sys);
  std::string line = num;
  line += "  ";
  // Bit 0 is the first letter. A value of 5 has bits 0 and 2 set and shows as Ａ－Ｃ followed by
  // seven dashes.
  for (int g = 0; g < 10; ++g) line += (sched.SysGroup[sys] >> g) & 1 ? kLetters[g] : "－";
  line += "  ";
  line += sched.SystemName[sys];
  return line;
}

// Toggling is an exclusive or: index 3 turns 1 into 5, and pressed again back into 1. The highest
// bit is 512, well within int16_t. An index outside 0 to 10 changes nothing.
void ApplyGroupButton(Schedule& sched, int sys, int index) {
  if (index == 0)
    sched.SysGroup[sys] = 0;
  else if (index >= 1 && index <= 10)
    sched.SysGroup[sys] = static_cast<int16_t>(sched.SysGroup[sys] ^ (1 << (index - 1)));
}

std::string FryOverLine(const Schedule& sched, int sys) {
  char buf[64];
  // The name is appended outside the buffer, so its length cannot cut the line short.
  std::snprintf(buf, sizeof buf, " %3d 秒   %3d 秒  ", sched.FryingSec[sys], sched.OverRunSec[sys]);
  return buf + sched.SystemName[sys];
}

std::vector<SetFile> FryOverFiles(const Schedule& sched) {
  return {FryingFile(sched), OverRunFile(sched)};
}

void RecalcWindows(Schedule& sched) {
  for (int s = 0; s <= sched.SysMax; ++s)
    for (int p = 1; p <= sched.PgmMax; ++p) {
      Pgm& g = sched.at(s, p);
      if (g.PgmCount == 0) continue;
      // CalcWindow overwrites the start, so it is kept for a running reservation. Say one due at
      // 20:00:00 began at 19:59:00 with 60 seconds of lead: cut to 10 seconds, its start would
      // move to 19:59:50, possibly still ahead.
      const DTNum fry = g.PgmFryStart;
      CalcWindow(sched, s, p);
      if (g.PgmRunning == 1) g.PgmFryStart = fry;
    }
}

}  // namespace zel
