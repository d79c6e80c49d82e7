/*
 * Drives the text protocol between zel and its separate recording program on a fake clock, so
 * waits of a minute pass at once. A start launches the program, waits for "Open" and then sends
 * one command at a time, each of which needs its reply before the next. While the link waits it
 * calls the pump, which moves the clock on and lets a scripted recorder set the reply. The last
 * test checks how such texts are framed as bytes.
 */
#include "recording/link.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tests/support/fakes.h"
#include "tests/support/qt_app.h"

namespace zel {
namespace {

// A pump on the fake clock whose `answer` plays the recorder: it sees the last command and may
// set a reply.
class ScriptPump final : public EventPump {
 public:
  explicit ScriptPump(test::FakeClock& c) : clock_(c) {}
  void ProcessFor(int ms) override {
    // A wait of 0 ms still moves the clock by one; otherwise a loop that waits for a deadline
    // could spin for ever.
    clock_.AdvanceMs(std::max(ms, 1));
    if (answer) answer();
  }
  // Left empty, the recorder is silent and only time passes.
  std::function<void()> answer;

 private:
  test::FakeClock& clock_;
};

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override { test::QtApp(); }
  // Declared before pump and link, which are built on it.
  test::FakeClock clock;
  ScriptPump pump{clock};
  std::vector<std::string> history;
  int starts = 0;
  // What the launcher returns; 0 means that the program could not be started.
  long pid = 4242;
  bool running = true;
  RecorderLink link{clock, pump, [this](const std::string& e) { history.push_back(e); },
                    [this](const std::string&, const std::string&) {
                      ++starts;
                      return pid;
                    },
                    [this](long) { return running; }};
  std::vector<std::string> sent;
  std::string lastSeen;

  // A recorder that says "Open" once started and acknowledges every command.
  void Cooperative() {
    link.onShow = [this](const std::string& c, const std::string&) {
      // Keeps a command once even if it is shown several times in a row, and skips the empty text.
      if (c != lastSeen && !c.empty()) sent.push_back(c);
      lastSeen = c;
    };
    pump.answer = [this] {
      if (starts > 0 && link.reply().empty()) link.SetReply("Open");
      const std::string& c = link.command();
      // Skips a command that already has its answer: "Start:BUSY" begins with "Start:" and must
      // stay, as it marks the recording as running.
      if (c.empty() || link.reply().rfind(c + ":", 0) == 0) return;
      if (c == "Start") link.SetReply("Start:BUSY");
      else link.SetReply(c + ":OK");
    };
  }
  bool Start() { return link.StartLinkRecording(48000, 2, 16, 3000, 0, "/rec/A.WAV"); }
};

TEST_F(LinkTest, StartSendsTheTableAndBusyRefusesTheNextUntilItsRecorderEnds) {
  Cooperative();
  ASSERT_TRUE(Start());
  EXPECT_EQ(sent, (std::vector<std::string>{"Fs=48000", "Ch=2", "Bit=16", "Input=0", "Buffer=3000",
                                            "FileName=/rec/A.WAV", "Start"}));
  EXPECT_TRUE(link.Busy());
  // Refused before anything is launched, so the count of starts stays at 1.
  EXPECT_FALSE(Start());
  EXPECT_EQ(starts, 1);
}

TEST_F(LinkTest, StaleBusyOfAnEndedRecorderDoesNotRefuse) {
  Cooperative();
  ASSERT_TRUE(Start());
  running = false;  // the recorder of that BUSY has gone
  pump.answer = nullptr;
  const int64_t t0 = clock.MonotonicMs();
  EXPECT_FALSE(Start());  // the new one says nothing and is seen to have ended at once
  EXPECT_EQ(starts, 2);
  // Far below the 60 s that a silent but living recorder is given.
  EXPECT_LT(clock.MonotonicMs() - t0, 1000);
}

TEST_F(LinkTest, RecordThatCannotStartFailsAtOnce) {
  pid = 0;
  const int64_t t0 = clock.MonotonicMs();
  EXPECT_FALSE(Start());
  EXPECT_LT(clock.MonotonicMs() - t0, 100);
  EXPECT_EQ(history, (std::vector<std::string>{"Error=録音プログラム record を起動できません"}));
}

TEST_F(LinkTest, SilentRecorderTimesOut) {
  // Running but never "Open": 60 s. A command never acknowledged: about 5 s.
  int64_t t0 = clock.MonotonicMs();
  EXPECT_FALSE(Start());
  EXPECT_GE(clock.MonotonicMs() - t0, 60000);
  EXPECT_LT(clock.MonotonicMs() - t0, 61000);
  t0 = clock.MonotonicMs();
  EXPECT_FALSE(link.SendLinkCommand("Fs=8000"));
  EXPECT_GE(clock.MonotonicMs() - t0, 5000);
  EXPECT_LT(clock.MonotonicMs() - t0, 5300);
}

TEST_F(LinkTest, StaleOpenEndsTheWaitAtOnceAndAnErrorReplyGoesToTheHistory) {
  // Left over from an earlier run, this text satisfies the wait for "Open" immediately, so the
  // test reaches the first command without the long wait.
  link.SetReply("Open");
  pump.answer = [this] {
    if (link.command() == "Fs=48000") link.SetReply("Error=録音デバイス「hw:9」が見つかりません。");
  };
  const int64_t t0 = clock.MonotonicMs();
  EXPECT_FALSE(Start());
  EXPECT_LT(clock.MonotonicMs() - t0, 6000);
  EXPECT_EQ(history, (std::vector<std::string>{"Error=録音デバイス「hw:9」が見つかりません。"}));
}

TEST_F(LinkTest, StopOkThenResetEmptiesBothTextsElseTheHistorySays) {
  Cooperative();
  ASSERT_TRUE(Start());
  link.StopLinkRecording();
  EXPECT_EQ(link.command(), "");
  EXPECT_EQ(link.reply(), "");
  EXPECT_TRUE(history.empty());

  ASSERT_TRUE(Start());
  pump.answer = nullptr;  // the recorder was killed
  link.StopLinkRecording();
  EXPECT_EQ(history, (std::vector<std::string>{"録音の終了を検出できませんでした"}));
  EXPECT_TRUE(link.Busy());  // "BUSY" stays: the exit warns
}

TEST(LinkFrames, LengthPrefixedUtf8) {
  QByteArray b = LinkFrame("Fs=48000") + LinkFrame("") + LinkFrame("FileName=/録音/A.WAV");
  // Only the first 5 bytes of a fourth frame have arrived. They must stay in the buffer until the
  // rest comes, while the three complete frames, the empty one included, are taken out.
  b.append(LinkFrame("Sto").left(5));
  auto frames = TakeLinkFrames(b);
  EXPECT_EQ(frames, (std::vector<std::string>{"Fs=48000", "", "FileName=/録音/A.WAV"}));
  EXPECT_EQ(b.size(), 5);
}

}  // namespace
}  // namespace zel
