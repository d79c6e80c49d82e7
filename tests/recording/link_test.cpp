#include "recording/link.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include <QLocalSocket>
#include <QCoreApplication>
#include <QTest>
#include <functional>
#include <memory>
#include <vector>

#include "tests/support/fakes.h"
#include "tests/support/qt_app.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_for.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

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
  test::FakeClock clock;
  ScriptPump pump{clock};
  std::vector<std::string> history;
  int starts = 0;
  long pid = 4242;
  bool running = true;
  RecorderLink link{clock, pump, [this](const std::string& e) { history.push_back(e); },
                    [this](const std::string&, const std::string&) {
                      ++starts;
                      return pid;
                    },
                    [this](long) { return running; },
                    [this](long p) { ended.push_back(p); }};
  std::vector<long> ended;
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
  // A recorder left idle by a failed start is told "Stop" and, deaf, ended.
  EXPECT_EQ(link.command(), "");
  EXPECT_EQ(ended, (std::vector<long>{4242}));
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

// A stop while the start waits (FreeSpaceWatch, say): the start ends at its next wait, sends no
// file name and no "Start", and the recorder hears "Stop" and leaves.
TEST_F(LinkTest, StopDuringTheStartEndsItAndTheRecorder) {
  Cooperative();
  auto play = pump.answer;
  pump.answer = [&] {
    if (link.command() == "Bit=16") link.CancelStart();
    if (link.command() == "Stop") {
      link.SetReply("Stop:OK");
      running = false;
      return;
    }
    play();
  };
  EXPECT_FALSE(Start());
  EXPECT_EQ(sent, (std::vector<std::string>{"Fs=48000", "Ch=2", "Bit=16", "Stop"}));
  EXPECT_TRUE(ended.empty());
  EXPECT_FALSE(link.Busy());
  // Outside a start a cancel does nothing.
  running = true;
  sent.clear();
  link.CancelStart();
  link.SetReply("");
  Cooperative();
  EXPECT_TRUE(Start());
}

// A socket file as a killed program leaves it: bound, nobody listening.
void DeadSocket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ::close(fd);
}

TEST(LinkSockets, OneProgramPerNameAndStaleOnesRemoved) {
  test::QtApp();
  test::TempDir d;
  const fs::path live = d / "ZelSoundRecorder-a";
  LinkReceiver first, second;
  ASSERT_TRUE(first.Listen(live.string()));
  EXPECT_FALSE(second.Listen(live.string()));  // a live recorder of that name refuses the next
  DeadSocket(d / "ZelTimer-1");
  ::close(::open((d / "ZelTimer-1.lock").c_str(), O_CREAT | O_WRONLY, 0600));  // its lock free
  DeadSocket(d / "ZelTimer-2");  // an older one without a lock
  DeadSocket(d / "other");
  RemoveStaleLinkSockets(d.path().string());
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(d / "other"));
  for (const char* gone : {"ZelTimer-1", "ZelTimer-1.lock", "ZelTimer-2"})
    EXPECT_FALSE(fs::exists(d / gone)) << gone;
  // A stale socket of a name is replaced by the next program that takes its lock.
  DeadSocket(d / "ZelSoundRecorder-b");
  LinkReceiver b;
  EXPECT_TRUE(b.Listen((d / "ZelSoundRecorder-b").string()));
  // The names carry the data folder: the same folder however spelt, another folder another name.
  EXPECT_EQ(RecorderSocketName(d.path().string()), RecorderSocketName((d.path() / ".").string()));
  EXPECT_NE(RecorderSocketName(d.path().string()), RecorderSocketName((d / "other").string()));
  EXPECT_EQ(RecorderSocketName("/x").rfind("ZelSoundRecorder-", 0), 0u);
}

