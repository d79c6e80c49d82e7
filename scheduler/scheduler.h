#pragma once
// The scheduler tick: once per second of the clock it starts at most one reservation whose window
// has begun, ends at most one whose window has ended, rolls passed ones forward, and drives the
// periodic mail work. Plain logic: the main window's timers call Tick, and everything the
// scheduler needs of the window, the macro runner, the recorder and the mail code comes in
// through the small ports below.

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "core/clock.h"
#include "core/mail_tick.h"
#include "core/rireki.h"
#include "core/schedule.h"
#include "core/time_calc.h"

namespace zel {

class PgmSaver;

// What the scheduler needs of the main window.
class SchedulerHost {
 public:
  virtual ~SchedulerHost() = default;
  // Scheduler timer and clock timer off / on (300 ms and 200 ms).
  virtual void PauseTimers() = 0;
  virtual void ResumeTimers() = 0;
  virtual void SchedulerTimerOff() = 0;
  // Refills the reservation list for SelSys.
  virtual void ShowPgmList() = 0;
  // How the main window stands, for the tails of history lines.
  virtual MainView View() const = 0;
};

// Shows the macro runner for (CurSys, CurPgm, MacroKind) modally; returns when it has closed,
// whether the macro succeeded or not.
class MacroRunnerPort {
 public:
  virtual ~MacroRunnerPort() = default;
  virtual void RunMacro(Schedule& sched) = 0;
  // The start macro once more, its recording steps skipped and no start notice sent.
  virtual void RunMacroAgain(Schedule& sched) { RunMacro(sched); }
};

// The recording in progress, as the free-space watch and the shutdown see it.
class RecordingPort {
 public:
  virtual ~RecordingPort() = default;
  // RecFileName is not empty.
  virtual bool Recording() const = 0;
  // Enough room on the recording's disk.
  virtual bool HasFreeSpace() = 0;
  // Finishes the recording, hands it to post-processing and empties RecFileName.
  virtual void StopRecording() = 0;
};

// Ports for a program (or test) without the piece: no recording, mail reservations off.
class NoRecording final : public RecordingPort {
 public:
  bool Recording() const override { return false; }
  bool HasFreeSpace() override { return true; }
  void StopRecording() override {}
};
class NoMail final : public MailTickPort {
 public:
  MailTickSettings Settings() const override { return {}; }
  bool SendPendingMail() override { return true; }
  bool MailQuietAhead(int) override { return true; }
  void PollMailbox() override {}
};

inline constexpr int kMailBusy = -1;
// MailWaitCount before the first pass with mail reservations on.
inline constexpr int kMailWaitUnset = -2;
inline constexpr int kSchedulerTimerMs = 300;
inline constexpr int kClockTimerMs = 200;
inline constexpr int kFreeSpaceTimerMs = 10000;
// A wall clock falling further than this behind the monotonic one was set back.
inline constexpr int kClockStepBackSec = 5;

// The check window test of the tick: S..E (two-digit hours, past midnight when S > E).
bool InMailHours(int first, int last, int hour);

// Why a window passed without its start.
enum class MissReason { NotRunning, Held, Busy, PeerRunning };
// The text of the reason in the history line and the notice.
std::string MissReasonText(MissReason why);
// The history note of a missed window: system, the reservation's start and end, comment,
// reason and the number of occurrences lost.
std::string MissedRunText(const Schedule& sched, const MissedRun& m, MissReason why);

class Scheduler {
 public:
  Scheduler(Schedule& sched, std::vector<std::string>& rireki, std::filesystem::path dir,
            PgmSaver& saver, const Clock& clock, NowReader& now, SchedulerHost& host,
            MacroRunnerPort& runner, RecordingPort& recording, MailTickPort& mail);

