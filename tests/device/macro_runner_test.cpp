/*
 * Drives MacroRunner through whole macros on a simulated clock and checks the commands written to
 * the port with their times, the labels, history marks, message boxes and recordings. The
 * RunnerTest fixture puts a fake clock, port and screen beneath Torvan and SerialTransmitter, and
 * Ctx() hands these shared objects to the runner. A test fills the step slots, then usually calls
 * Run(), which ticks the runner and advances the clock by the returned delay until no delay comes
 * back. Afterwards Sent() and Signals() read the port's log, while the recorder and notice fakes
 * hold what they were called with.
 */
#include "device/macro_runner.h"
#include "device/transmitter.h"

#include <gtest/gtest.h>

#include "fake_serial.h"

namespace zel {
namespace {

using test::FakeClock;
using test::FakeSerial;
using test::FakeUi;

// Logs rec_.RecFileName as it stands at the moment of the call. A test can therefore tell that the
// runner sets the name before StartRecording and clears it after StopRecording; the other order
// would log an empty or stale name.
class FakeRecorder final : public Recorder {
 public:
  explicit FakeRecorder(RecState& rec) : rec_(rec) {}
  bool StartRecording(int rate, int channels, int bits) override {
    starts.push_back({rec_.RecFileName, rate, channels, bits});
    return ok;
  }
  void StopRecording() override { stops.push_back(rec_.RecFileName); }
  struct Start {
    std::string name;
    int rate, channels, bits;
  };
  std::vector<Start> starts;
  std::vector<std::string> stops;
  bool ok = true;

 private:
  RecState& rec_;
};

class FakeNotice final : public StartNotice {
 public:
  void SendStartNotice(const std::string& comment) override { sent.push_back(comment); }
  std::vector<std::string> sent;
};

struct RunnerTest : ::testing::Test {
  FakeClock clock;
  FakeSerial port{clock};
  FakeUi ui;
  // Waits inside Torvan advance the fake clock instead of sleeping, so they show up in the logged
  // times. Members are initialised in declaration order, which is why clock, port and ui stand
  // above this line and tx below it.
  Torvan torvan{port, ui, clock, [this](int ms) { clock.AdvanceMs(ms); }};
  SerialTransmitter tx{torvan};
  Schedule sched;
  MacroTable macros;
  RecState rec;
  FakeRecorder recorder{rec};
  FakeNotice notice;
  std::vector<std::string> history;
  bool remote = true;
  int64_t closedAt = -1;

  RunnerTest() {
    sched.Resize(3, 5);
    SizeMacroTable(macros, 3);
    sched.CurSys = 2;
    sched.CurPgm = 1;
    sched.MacroKind = kMacroStart;
    // The time of the pass, 2024-03-15 19:00:00 written as digits. It is independent of the fake
    // clock, so tests can move the clock and see which of the two the runner uses.
    sched.NowDT = 20240315190000;
    sched.SystemName[2] = "ビデオ";
    Pgm& p = sched.at(2, 1);
    p.PgmCh = 305;
    p.PgmCount = 1;
    p.PgmComment = "ニュース";
  }

  // Picks the slot by the current MacroKind, so a test that wants an end macro has to switch the
  // kind before it fills the steps.
  MacroStep& Step(int slot) { return macros.Step(2, sched.MacroKind, slot); }

  // Takes the value of remote at the time of the call, so a test must clear it before building the
  // runner. The last empty braces leave the note callback unset; the test that needs notes builds
  // its own context.
  RunnerContext Ctx() {
    return {sched, macros, rec, recorder, notice, tx, ui,
            [this](const std::string& e) { history.push_back(e); }, remote, {}};
  }

  // Runs a whole macro; time 0 is the moment the window is shown.
  void Run(MacroRunner& r) {
    clock.AdvanceMs(kFirstTickMs);
    int ticks = 0;
    while (auto d = r.Tick()) {
      clock.AdvanceMs(*d);
      // A fatal assertion returns from this function alone: a runner that never closes leaves
      // closedAt at its former value, and the checks in the calling test still run.
      ASSERT_LT(++ticks, 10000) << "runner never closes";
    }
    closedAt = clock.MonotonicMs();
  }
  void Run() {
    MacroRunner r(Ctx());
    Run(r);
  }

