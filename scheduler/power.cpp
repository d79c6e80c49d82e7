#include "scheduler/power.h"

#include <algorithm>

#include "core/time_calc.h"
#include "scheduler/scheduler.h"
#include "scheduler/wake.h"

namespace zel {

namespace {

// The comment's first line, as the list shows it, for the lock's reason.
std::string Title(const Pgm& g) {
  std::string t = g.PgmComment.substr(0, g.PgmComment.find_first_of("\r\n"));
  if (t.empty()) t = "（コメントなし）";
  return t;
}

std::string Name(int sys, const Pgm& g) {
  return "システム" + std::to_string(sys) + "の予約「" + Title(g) + "」";
}

}  // namespace

int MacroSeconds(const Macro& m) {
  int64_t ms = 0;
  for (int i = 0; i < kMacroSteps; ++i) {
    const MacroStep& st = m.steps[i];
    if (st.StepDevice == 0 || st.StepSignal == 0 || st.StepLength == 0) break;
    ms += std::max(st.StepLength, 50);
    if (st.StepInterval == 0) break;
    ms += std::max(st.StepInterval, 50);
  }
  return static_cast<int>((ms + 999) / 1000);
}

std::optional<std::string> SleepHoldReason(const Schedule& sched, DTNum now, bool busy,
                                           const std::function<int(int sys)>& leadSec) {
  // A running reservation first: its end macro and its recording are still to come.
  for (int s = 0; s <= sched.SysMax; ++s)
    for (int p = 1; p <= sched.PgmMax; ++p) {
      const Pgm& g = sched.at(s, p);
      if (g.PgmRunning == 1) return Name(s, g) + "を実行中です";
    }
  // Then the next start that is near (or due and waiting for a peer to end).
  int bs = -1, bp = -1;
  for (int s = 0; s <= sched.SysMax; ++s)
    for (int p = 1; p <= sched.PgmMax; ++p) {
      const Pgm& g = sched.at(s, p);
      if (g.PgmCount < 1 || now >= g.PgmOverEnd) continue;
      if (now < SubSeconds(g.PgmFryStart, leadSec(s))) continue;
      if (bs < 0 || g.PgmFryStart < sched.at(bs, bp).PgmFryStart) {
        bs = s;
        bp = p;
      }
    }
  if (bs >= 0) return Name(bs, sched.at(bs, bp)) + "の開始を待っています";
  if (busy) return std::string("録音を保存しています");
  return std::nullopt;
}

PowerWatch::~PowerWatch() {
  if (held_) p_.inhibitor.Release();
  if (p_.wakeFile && wakeLine_) StoreNextWake(*p_.wakeFile, "");
}

void PowerWatch::AfterPass() {
  const DTNum now = p_.sched.NowDT;
  const std::optional<std::string> why = SleepHoldReason(p_.sched, now, p_.busy(), p_.leadSec);
  if (why != held_ || (why && p_.inhibitor.Lost())) {
    if (why)
      p_.inhibitor.Hold(*why);
    else
      p_.inhibitor.Release();
    held_ = why;
  }
  if (p_.wakeFile) {
    const auto wake = NextWake(p_.sched, now);
    std::optional<std::string> line;
    if (wake) line = WakeLine(*wake);
    if (line != wakeLine_ && StoreNextWake(*p_.wakeFile, line.value_or(""))) wakeLine_ = line;
  }
}

void PowerWatch::Resumed() {
  // Inside a macro, a mail check or under a dialog the pass comes when they end, as it always
  // does (the next tick).
  if (p_.scheduler.InMacro() || p_.scheduler.MailBusy() || !p_.mayPassNow()) return;
  p_.scheduler.PassNow();
}

}  // namespace zel