  // The scheduler timer's event.
  void Tick();
  // One pass: RefreshNow, StartCheck, EndCheck, RollForward, ResumeTimers.
  void SchedulerPass();
  // Each starts at most one macro; true when it did.
  bool StartCheck();
  bool EndCheck();
  // Bookkeeping after a start or an end.
  void AfterRun();
  // The free-space timer's event.
  void FreeSpaceWatch();

  // Called in every pass before a start can come and again at its end, before the timers go on
  // (the sleep lock, the wake file).
  void SetAfterPass(std::function<void()> f) { afterPass_ = std::move(f); }
  // Told of every window that passed without its start, after its history line (the notice
  // mail the reservation's comment asks for).
  using MissedNotice = std::function<void(const Schedule&, const MissedRun&, MissReason)>;
  void SetMissedNotice(MissedNotice f) { missedNotice_ = std::move(f); }
  // A pass now, outside the timer (after a resume); the tick skips the rest of this second.
  void PassNow();
  // The windows rolled forward unstarted and not yet told (start-up rolls them before the first
  // pass), told now: before the save at exit. True when any.
  bool TellMissed() { return ReportMissed(); }

  // At the next pass, after its start and end, the start macro of the reservation running in
  // system `sys` runs once more (RunMacroAgain); then `ran` is called. Nothing runs when no
  // reservation of the system runs by then.
  void RunStartAgain(int sys, std::function<void()> ran);

  // True while a macro runs (from PauseTimers to the end of its bookkeeping).
  bool InMacro() const { return inMacro_; }
  bool MailBusy() const { return mailWaitCount_ == kMailBusy; }
  int SendMailCount() const { return sendMailCount_; }
  int MailWaitCount() const { return mailWaitCount_; }

 private:
  void RunMacro(int sys, int pgm, int kind, bool again = false);
  // The start macro run once more for a silent recording; true when it ran.
  bool RunAgain();
  // Why each open window that did not start in this pass is waiting.
  void NoteWaiting();
  // The history lines (and notices) of the windows rolled forward unstarted; true when any.
  bool ReportMissed();
  // Notes a wall clock set back (NTP, the end of daylight-saving time), seen against the
  // monotonic clock.
  void WatchClockStep();
  // The clocks went forward (daylight-saving time begins): a window that began and ended in the
  // hour never shown opens now for its own length, so its start comes at the first pass after
  // the jump (the derived end alone moves; the next load or edit computes it from the stored
  // times again). A clock set forward by hand, by NTP or seen after a suspend is not such a jump:
  // its passed windows roll forward.
  void OpenSkippedWindows();

  Schedule& sched_;
  std::vector<std::string>& rireki_;
  std::filesystem::path dir_;
  PgmSaver& saver_;
  const Clock& clock_;
  NowReader& now_;
  SchedulerHost& host_;
  MacroRunnerPort& runner_;
  RecordingPort& recording_;
  MailTickPort& mail_;
  std::function<void()> afterPass_;
  int againSys_ = -1;
  std::function<void()> againRan_;
  MissedNotice missedNotice_;
  // Open windows seen waiting, by system, frying start and comment.
  std::map<std::tuple<int, DTNum, std::string>, MissReason> waiting_;
  // The pass before ran a macro that began at `macroFrom_`: windows that ended meanwhile waited
  // for the runner.
  bool lastPassRanMacro_ = false;
  DTNum macroFrom_ = 0;

  std::string tickTimeText_;
  int sendMailCount_ = 0;
  int mailWaitCount_ = kMailWaitUnset;
  bool inMacro_ = false;
  std::vector<char> running_, blocked_;
  // The wall and monotonic clocks at the previous pass; until the wall clock reaches
  // `repeatUntil_` again it repeats time it has shown before, and a run whose window had begun by
  // then is not taken for one moved into the future.
  int64_t lastWallSec_ = 0, lastMonoMs_ = 0;
  bool clockSeen_ = false;
  DTNum repeatUntil_ = 0;
  DTNum lastNow_ = 0;
  long lastOffset_ = 0;
};

}  // namespace zel
