/*
 * Fakes whose public fields a test sets to choose the answers, and whose counters and recorded
 * runs show what was called. The runner is tied to the host and the clock: a macro run checks the
 * host's timer flags and moves the clock on.
 */
#pragma once
// Fakes of the scheduler's ports: the main window, the macro runner, the recording, the mail.

#include <functional>
#include <vector>

#include "scheduler/scheduler.h"
#include "support/fakes.h"

namespace zel::test {

struct Run {
  int sys, pgm, kind;
};

class FakeHost final : public SchedulerHost {
 public:
  void PauseTimers() override { schedulerOn = clockOn = false; }
  void ResumeTimers() override { schedulerOn = clockOn = true; }
  void SchedulerTimerOff() override {
    // Leaves clockOn as it is, so a macro run after this alone, with the clock timer on, clears
    // timersOffDuringRun.
    schedulerOn = false;
    ++passes;  // the first step of every pass
  }
  void ShowPgmList() override { ++listRefreshes; }
  MainView View() const override { return view; }
  bool schedulerOn = false, clockOn = false;
  int listRefreshes = 0, passes = 0;
  MainView view = MainView::Shown;
};

class FakeRunner final : public MacroRunnerPort {
 public:
  explicit FakeRunner(FakeClock& c, FakeHost& h) : clock(c), host(h) {}
  void RunMacro(Schedule& s) override {
    runs.push_back({s.CurSys, s.CurPgm, s.MacroKind});
    // Sticky: runs with the timers off, on, off leave it false.
    timersOffDuringRun = timersOffDuringRun && !host.schedulerOn && !host.clockOn;
    // Time passes before onRun, so with secondsPerMacro at 30 the callback finds the clock 30 s on
    // and this run already in runs.
    clock.AdvanceSeconds(secondsPerMacro);
    if (onRun) onRun();
  }
  void RunMacroAgain(Schedule& s) override {
    ++agains;
    // A repeat is recorded too: one run and one repeat give two entries in runs.
    RunMacro(s);
  }
  std::function<void()> onRun;
  int agains = 0;
  // Held by reference, so clock and host must outlive the runner.
  FakeClock& clock;
  FakeHost& host;
  std::vector<Run> runs;
  int secondsPerMacro = 0;
  bool timersOffDuringRun = true;
};

class FakeMail final : public MailTickPort {
 public:
  MailTickSettings Settings() const override { return settings; }
  bool SendPendingMail() override {
    ++sends;
    // Sending does not change the answer; it stays as the test set it.
    return nothingPending;
  }
  bool MailQuietAhead(int) override { return quiet; }
  void PollMailbox() override {
    ++polls;
    if (onPoll) onPoll();
  }
  std::function<void()> onPoll;
  MailTickSettings settings;
  bool nothingPending = true, quiet = true;
  int sends = 0, polls = 0;
};

class FakeRecording final : public RecordingPort {
 public:
  bool Recording() const override { return recording; }
  bool HasFreeSpace() override { return room; }
  void StopRecording() override {
    recording = false;
    ++stops;
  }
  bool recording = false, room = true;
  int stops = 0;
};

}  // namespace zel::test
