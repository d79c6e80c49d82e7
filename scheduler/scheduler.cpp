#include "scheduler/scheduler.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>

#include "core/data_files.h"
#include "core/list_lines.h"
#include "core/system_holds.h"
#include "core/text.h"

namespace zel {

namespace {

// Seconds of a DTNum on a continuous scale (days from the civil calendar).
int64_t WallSeconds(DTNum t) {
  const DateNum d = DatePart(t);
  int y = d / 10000;
  const int m = (d / 100) % 100, day = d % 100;
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days = static_cast<int64_t>(era) * 146097 + doe;
  const int hms = TimePart(t);
  return days * 86400 + (hms / 10000) * 3600 + ((hms / 100) % 100) * 60 + hms % 100;
}

// The clock's time of day as the tick compares it.
std::string TickText(const LocalTime& t) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return text;
}

}  // namespace

std::string MissReasonText(MissReason why) {
  switch (why) {
    case MissReason::Held: return "ダイアログが開いていたため";
    case MissReason::Busy: return "他の予約の処理中だったため";
    case MissReason::PeerRunning: return "同じシステムかグループの予約が実行中だったため";
    case MissReason::NotRunning: break;
  }
  return "ＺＥＬが動いていないかパソコンが休止中だったため";
}

std::string MissedRunText(const Schedule& sched, const MissedRun& m, MissReason why) {
  const Pgm& g = m.before;
  std::string name = m.sys >= 0 && m.sys < static_cast<int>(sched.SystemName.size())
                         ? sched.SystemName[m.sys]
                         : DefaultSystemName(m.sys);
  std::string text = "予約が実行されませんでした：" + name + " " + DateText(DatePart(g.PgmStart)) +
                     " " + TimeText(TimePart(g.PgmStart)) + "～" + TimeText(TimePart(g.PgmEnd));
  const std::string comment = OneLineCut(g.PgmComment, kRirekiCommentBytes);
  if (!comment.empty()) text += " " + comment;
  text += "（" + MissReasonText(why) + "・" + std::to_string(m.times) + "回分）";
  return text;
}

bool InMailHours(int first, int last, int hour) {
  if (first <= last) return first <= hour && hour <= last;
  return !(last < hour && hour < first);
}

Scheduler::Scheduler(Schedule& sched, std::vector<std::string>& rireki, std::filesystem::path dir,
                     PgmSaver& saver, const Clock& clock, NowReader& now, SchedulerHost& host,
                     MacroRunnerPort& runner, RecordingPort& recording, MailTickPort& mail)
    : sched_(sched),
      rireki_(rireki),
      dir_(std::move(dir)),
      saver_(saver),
      clock_(clock),
      now_(now),
      host_(host),
      runner_(runner),
      recording_(recording),
      mail_(mail) {}

void Scheduler::Tick() {
  LocalTime t = clock_.Now();
  const std::string text = TickText(t);
  if (tickTimeText_ == text) return;
  tickTimeText_ = text;

  // A mail check runs on the mail worker: passes go on, only the mail steps wait for its end.
  SchedulerPass();
  mail_.BetweenPasses();
  if (mailWaitCount_ == kMailBusy) {
    if (mail_.Busy()) return;
    mailWaitCount_ = 0;
  }

  if (sendMailCount_ >= 60) {
    sendMailCount_ = 0;
    mail_.SendPendingMail();
  } else {
    ++sendMailCount_;
  }

  const MailTickSettings ms = mail_.Settings();
  if (!ms.enabled) return;
  // The first check comes some ten seconds after start-up, not a whole interval later.
  if (mailWaitCount_ == kMailWaitUnset) mailWaitCount_ = std::max(0, ms.intervalSec - 10);
  if (mailWaitCount_ <= ms.intervalSec) {
    ++mailWaitCount_;
    return;
  }
  if (!mail_.MailQuietAhead(2)) return;
  // A request may enter a reservation into any system: not while a dialog holds one.
  if (SystemHolds::AnyHeld()) return;
  if (!InMailHours(ms.firstHour, ms.lastHour, t.hour)) return;
  if (ms.quietWhileRecording && recording_.Recording()) return;
  mailWaitCount_ = kMailBusy;
  if (mail_.SendPendingMail()) mail_.PollMailbox();
  if (!mail_.Busy()) mailWaitCount_ = 0;
}