  // Written commands with their times, CR shown as "|".
  std::vector<std::pair<int64_t, std::string>> Sent() const {
    std::vector<std::pair<int64_t, std::string>> v;
    for (const auto& o : port.ops)
      if (FakeSerial::IsWrite(o)) {
        std::string s = o.what;
        for (char& c : s)
          if (c == '\r') c = '|';
        v.push_back({o.ms, s});
      }
    return v;
  }
  // Keeps the commands that carry a dial and a signal, leaving out the CR CR pairs and the /c
  // checks around them.
  std::vector<std::string> Signals() const {
    std::vector<std::string> v;
    for (const auto& [ms, s] : Sent())
      if (s.rfind("/t", 0) == 0) v.push_back(s);
    return v;
  }
};

using Timeline = std::vector<std::pair<int64_t, std::string>>;

// A transmitter whose sends are told only at the end of the signal (as lircd's are).
class ScriptedTransmitter final : public Transmitter {
 public:
  TxStatus Prepare() override { return TxStatus::Ok(); }
  TxStatus SendCheck() override { return TxStatus::Ok(); }
  bool CheckAnswered(TxStatus& s) override {
    s = TxStatus::Ok();
    return true;
  }
  TxStatus Send(int dial, int signal) override {
    sent.push_back({dial, signal});
    return TxStatus::Ok();
  }
  TxStatus EndSignal() override {
    // The list holds one entry only between the first and second Send, so the first signal fails
    // at its end and the second one succeeds.
    return sent.size() == 1 ? TxStatus::Step("tuner KEY_1：lircd：no") : TxStatus::Ok();
  }
  std::vector<std::pair<int, int>> sent;
};

TEST_F(RunnerTest, AFailedSignalIsAHistoryNoteWithoutABoxAndTheMacroGoesOn) {
  // The values are device, signal, length in ms, interval in ms and comment. Device 1 with signal
  // 5 arrives at Send as {0, 4}, because both numbers are passed on zero-based.
  Step(0) = {1, 5, 300, 1000, ""};
  Step(1) = {2, 41, 500, 0, ""};
  ScriptedTransmitter scripted;
  std::vector<std::string> notes;
  RunnerContext c{sched, macros, rec, recorder, notice, scripted, ui,
                  [this](const std::string& e) { history.push_back(e); }, true,
                  [&notes](const std::string& t) { notes.push_back(t); }};
  MacroRunner r(c);
  Run(r);
  EXPECT_EQ(scripted.sent, (std::vector<std::pair<int, int>>{{0, 4}, {1, 40}}));
  EXPECT_EQ(notes, (std::vector<std::string>{std::string(kTxStepFailedText) + " tuner KEY_1：lircd：no"}));
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_TRUE(history.empty());
  EXPECT_EQ(notice.sent.size(), 1u) << "the macro ended normally";
}

TEST_F(RunnerTest, TwoStepsGoOutInOrderWithTheirSpacing) {
  Step(0) = {1, 5, 300, 1000, "  電源オン  "};
  Step(1) = {2, 41, 500, 0, "録画"};
  MacroRunner r(Ctx());
  EXPECT_EQ(r.LaMsg1(), "ニュース");
  EXPECT_EQ(r.LaMsg2(), "");
  Run(r);
  // The second step starts 200 ms early to make room for its CR CR, check and answer: 650 + 1000 -
  // 200 = 1450, so its signal leaves at 1650, a full interval after the first one ended. Its own
  // interval of 0 makes it the last step, and the runner closes with the ending CR CR at 1650 +
  // 500 = 2150.
  EXPECT_EQ(Sent(), (Timeline{{150, "||"},
                              {200, "/c|"},
                              {350, "/t0,4|"},  // first signal 350 ms after the window shows
                              {650, "||"},      // StepLength later
                              {1450, "||"},
                              {1500, "/c|"},
                              {1650, "/t1,40|"},  // StepInterval after the end of the first
                              {2150, "||"}}));
  EXPECT_EQ(closedAt, 2150);
  EXPECT_EQ(ui.beeps, 2);
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_TRUE(history.empty());
  EXPECT_EQ(notice.sent, std::vector<std::string>{"ニュース"});
  EXPECT_TRUE(r.closed());
  EXPECT_FALSE(r.abandoned());
  EXPECT_EQ(r.RunState(), RunStep::Open);
  EXPECT_EQ(r.LaMsg1(), "");
  EXPECT_EQ(r.LaMsg3(), "");
}

TEST_F(RunnerTest, LabelsFollowTheStates) {
  sched.MacroKind = kMacroEnd;
  Step(0) = {1, 5, 300, 1000, "  電源オフ  "};
  sched.at(2, 1).PgmComment = "とても長いコメントの予約です\r\n二行目";
  MacroRunner r(Ctx());
  EXPECT_EQ(r.LaMsg1(), "とても長いコメント");  // 18 bytes
  // The returned delays are ignored here, since the labels follow the number of ticks and not the
  // time. The sixth tick is the one that ends the signal and changes the third label to the
  // waiting text.
  r.Tick();
  EXPECT_EQ(r.LaMsg2(), "終了処理中");
  r.Tick();
  EXPECT_EQ(r.LaMsg3(), "電源オフ");
  r.Tick();
  r.Tick();
  r.Tick();
  EXPECT_EQ(r.LaMsg3(), "電源オフ");
  r.Tick();
  EXPECT_EQ(r.LaMsg3(), "次の信号を待機中");

  // Without a comment the first label falls back to the system's name, here SystemName[2].
  sched.at(2, 1).PgmComment.clear();
  EXPECT_EQ(MacroRunner(Ctx()).LaMsg1(), "ビデオ");
}

TEST_F(RunnerTest, ChannelDigits) {
  // Codes 100 to 103 derive the signal from the channel: the whole number, the ones, the tens and
  // the hundreds. A digit of 0 becomes 10, so channel 305 gives 305, 5, 10 and 3. Code 103 does
  // not strip the thousands, so 1234 gives 12. Another code, such as 41, passes through unchanged.
  struct Case {
    int ch, code, signal;
  } cases[] = {{305, 100, 305}, {305, 101, 5}, {305, 102, 10}, {305, 103, 3}, {0, 101, 10},
               {0, 102, 10},    {0, 103, 10},  {7, 101, 7},    {7, 102, 10},  {7, 103, 10},
               {12, 102, 1},    {1234, 103, 12}, {5, 41, 41}};
  for (const auto& c : cases)
    EXPECT_EQ(MacroRunner::SignalNumber(c.code, c.ch), c.signal) << c.ch << " " << c.code;

  // On the wire: dial and signal zero-based.
  for (int code : {100, 101, 102, 103}) Step(code - 100) = {3, static_cast<int16_t>(code), 60, 250, ""};
  Run();
  EXPECT_EQ(Signals(), (std::vector<std::string>{"/t2,304|", "/t2,4|", "/t2,9|", "/t2,2|"}));
}

TEST_F(RunnerTest, EmptyMacroStillChecksTheControllerAndNotifies) {
  Run();
  EXPECT_EQ(Sent(), (Timeline{{150, "||"}, {200, "/c|"}}));
  // This is the moment a first signal would have gone out, so the runner finds the macro empty
  // after the check has been answered, not before.
  EXPECT_EQ(closedAt, 350);
  EXPECT_EQ(notice.sent.size(), 1u);

  port.ops.clear();
  sched.MacroKind = kMacroEnd;  // an end macro never notifies
  Run();
  EXPECT_EQ(notice.sent.size(), 1u);
}

TEST_F(RunnerTest, WaysAMacroEnds) {
  // A zero length, device or signal ends the macro before that step is sent, while a zero interval
  // ends it after its step. One signal is expected either way, and the filled steps behind the
  // zero show that the runner does not skip ahead to them.
  struct Case {
    const char* what;
    std::vector<MacroStep> steps;
    int signals;
  } cases[] = {
      {"length 0", {{1, 1, 100, 300, ""}, {1, 2, 0, 300, ""}, {1, 3, 100, 300, ""}}, 1},
      {"device 0", {{1, 1, 100, 300, ""}, {0, 2, 100, 300, ""}, {1, 3, 100, 300, ""}}, 1},
      {"signal 0", {{1, 1, 100, 300, ""}, {1, 0, 100, 300, ""}, {1, 3, 100, 300, ""}}, 1},
      {"interval 0", {{1, 1, 100, 0, ""}, {1, 2, 100, 300, ""}}, 1},
  };
  for (const auto& c : cases) {
    // Blanks the slots first, so that steps left by a longer case before this one cannot add
    // signals to the count.
    for (int i = 0; i < kMacroSteps; ++i) Step(i) = {};
    for (size_t i = 0; i < c.steps.size(); ++i) Step(static_cast<int>(i)) = c.steps[i];
    port.ops.clear();
    Run();
    EXPECT_EQ(static_cast<int>(Signals().size()), c.signals) << c.what;
  }
}

TEST_F(RunnerTest, SlotNinetyNineEndsWithoutItsInterval) {
  // No slot holds a zero that would end the macro, so the end comes from running out of slots
  // after index 99.
  for (int i = 0; i < kMacroSteps; ++i) Step(i) = {1, 1, 50, 250, ""};
  Run();
  EXPECT_EQ(Signals().size(), 100u);
  EXPECT_EQ(Sent().back().first, closedAt);  // the last CR CR, then closed at once
}

TEST_F(RunnerTest, ShortLengthsAndIntervalsAreRaisedTo50) {
  // The length 10 becomes 50, so the signal lasts from 350 to 400. The interval leaves 100 - 200 =
  // -100 ms before the next lead-in, which is raised to 50 as well: CR CR at 450 and the signal at
  // 650, later than the interval of 100 asks for.
  Step(0) = {1, 1, 10, 100, ""};
  Step(1) = {1, 2, 10, 0, ""};
  Run();
  EXPECT_EQ(Sent(), (Timeline{{150, "||"}, {200, "/c|"}, {350, "/t0,0|"}, {400, "||"},
                              {450, "||"}, {500, "/c|"}, {650, "/t0,1|"}, {700, "||"}}));
}

TEST_F(RunnerTest, WithoutTheControllerNothingIsSentButStepsTakeTheirTime) {
  // The timetable stays the one used with a controller, so even the empty macro closes at 350
  // although no check is made.
  remote = false;
  Run();
  EXPECT_EQ(closedAt, 350);
  EXPECT_TRUE(port.ops.empty());

  Step(0) = {1, 5, 300, 1000, ""};
  Step(1) = {1, 6, 500, 0, ""};
  Run();
  EXPECT_TRUE(port.ops.empty());
  EXPECT_EQ(ui.beeps, 0);
  // 350 + 300 + 800 + 200 + 500 after the 350 of the first run
  EXPECT_EQ(closedAt - 350, 2150);
}

TEST_F(RunnerTest, RetriesEvery200msAndGoesOnAfterFourFailures) {
  Step(0) = {1, 1, 100, 300, ""};
  Step(1) = {1, 2, 100, 0, ""};
  // Just an answer of exactly one "Ok" with CR LF counts, so the bare "Ok", the doubled one and
  // "xx" fail like silence does. The four failures of the first step and the one of the second
  // make five, yet the macro is not abandoned, because the count starts afresh with a new step.
  port.answers = {"", "Ok", "Ok\r\nOk\r\n", "xx", "Ok\r\n", "", "Ok\r\n"};
  MacroRunner r(Ctx());
  Run(r);
  std::vector<int64_t> checks;
  for (const auto& [ms, s] : Sent())
    if (s == "/c|") checks.push_back(ms);
  // The check at 1000 succeeds, so the signal runs from 1150 to 1250. The interval leaves 300 -
  // 200 = 100 ms, which puts the next CR CR at 1350 and its check at 1400.
  EXPECT_EQ(checks, (std::vector<int64_t>{200, 400, 600, 800, 1000, 1400, 1600}));
  EXPECT_EQ(Signals().size(), 2u);
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_TRUE(history.empty());
  EXPECT_FALSE(r.abandoned());
}

TEST_F(RunnerTest, FiveSilentChecksAbandonTheMacro) {
  Step(0) = {1, 1, 100, 300, ""};
  Step(1) = {1, 2, 100, 0, ""};
  // The first step uses up the good answer; the five silent ones belong to the second step and
  // reach its limit.
  port.answers = {"Ok\r\n", "", "", "", "", ""};
  MacroRunner r(Ctx());
  Run(r);
  EXPECT_TRUE(r.abandoned());
  EXPECT_EQ(Signals().size(), 1u);  // the first step stays done
  EXPECT_EQ(history, std::vector<std::string>{"◆応"});
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].title, "エラー発生");
  EXPECT_EQ(ui.boxes[0].text, "トルバン２の応答がありません");
  EXPECT_TRUE(ui.boxes[0].notice) << "the box does not hold the run";
  // The start notice belongs to the normal end of a start macro, so an abandoned one sends none.
  EXPECT_TRUE(notice.sent.empty());
  EXPECT_EQ(r.RunState(), RunStep::Open);
}

