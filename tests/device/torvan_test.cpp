/*
 * Checks the bytes, their order and the failure handling of the serial controller class against a
 * fake port, clock and UI. The port logs its operations, and the tests compare that log with the
 * expected sequence. Time is simulated: the sleep handed to the class moves the fake clock
 * forward, so waiting up to a bound takes no real time.
 */
#include "device/torvan.h"

#include <gtest/gtest.h>

#include "fake_serial.h"

namespace zel {
namespace {

using test::FakeClock;
using test::FakeSerial;
using test::FakeUi;

struct TorvanTest : ::testing::Test {
  FakeClock clock;
  FakeSerial port{clock};
  FakeUi ui;
  Torvan torvan{port, ui, clock, [this](int ms) { clock.AdvanceMs(ms); }};

  std::vector<std::string> Ops() const {
    std::vector<std::string> v;
    for (const auto& o : port.ops) v.push_back(o.what);
    return v;
  }
};

TEST_F(TorvanTest, CommandsGoOutAsTheControllerExpects) {
  ASSERT_TRUE(torvan.SendCrCr().ok());
  ASSERT_TRUE(torvan.SendCheck().ok());
  ASSERT_TRUE(torvan.SendSignal(0, 4).ok());
  ASSERT_TRUE(torvan.SendSignal(5, 40).ok());
  // A signal clears the input just before its command goes out, so two signals give two
  // discard/write pairs. SendCheck clears both directions, SendCrCr neither.
  EXPECT_EQ(Ops(), (std::vector<std::string>{"\r\r", "discard-in", "discard-out", "/c\r",
                                             "discard-in", "/t0,4\r", "discard-in", "/t5,40\r"}));
  EXPECT_EQ(ui.beeps, 2);  // one beep per signal, none for the others
}

TEST_F(TorvanTest, CheckAnswerMustBeExactlyOkCrLf) {
  // Left over from before the check. Had SendCheck not discarded it, ReadText would return
  // "staleOk\r\n" and the exact comparison would fail.
  port.rx = "stale";
  port.answer = "Ok\r\n";
  torvan.SendCheck();  // throws the stale text away
  SerialStatus s;
  EXPECT_TRUE(Torvan::IsCheckAnswer(torvan.ReadText(s)));
  EXPECT_TRUE(s.ok());
  EXPECT_EQ(torvan.ReadText(s), "");  // the buffer was emptied

  for (const char* bad : {"Ok\r", "Ok\r\n\r\n", "OK\r\n", " Ok\r\n", "Ok\n", ""})
    EXPECT_FALSE(Torvan::IsCheckAnswer(bad)) << bad;
}

TEST_F(TorvanTest, InitBlockIs256BytesEndingIn141FF) {
  ASSERT_TRUE(torvan.SendInitBlock().ok());
  auto ops = Ops();
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0], "config");  // settings again before the block
  const std::string& b = ops[1];
  ASSERT_EQ(b.size(), 256u);
  EXPECT_EQ(static_cast<uint8_t>(b[0]), 0xA2);
  EXPECT_EQ(static_cast<uint8_t>(b[16]), 0x9D);
  EXPECT_EQ(static_cast<uint8_t>(b[63]), 0x06);
  EXPECT_EQ(static_cast<uint8_t>(b[112]), 0x4C);
  EXPECT_EQ(static_cast<uint8_t>(b[114]), 0xC9);
  // 115 leading bytes plus 141 of FF make up the 256.
  EXPECT_EQ(b.substr(115), std::string(141, '\xFF'));
}

TEST_F(TorvanTest, WaitSendDoneGivesUpAfterItsBoundAndDropsTheBytes) {
  port.stuckBytes = 12;
  int64_t t0 = clock.MonotonicMs();
  SerialStatus s = torvan.SendCrCr();
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.fault, SerialFault::Other);
  EXPECT_EQ(s.code, ETIMEDOUT);
  EXPECT_GE(clock.MonotonicMs() - t0, kSendDoneBoundMs);
  // Allows 5 ms beyond the bound for the last waiting step.
  EXPECT_LE(clock.MonotonicMs() - t0, kSendDoneBoundMs + 5);
  EXPECT_EQ(Ops().back(), "discard-out");
}

TEST_F(TorvanTest, FailuresStopTheOperationAndAreReported) {
  port.pulled = true;
  EXPECT_FALSE(torvan.SendSignal(0, 1).ok());
  EXPECT_EQ(ui.beeps, 0);
  // A working port logs two operations for a signal, the discard and the write.
  EXPECT_EQ(Ops().size(), 1u);  // stopped at the first failing call
  SerialStatus s;
  torvan.ReadText(s);
  EXPECT_FALSE(s.ok());
}

}  // namespace
}  // namespace zel