void Scheduler::SchedulerPass() {
  host_.SchedulerTimerOff();
  now_.RefreshNow(sched_);
  WatchClockStep();
  // A start due now is locked against sleep before its macro runs.
  if (afterPass_) afterPass_();
  const bool ranMacro = StartCheck();
  NoteWaiting();
  const bool ended = EndCheck();
  const bool ranAgain = RunAgain();
  // Moved reservations are saved and shown at once, not only with the next start or end.
  const bool moved = RollForward(sched_);
  if (ReportMissed() || moved) {
    host_.ShowPgmList();
    if (const SetResult r = saver_.Save(dir_, sched_, {RirekiFile(rireki_)}); r.Unsaved())
      PushRireki(rireki_, NoteRirekiLine(sched_.NowDT, "予約を保存できませんでした：" + SaveFailedNote(r.why)));
  }
  lastPassRanMacro_ = ranMacro || ended || ranAgain;
  if (afterPass_) afterPass_();
  host_.ResumeTimers();
}

void Scheduler::NoteWaiting() {
  const DTNum now = sched_.NowDT;
  for (int s = 0; s <= sched_.SysMax; ++s)
    for (int p = 1; p <= sched_.PgmMax; ++p) {
      const Pgm& g = sched_.at(s, p);
      if (g.PgmCount < 1 || g.PgmRunning != 0 || now < g.PgmFryStart || now >= g.PgmOverEnd) continue;
      const MissReason why = SystemHolds::Held(s)           ? MissReason::Held
                             : sched_.AnyRunningAmong(s)   ? MissReason::PeerRunning
                                                           : MissReason::Busy;
      MissReason& noted = waiting_.try_emplace({s, g.PgmFryStart, g.PgmComment}, why).first->second;
      // A dialog that held it tells more than the wait that followed.
      if (noted != MissReason::Held) noted = why;
    }
  // Windows long gone are forgotten.
  const DTNum old = SubSeconds(now, 2 * 86400);
  std::erase_if(waiting_, [old](const auto& e) { return std::get<1>(e.first) < old; });
}

bool Scheduler::ReportMissed() {
  const std::vector<MissedRun> missed = TakeMissedRuns();
  for (const MissedRun& m : missed) {
    MissReason why = MissReason::NotRunning;
    if (auto it = waiting_.find({m.sys, m.before.PgmFryStart, m.before.PgmComment});
        it != waiting_.end()) {
      why = it->second;
      waiting_.erase(it);
    } else if (lastPassRanMacro_ && m.before.PgmOverEnd > macroFrom_) {
      // It opened and closed while the runner served another reservation.
      why = MissReason::Busy;
    }
    PushRireki(rireki_, NoteRirekiLine(sched_.NowDT, MissedRunText(sched_, m, why)));
    if (missedNotice_) missedNotice_(sched_, m, why);
  }
  return !missed.empty();
}

void Scheduler::PassNow() {
  tickTimeText_ = TickText(clock_.Now());
  SchedulerPass();
}