TEST_F(RunnerTest, HistoryLinesGoIntoTheTableWithThePassTime) {
  std::vector<std::string> lines(kRirekiMax);
  MainView view = MainView::Minimised;
  RunnerContext ctx = Ctx();
  ctx.addRireki = RirekiWriter(lines, sched, [&] { return view; });
  port.answer = "";
  Step(0) = {1, 1, 100, 0, ""};
  clock.AdvanceSeconds(30);  // the runner writes the time of the pass, not the clock's
  MacroRunner r(ctx);
  Run(r);
  EXPECT_EQ(lines[0], RirekiLine(sched, 20240315190000, MainView::Minimised, "◆応"));
  EXPECT_EQ(lines[0].rfind("◆応 24-03-15", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "");
}

TEST_F(RunnerTest, APulledDeviceShowsPortFailuresAndEndsWithNoAnswer) {
  Step(0) = {1, 1, 100, 300, ""};
  Step(1) = {1, 2, 100, 0, ""};
  port.answers = {"Ok\r\n"};
  MacroRunner r(Ctx());
  clock.AdvanceMs(kFirstTickMs);
  // Stops as soon as the state is EndSignal, when the signal has been sent and its ending CR CR is
  // still due. The delays are dropped because the state matters here, not the time.
  while (r.Tick() && r.RunState() != RunStep::EndSignal) {
  }
  port.pulled = true;  // gone while the first signal is out
  int ticks = 0;
  while (auto d = r.Tick()) {
    clock.AdvanceMs(*d);
    ASSERT_LT(++ticks, 100);
  }
  EXPECT_TRUE(r.abandoned());
  EXPECT_EQ(history, std::vector<std::string>{"◆応"});
  // The ending CR CR, then five tries of CR CR, check and read all fail: the port's box once,
  // then the controller's silence.
  ASSERT_EQ(ui.boxes.size(), 2u);
  EXPECT_EQ(ui.boxes[0].title, "エラー発生");
  EXPECT_EQ(ui.boxes[0].text, "ＣＯＭポートが異常です！");
  EXPECT_EQ(ui.boxes[1].text, "トルバン２の応答がありません");
  EXPECT_TRUE(ui.boxes[0].notice && ui.boxes[1].notice);
}

TEST_F(RunnerTest, AJammedLineCostsOneBoxPerRunAndTheMacroGoesOn) {
  Step(0) = {1, 1, 100, 0, ""};
  port.stuckBytes = 3;
  MacroRunner r(Ctx());
  Run(r);
  // CR CR, check, signal and the ending CR CR each time out; the answer was still read.
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, "ＣＯＭポートが異常です！");
  EXPECT_EQ(Signals().size(), 1u);
  EXPECT_FALSE(r.abandoned());
}

