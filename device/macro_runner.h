#pragma once
// Runs one macro of one reservation as a six-state machine driven by a timer: every Tick performs
// one state (RunStep) and returns the delay to the next tick. The window Rs232c (rs232c_window.h)
// shows its three labels and owns the timer; tests drive Tick with a fake clock.
//
// A remote step goes out 350 ms after the first tick's
// scheduling (100 + 50 + 50 + 100 + 50), is ended StepLength later, and the next one follows
// StepInterval after that end.

#include <functional>
#include <optional>
#include <string_view>
#include <vector>
#include <string>

#include "core/recorder_port.h"
#include "core/rireki.h"
#include "core/schedule.h"
#include "core/start_notice.h"
#include "core/ui_port.h"
#include "device/macro.h"
#include "device/transmitter.h"

namespace zel {

// Adds a history line with the given event text ("◆応", "◆容") for the reservation
// (CurSys, CurPgm) at NowDT. RirekiWriter binds it to AddRireki.
using HistoryWriter = std::function<void(const std::string& event)>;

// AddRireki on `lines` with the main window's state read when the line is written. The runner
// does not refresh NowDT: its lines carry the time of the scheduler pass that started the macro.
HistoryWriter RirekiWriter(std::vector<std::string>& lines, const Schedule& sched,
                           std::function<MainView()> view);

// Everything a run needs, owned by the caller and living longer than the runner.
struct RunnerContext {
  // Read: CurSys, CurPgm, MacroKind, NowDT, the reservation's PgmCh and PgmComment, SystemName.
  const Schedule& sched;
  const MacroTable& macros;
  RecState& rec;
  Recorder& recorder;
  StartNotice& notice;
  Transmitter& transmitter;
  Ui& ui;
  HistoryWriter addRireki;
  // False: every exchange with the controller is skipped, remote steps only take their time.
  bool RemoteInUse = true;
  // A note line for the history (a signal that did not go out, with the reason).
  std::function<void(const std::string& text)> addNote;
  // The start macro once more for a recording that stayed silent: its recording steps are
  // skipped (the recording goes on) and no start notice is sent.
  bool again = false;
};

inline constexpr const char* kNoAnswerText = "トルバン２の応答がありません";
inline constexpr const char* kPortFailText = "ＣＯＭポートが異常です！";
inline constexpr const char* kErrorTitle = "エラー発生";
inline constexpr std::string_view kNoAnswerMark = kRirekiNoAnswer;
inline constexpr std::string_view kRecFailMark = kRirekiDiskShort;  // the same mark
inline constexpr int kMaxNoAnswer = 5;
// Delay before the first tick, set by whoever shows the window.
inline constexpr int kFirstTickMs = 100;

// The runner's states; the old state numbers beside them.
enum class RunStep {
  Open,         // 0 opening: the run's texts and recording options
  Prepare,      // 1 prepare the controller (CR CR)
  SendCheck,    // 2 the check command
  ReadAnswer,   // 3 the answer of the check
  SendStep,     // 4 execute the step
  EndSignal,    // 5 end of the signal, then the next step or the end
};

class MacroRunner {
 public:
  // Creating the runner is creating its window: LaMsg1 is filled, RunState is Open.
  explicit MacroRunner(RunnerContext ctx);

  // Performs the state held in RunState. Returns the delay in ms to the next tick, or nullopt when
  // the runner has closed its window (macro complete or abandoned). Exceptions other than these
  // paths are unexpected failures and left to the window.
  std::optional<int> Tick();

  bool closed() const { return closed_; }
  // True when the macro ended because the controller did not answer.
  bool abandoned() const { return abandoned_; }

  const std::string& LaMsg1() const { return msg1_; }
  const std::string& LaMsg2() const { return msg2_; }
  const std::string& LaMsg3() const { return msg3_; }
  RunStep RunState() const { return runState_; }

  // The signal number sent for code `signal` on channel `ch` (before making it zero-based).
  static int SignalNumber(int signal, int ch);

 private:
  const Pgm& Reservation() const;
  const MacroStep& CurStep() const;
  // A port failure shows its box once per run, a failed signal its history line; the run goes
  // on either way.
  void Check(const TxStatus& s);
  void Close();  // the closing sequence
  void StartRecordingStep(int code);

  RunnerContext ctx_;
  RunStep runState_ = RunStep::Open;
  int stepNo_ = 0;
  int noAnswer_ = 0;
  bool closed_ = false;
  bool abandoned_ = false;
  bool portFailShown_ = false;
  std::string msg1_, msg2_, msg3_;
};

}  // namespace zel