// A flood from a local process: connections beyond the bound, a 4 GB length prefix and bytes
// that never make a frame each lose their own connection; the server and a well-behaved peer
// go on.
TEST(LinkSockets, AFloodDropsTheOffendersNeverTheServer) {
  test::QtApp();
  test::TempDir d;
  const std::string path = (d / "ZelTimer-9").string();
  LinkReceiver in;
  std::vector<std::string> got;
  in.onText = [&](const std::string& t) { got.push_back(t); };
  ASSERT_TRUE(in.Listen(path));
  auto pump = [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); };
  LinkSender good(path);
  ASSERT_TRUE(good.Send("Open"));
  ASSERT_TRUE(test::WaitFor([&] { pump(); return got.size() == 1; }, 5));
  std::vector<std::unique_ptr<QLocalSocket>> flood;
  for (int i = 0; i < 3 * kLinkMaxConnections; ++i) {
    flood.push_back(std::make_unique<QLocalSocket>());
    flood.back()->connectToServer(QString::fromStdString(path));
    flood.back()->waitForConnected(500);
    pump();
  }
  ASSERT_TRUE(test::WaitFor([&] { pump(); return in.connections() == kLinkMaxConnections; }, 5));
  // A length prefix of 4 GB, and one just over the bound followed by its bytes.
  auto send = [&](QLocalSocket& s, const QByteArray& b) {
    s.write(b);
    s.flush();
  };
  send(*flood[0], QByteArray("\xff\xff\xff\xff", 4));
  send(*flood[1], LinkFrame(std::string(kLinkMaxFrame + 1, 'x')));
  ASSERT_TRUE(test::WaitFor([&] { pump(); return in.connections() == kLinkMaxConnections - 2; }, 5));
  EXPECT_EQ(got.size(), 1u);
  // The good peer still talks on; a newcomer is served again now that there is room.
  ASSERT_TRUE(good.Send("Start:BUSY"));
  LinkSender later(path);
  ASSERT_TRUE(later.Send("Stop:OK"));
  ASSERT_TRUE(test::WaitFor([&] { pump(); return got.size() == 3; }, 5));
  EXPECT_EQ(got, (std::vector<std::string>{"Open", "Start:BUSY", "Stop:OK"}));
  bool bad = false;
  QByteArray huge("\x00\x00\x00\x01", 4);
  EXPECT_TRUE(TakeLinkFrames(huge, &bad).empty());
  EXPECT_TRUE(bad);
}

// A peer that reads nothing for a while never holds the sender (it would wait here for good):
// what its socket does not take goes later, every frame in order. A peer that listens anew
// under the same name gets the next frame on a new connection.
TEST(LinkSockets, ASlowPeerGetsEveryFrameInOrderAndARestartedOneTheNext) {
  test::QtApp();
  test::TempDir d;
  const std::string path = (d / "ZelTimer-8").string();
  auto in = std::make_unique<LinkReceiver>();
  std::vector<std::string> got;
  auto keep = [&](const std::string& t) { got.push_back(t); };
  in->onText = keep;
  ASSERT_TRUE(in->Listen(path));
  auto pump = [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); };
  LinkSender out(path);
  std::vector<std::string> sent;
  for (int i = 0; i < 40; ++i) {  // far more than a socket holds unread
    sent.push_back(std::to_string(i) + std::string(60000, 'a' + i % 26));
    ASSERT_TRUE(out.Send(sent.back()));
  }
  ASSERT_TRUE(test::WaitFor([&] { pump(); return got.size() == sent.size(); }, 10));
  EXPECT_EQ(got, sent);
  in = std::make_unique<LinkReceiver>();
  got.clear();
  in->onText = keep;
  ASSERT_TRUE(in->Listen(path));
  ASSERT_TRUE(out.Send("Stop:OK"));
  ASSERT_TRUE(test::WaitFor([&] { pump(); return got.size() == 1; }, 5));
  EXPECT_EQ(got[0], "Stop:OK");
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

namespace zel {
namespace {

// The levels `record` sends go to their own handler: the last reply, which holds the recorder's
// state, stays as it was.
TEST_F(LinkTest, LevelTextsNeverBecomeTheLastReply) {
  std::vector<std::string> levels;
  link.onLevelText = [&](const std::string& t) { levels.push_back(t); };
  ASSERT_TRUE(link.Setup());
  LinkSender rec(link.replyPath());
  ASSERT_TRUE(rec.Send("Start:BUSY"));
  ASSERT_TRUE(rec.Send("Level=0,2,-20.00,-23.01,-20.00,-23.01,-20.00,-20.00"));
  ASSERT_TRUE(rec.Send("Loudness=-20.00,0.00,-20.00,96000,0"));
  QTRY_COMPARE(levels.size(), size_t(2));
  EXPECT_EQ(link.reply(), "Start:BUSY");
  EXPECT_TRUE(link.Busy());
  EXPECT_EQ(levels[1].rfind("Loudness=", 0), 0u);
  rec.Close();
  link.Close();
}

}  // namespace
}  // namespace zel