TEST_F(RunnerTest, RecordingSteps) {
  Step(0) = {1000, 10002, 1000, 300, "Fs44 High"};
  Step(1) = {1000, 10010, 1000, 300, ""};
  // A recording code is the output form times 100 plus the format number, so 301 is form 3 with
  // format 1.
  Step(2) = {1000, 301, 1000, 300, ""};   // 48 kHz stereo 16 bit, MP3a
  Step(3) = {1000, 10011, 1000, 300, ""};  // ignored: a recording runs
  Step(4) = {1000, 202, 1000, 300, ""};    // ignored: a recording runs
  Step(5) = {1000, 200, 1000, 300, ""};
  Step(6) = {1000, 200, 1000, 0, ""};      // no recording: nothing
  sched.at(2, 1).PgmComment = "a/b:c";
  rec.Fs44Opt = "1";  // left over from an earlier run: reset in state 0
  rec.GainOpt = "1";
  Run();
  ASSERT_EQ(recorder.starts.size(), 1u);
  // Slash and colon, which Windows file names cannot hold, come out as full-width characters.
  EXPECT_EQ(recorder.starts[0].name, "a／b：c_2024_0315_190000.WAV");
  EXPECT_EQ(recorder.starts[0].rate, 48000);
  EXPECT_EQ(recorder.starts[0].channels, 2);
  EXPECT_EQ(recorder.starts[0].bits, 16);
  // The stop was logged with the name still set, so the runner clears RecFileName after
  // StopRecording returns.
  EXPECT_EQ(recorder.stops, std::vector<std::string>{"a／b：c_2024_0315_190000.WAV"});
  EXPECT_EQ(rec.RecFileName, "");
  EXPECT_EQ(rec.RecOutputForm, "MP3a");
  EXPECT_EQ(rec.Fs44Opt, "2");
  EXPECT_EQ(rec.EmphOpt, "1");
  // State 0 resets the leftover "1", and the step with 10011 comes while the recording runs, so
  // nothing raises the gain option again.
  EXPECT_EQ(rec.GainOpt, "0");
  EXPECT_TRUE(Signals().empty());  // recorder steps send no signal, but still check
  EXPECT_EQ(ui.beeps, 0);
  EXPECT_TRUE(history.empty());
}