bool Scheduler::StartCheck() {
  const int S = sched_.SysMax, P = sched_.PgmMax;
  // Which systems have a running reservation, then which are blocked by a running peer.
  running_.assign(S + 1, 0);
  for (int s = 0; s <= S; ++s)
    for (int p = 1; p <= P; ++p)
      if (sched_.at(s, p).PgmRunning == 1) {
        running_[s] = 1;
        break;
      }
  // A system in no group is blocked by its own run; one in groups by a run in any of them
  // (ArePeers, for all pairs at once).
  int runningGroups = 0;
  for (int k = 0; k <= S; ++k)
    if (running_[k]) runningGroups |= sched_.SysGroup[k];
  blocked_.assign(S + 1, 0);
  for (int s = 0; s <= S; ++s) {
    const int group = sched_.SysGroup[s];
    blocked_[s] = group == 0 ? running_[s] : (group & runningGroups) != 0;
  }

  int bs = -1, bp = -1;
  DTNum best = 0;
  for (int s = 0; s <= S; ++s) {
    // A system an open dialog holds starts once the dialog has let go.
    if (blocked_[s] || SystemHolds::Held(s)) continue;
    for (int p = 1; p <= P; ++p) {
      const Pgm& g = sched_.at(s, p);
      if (g.PgmCount < 1) continue;
      if (bs < 0 || g.PgmFryStart < best) {
        bs = s;
        bp = p;
        best = g.PgmFryStart;
      }
    }
  }
  if (bs < 0) return false;
  const Pgm& pick = sched_.at(bs, bp);
  if (sched_.NowDT < pick.PgmFryStart || sched_.NowDT >= pick.PgmOverEnd) return false;

  waiting_.erase({bs, pick.PgmFryStart, pick.PgmComment});
  RunMacro(bs, bp, 0);
  sched_.at(sched_.CurSys, sched_.CurPgm).PgmRunning = 1;
  AddRireki(rireki_, sched_, host_.View(), kRirekiStart);
  AfterRun();
  inMacro_ = false;
  return true;
}

bool Scheduler::EndCheck() {
  int bs = -1, bp = -1;
  for (int s = 0; s <= sched_.SysMax; ++s) {
    if (SystemHolds::Held(s)) continue;
    bool stop = false;
    for (int p = 1; p <= sched_.PgmMax; ++p) {
      const Pgm& g = sched_.at(s, p);
      if (g.PgmRunning != 1) continue;
      if (sched_.NowDT >= g.PgmOverEnd &&
          (bs < 0 || g.PgmOverEnd < sched_.at(bs, bp).PgmOverEnd)) {
        bs = s;
        bp = p;
      }
      // Moved into the future or deleted while it ran: ends now. A clock set back under a run
      // that had begun is no such move: the run goes on to its end.
      const bool moved = sched_.NowDT < g.PgmFryStart && g.PgmFryStart > repeatUntil_;
      if (moved || g.PgmCount <= 0) {
        bs = s;
        bp = p;
        stop = true;
        break;
      }
    }
    if (stop) break;
  }
  if (bs < 0) return false;

  RunMacro(bs, bp, 1);
  Pgm& g = sched_.at(bs, bp);
  g.PgmCount = CountAfterRun(g.PgmCount);
  g.PgmRunning = 0;
  AddRireki(rireki_, sched_, host_.View(), kRirekiEnd);
  // An ended reservation moves to its next window in the same save; it ran, so it is no miss.
  RollForwardSlot(sched_, bs, bp);
  AfterRun();
  inMacro_ = false;
  return true;
}

