/*
 * Steps through one macro on timer ticks, so no call waits out a delay: Tick does the work of the
 * present state, picks the next state and returns the milliseconds until it should be called
 * again. Each macro step passes through Prepare, SendCheck, ReadAnswer, SendStep and EndSignal,
 * and then the loop repeats for the next step. Recording steps change the shared RecState or drive
 * the recorder, while other steps go to the transmitter. Failures reported by the transmitter pass
 * through Check and do not stop the run by themselves; repeated silence does.
 */
#include "device/macro_runner.h"

#include <algorithm>

#include "recording/rec_names.h"
#include "core/text.h"

namespace zel {

HistoryWriter RirekiWriter(std::vector<std::string>& lines, const Schedule& sched,
                           std::function<MainView()> view) {
  // Holds references to `lines` and `sched`, so both must outlive the returned writer. Without a
  // `view` function the line is written as for MainView::Shown.
  return [&lines, &sched, view = std::move(view)](const std::string& event) {
    AddRireki(lines, sched, view ? view() : MainView::Shown, event);
  };
}

MacroRunner::MacroRunner(RunnerContext ctx) : ctx_(std::move(ctx)) {
  const std::string& comment = Reservation().PgmComment;
  if (!comment.empty())
    msg1_ = OneLineCut(comment, 18);
  else if (ctx_.sched.CurSys >= 0 &&
           ctx_.sched.CurSys < static_cast<int>(ctx_.sched.SystemName.size()))
    msg1_ = ctx_.sched.SystemName[ctx_.sched.CurSys];
}

// Looked up anew on each call, so CurSys and CurPgm in the caller's Schedule must stay on this
// reservation until the run ends.
const Pgm& MacroRunner::Reservation() const {
  return ctx_.sched.pgms.at(ctx_.sched.CurSys).at(ctx_.sched.CurPgm);
}

const MacroStep& MacroRunner::CurStep() const {
  return ctx_.macros.Step(ctx_.sched.CurSys, ctx_.sched.MacroKind, stepNo_);
}

int MacroRunner::SignalNumber(int signal, int ch) {
  int v;
  switch (signal) {
    case kSigChDirect: return ch;
    case kSigChOnes: v = ch % 10; break;
    case kSigChTens: v = (ch % 100) / 10; break;
    case kSigChHundreds: v = ch / 100; break;
    default: return signal;
  }
  // A digit 0 is sent as number 10. Channel 105 gives 1, 10 and 5 for hundreds, tens and ones; the
  // direct channel and plain signals return earlier, unchanged.
  return v == 0 ? 10 : v;
}

void MacroRunner::Check(const TxStatus& s) {
  // Returns without setting portFailShown_, so a later port failure still gets its box.
  if (s.fault == TxStatus::Fault::Step) {
    if (ctx_.addNote) ctx_.addNote(std::string(kTxStepFailedText) + " " + s.why);
    return;
  }
  if (s.ok() || portFailShown_) return;
  // Once per run: a pulled cable fails every operation, and the run goes on regardless. The box
  // does not hold the run; the history keeps the failure after the box has gone.
  portFailShown_ = true;
  if (ctx_.addNote) ctx_.addNote(kPortFailText);
  ctx_.ui.Notify(kErrorTitle, kPortFailText, MsgIcon::Warning);
}

std::optional<int> MacroRunner::Tick() {
  // Closing puts runState_ back to Open, so without this guard a further tick would start the
  // macro over.
  if (closed_) return std::nullopt;
  const bool remote = ctx_.RemoteInUse;
  RecState& rec = ctx_.rec;
  int delay = 50;
  switch (runState_) {
    case RunStep::Open:
      msg2_ = ctx_.sched.MacroKind == kMacroStart ? "開始処理中" : "終了処理中";
      noAnswer_ = 0;
      delay = 50;
      runState_ = RunStep::Prepare;
      stepNo_ = 0;
      rec.startBoxesShown = false;
      // A recording already under way keeps its options; otherwise values left from an earlier
      // macro are reset here.
      if (!rec.Recording()) {
        rec.Fs44Opt = "9";
        rec.EmphOpt = "0";
        rec.GainOpt = "0";
      }
      break;

    case RunStep::Prepare:
      msg3_ = TrimBlanks(CurStep().StepComment);
      delay = 50;
      if (remote) Check(ctx_.transmitter.Prepare());
      runState_ = RunStep::SendCheck;
      break;

    case RunStep::SendCheck:
      if (remote) Check(ctx_.transmitter.SendCheck());
      runState_ = RunStep::ReadAnswer;
      delay = 100;
      break;

    case RunStep::ReadAnswer: {
      delay = 50;
      if (!remote) {
        runState_ = RunStep::SendStep;
        noAnswer_ = 0;
        break;
      }
      TxStatus s;
      const bool answered = ctx_.transmitter.CheckAnswered(s);
      Check(s);
      if (answered) {
        runState_ = RunStep::SendStep;
        noAnswer_ = 0;
        break;
      }
      runState_ = RunStep::Prepare;
      // Each silent check goes back to Prepare, and the fifth in a row gives up. An answer resets
      // the count. This exit bypasses Close, so no start notice is sent.
      if (++noAnswer_ < kMaxNoAnswer) break;
      // The controller stays silent: give the macro up. Steps done stay done.
      if (ctx_.addRireki) ctx_.addRireki(std::string(kNoAnswerMark));
      runState_ = RunStep::Open;
      closed_ = true;
      abandoned_ = true;
      ctx_.ui.Notify(kErrorTitle, kNoAnswerText, MsgIcon::Warning);
      return std::nullopt;
    }

    case RunStep::SendStep: {
      const MacroStep& st = CurStep();
      const int d = st.StepDevice, s = st.StepSignal, l = st.StepLength;
      // A zero in any of the three fields marks the end of the macro.
      if (d == 0 || s == 0 || l == 0) {
        Close();
        return std::nullopt;
      }
      // The step's length is the wait before EndSignal: 300 gives 300 ms, 20 is raised to 50.
      delay = std::max(l, 50);
      const bool recStep = s == kSigRecEnd || (s >= kSigRecStartFirst && s <= kSigRecStartLast) ||
                           (s >= kSigOptionFirst && s <= kSigOptionLast);
      if (ctx_.again && recStep) {
        // the recording runs as it is
      } else if (s == kSigRecEnd) {
        if (rec.Recording()) {
          ctx_.recorder.StopRecording();
          rec.RecFileName.clear();
        }
      } else if (s >= kSigRecStartFirst && s <= kSigRecStartLast) {
        if (!rec.Recording()) StartRecordingStep(s);
      } else if (s >= kSigOptionFirst && s <= kSigOptionLast) {
        // Options are taken only while nothing records, so their steps must come before the step
        // that starts the recording.
        if (!rec.Recording()) {
          if (s >= kSigFs44Fast && s <= kSigFs44Fast + 3)
            rec.Fs44Opt = std::to_string(s - kSigFs44Fast);
          else if (s == kSigDeEmphasis)
            rec.EmphOpt = "1";
          else if (s == kSigNormalize)
            rec.GainOpt = "1";
        }
      } else if (remote) {
        int v = SignalNumber(s, Reservation().PgmCh);
        // Dial and signal go out zero-based, so a channel digit 0, numbered 10, is sent as 9.
        Check(ctx_.transmitter.Send(d - 1, v - 1));
      }
      runState_ = RunStep::EndSignal;
      break;
    }

    case RunStep::EndSignal: {
      if (remote) Check(ctx_.transmitter.EndSignal());
      msg3_ = "次の信号を待機中";
      const MacroStep& st = CurStep();
      // An interval of 0 ends the macro after this step; the index test keeps stepNo_ within the
      // table.
      if (stepNo_ < kMacroSteps - 1 && st.StepInterval != 0) {
        // The next step's Prepare, SendCheck and ReadAnswer take 50 + 100 + 50 = 200 ms, so that
        // much is taken off. An interval of 1000 waits 800 here; one below 250 still comes to 250
        // in all.
        delay = std::max(st.StepInterval - 200, 50);
        runState_ = RunStep::Prepare;
        ++stepNo_;
      } else {
        Close();
        return std::nullopt;
      }
      break;
    }
  }
  return delay;
}

// The code holds two numbers: the last two digits choose the format, the hundreds the output form.
void MacroRunner::StartRecordingStep(int code) {
  RecState& rec = ctx_.rec;
  // The time of the scheduler pass that started the macro, not the clock's.
  rec.RecFileName = MacroRecFileName(Reservation().PgmComment, ctx_.sched.NowDT);
  const RecFormat* f = FindRecFormat(code % 100);
  // The form first: the recorder picks a name not yet used in the folders the form writes.
  rec.RecOutputForm = OutputForm(code / 100);
  rec.RecUntil = Reservation().PgmEnd;
  rec.RecSys = ctx_.sched.CurSys;
  // An unknown format counts as a failed start without calling the recorder. The macro carries on
  // with its next step either way.
  bool started = f && ctx_.recorder.StartRecording(f->rate, f->channels, f->bits);
  if (!started) {
    if (ctx_.addRireki) ctx_.addRireki(std::string(kRecFailMark));
    rec.RecFileName.clear();
  }
}

void MacroRunner::Close() {
  if (ctx_.sched.MacroKind == kMacroStart && !ctx_.again)
    ctx_.notice.SendStartNotice(Reservation().PgmComment);
  runState_ = RunStep::Open;
  closed_ = true;
  msg1_.clear();
  msg3_.clear();
}

}  // namespace zel