TEST_F(RunnerTest, OptionsStayWhileARecordingRunsAcrossMacros) {
  // A name in RecFileName is what marks a recording as running. It holds off both the reset in
  // state 0 and the option step below.
  rec.RecFileName = "running.WAV";
  rec.Fs44Opt = "3";
  Step(0) = {1000, 10000, 1000, 0, ""};
  Run();
  EXPECT_EQ(rec.Fs44Opt, "3");
  EXPECT_TRUE(recorder.starts.empty());
}

TEST_F(RunnerTest, FailedRecordingStartsAreMarkedAndTheMacroGoesOn) {
  NoRecorder none;
  sched.at(2, 1).PgmComment = "";
  Step(0) = {1000, 1002, 1000, 300, ""};  // WAVE+WMAb, 44.1 kHz stereo
  Step(1) = {1, 1, 100, 300, ""};
  Step(2) = {1000, 209, 1000, 0, ""};     // FormatNo 9: no such format
  RunnerContext ctx = Ctx();
  // The recorder is bound when the context is built, so swapping it takes a new context made from
  // the parts of the first.
  RunnerContext c{ctx.sched, ctx.macros, ctx.rec, none, ctx.notice, ctx.transmitter, ctx.ui,
                  ctx.addRireki, true, {}};
  MacroRunner r(c);
  Run(r);
  // The first mark comes from the refused start, the second from 209, which splits into form 2 and
  // the unknown format 9. Neither leaves a file name behind, so no recording counts as running
  // afterwards.
  EXPECT_EQ(history, (std::vector<std::string>{"◆容", "◆容"}));
  EXPECT_EQ(rec.RecFileName, "");
  EXPECT_EQ(rec.RecOutputForm, "WAVE");  // set even when the start failed
  EXPECT_EQ(Signals().size(), 1u);
  EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(RunnerTest, RecordingNameCarriesTheTimeOfThePassNotTheClock) {
  Step(0) = {1000, 201, 1000, 0, ""};
  // An empty comment drops the underscore too, so the name begins with the date.
  sched.at(2, 1).PgmComment = "";
  clock.AdvanceSeconds(3600);
  Run();
  ASSERT_EQ(recorder.starts.size(), 1u);
  EXPECT_EQ(recorder.starts[0].name, "2024_0315_190000.WAV");
  EXPECT_EQ(rec.RecFileName, "2024_0315_190000.WAV");
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

// The start macro once more for a silent recording: its signals go out again, its recording
// steps (a stop among them) leave the recording alone, and no second start notice is sent.
TEST_F(RunnerTest, StartMacroAgainSkipsRecordingStepsAndTheNotice) {
  rec.RecFileName = "running.WAV";
  rec.Fs44Opt = "3";
  Step(0) = {1, 3, 100, 300, "電源"};
  Step(1) = {1000, 200, 100, 300, "REC END"};
  Step(2) = {1000, 401, 100, 300, "録音"};
  Step(3) = {1000, 10000, 100, 300, ""};
  Step(4) = {2, 5, 100, 0, "チャンネル"};
  RunnerContext c = Ctx();
  // The stop in slot 1 is the step that depends on this flag. Slots 2 and 3 would be ignored
  // anyway, since RecFileName says that a recording is running.
  c.again = true;
  MacroRunner r(c);
  Run(r);
  EXPECT_EQ(Signals().size(), 2u);
  EXPECT_TRUE(recorder.stops.empty());
  EXPECT_TRUE(recorder.starts.empty());
  EXPECT_EQ(rec.RecFileName, "running.WAV");
  EXPECT_EQ(rec.Fs44Opt, "3");
  EXPECT_TRUE(notice.sent.empty());
  EXPECT_TRUE(history.empty());
}

}  // namespace
}  // namespace zel