void Scheduler::WatchClockStep() {
  const int64_t wall = WallSeconds(sched_.NowDT);
  const int64_t mono = clock_.MonotonicMs();
  if (clockSeen_) {
    const int64_t back = (mono - lastMonoMs_) / 1000 - (wall - lastWallSec_);
    if (back > kClockStepBackSec) {
      const DTNum shownBefore = AddSeconds(sched_.NowDT, static_cast<int>(back));
      if (shownBefore > repeatUntil_) repeatUntil_ = shownBefore;
    }
    // Clocks gone forward with no time lost: the true time advanced as the monotonic clock did.
    // After a suspend or a step forward, the windows passed meanwhile roll forward instead.
    const int64_t trueElapsed = (wall - now_.UtcOffset()) - (lastWallSec_ - lastOffset_);
    const int64_t monoElapsed = (mono - lastMonoMs_) / 1000;
    if (now_.UtcOffset() > lastOffset_ && std::abs(trueElapsed - monoElapsed) <= kClockStepBackSec)
      OpenSkippedWindows();
  } else {
    // At start-up a run whose window lies ahead began before the clock was set back (while zel
    // was stopped, or before it stopped): it goes on to its end like one seen stepping back.
    for (int s = 0; s <= sched_.SysMax; ++s)
      for (int p = 1; p <= sched_.PgmMax; ++p) {
        const Pgm& g = sched_.at(s, p);
        if (g.PgmRunning == 1 && g.PgmCount > 0 && g.PgmFryStart > sched_.NowDT)
          repeatUntil_ = std::max(repeatUntil_, g.PgmFryStart);
      }
  }
  if (repeatUntil_ != 0 && sched_.NowDT >= repeatUntil_) repeatUntil_ = 0;
  clockSeen_ = true;
  lastWallSec_ = wall;
  lastMonoMs_ = mono;
  lastNow_ = sched_.NowDT;
  lastOffset_ = now_.UtcOffset();
}

void Scheduler::OpenSkippedWindows() {
  for (int s = 0; s <= sched_.SysMax; ++s)
    for (int p = 1; p <= sched_.PgmMax; ++p) {
      Pgm& g = sched_.at(s, p);
      if (g.PgmCount < 1 || g.PgmRunning != 0) continue;
      if (g.PgmFryStart <= lastNow_ || g.PgmOverEnd > sched_.NowDT) continue;
      const int64_t length = WallSeconds(g.PgmOverEnd) - WallSeconds(g.PgmFryStart);
      g.PgmOverEnd = AddSeconds(sched_.NowDT, static_cast<int>(std::max<int64_t>(length, 1)));
    }
}

void Scheduler::RunMacro(int sys, int pgm, int kind, bool again) {
  inMacro_ = true;
  if (!lastPassRanMacro_) macroFrom_ = sched_.NowDT;
  host_.PauseTimers();
  sched_.CurSys = sys;
  sched_.CurPgm = pgm;
  sched_.MacroKind = kind;
  if (again) runner_.RunMacroAgain(sched_);
  else runner_.RunMacro(sched_);
}

void Scheduler::RunStartAgain(int sys, std::function<void()> ran) {
  againSys_ = sys;
  againRan_ = std::move(ran);
}

bool Scheduler::RunAgain() {
  const int sys = againSys_;
  // A held system's second run waits for its dialog to close.
  if (sys >= 0 && sys <= sched_.SysMax && SystemHolds::Held(sys)) return false;
  std::function<void()> ran = std::move(againRan_);
  againSys_ = -1;
  againRan_ = nullptr;
  if (sys < 0 || sys > sched_.SysMax) return false;
  for (int p = 1; p <= sched_.PgmMax; ++p) {
    if (sched_.at(sys, p).PgmRunning != 1) continue;
    RunMacro(sys, p, 0, true);
    inMacro_ = false;
    if (ran) ran();
    return true;
  }
  return false;
}

void Scheduler::AfterRun() {
  // The slots of a held system stay where its dialog sees them.
  for (int s = 0; s <= sched_.SysMax; ++s)
    if (!SystemHolds::Held(s)) sched_.CompactSystem(s);
  RollForward(sched_);
  ReportMissed();
  host_.ShowPgmList();
  // The history line and the running flag or count it tells of land together (history last).
  if (const SetResult r = saver_.Save(dir_, sched_, {RirekiFile(rireki_)}); r.Unsaved()) {
    PushRireki(rireki_, NoteRirekiLine(sched_.NowDT, "保存できませんでした：" + SaveFailedNote(r.why)));
  }
}

void Scheduler::FreeSpaceWatch() {
  if (!recording_.Recording() || recording_.HasFreeSpace()) return;
  recording_.StopRecording();
  AddRireki(rireki_, sched_, host_.View(), kRirekiDiskShort);
}

}  // namespace zel
