/*
 * Builds the controller's messages, queues them on the serial port and holds the calling thread
 * until the send buffer is empty. Each queued message ends in WaitSendDone, which polls OutQueue
 * against the monotonic clock. The first step that fails ends the method, and its status goes to
 * the caller.
 */
#include "device/torvan.h"

#include <cerrno>
#include <chrono>
#include <thread>

namespace zel {

namespace {

constexpr std::array<uint8_t, kInitBlockSize> MakeInitBlock() {
  constexpr uint8_t head[] = {
      0xA2, 0x10, 0xBD, 0x23, 0x10, 0x9D, 0x00, 0x01, 0xCA, 0x10, 0xF7, 0xA2, 0x40, 0xBD, 0x33, 0x10,
      0x9D, 0x00, 0x0B, 0xCA, 0x10, 0xF7, 0x3C, 0x00, 0x2B, 0x3C, 0x00, 0x2C, 0x3C, 0x32, 0x06, 0x58,
      0x4C, 0x00, 0x0B, 0x7F, 0xD7, 0x3C, 0x80, 0xDF, 0x8F, 0xDE, 0x42, 0xEA, 0x20, 0x58, 0xC4, 0x4C,
      0x15, 0x0B, 0x00, 0x4F, 0xFE, 0x6F, 0xFF, 0x8F, 0xFE, 0x3C, 0x00, 0xDA, 0xCF, 0xDA, 0x64, 0x06,
      0xD0, 0x05, 0x6F, 0xFE, 0x4C, 0x00, 0x01, 0xC2, 0x9F, 0xFE, 0x7F, 0xFF, 0x20, 0xEE, 0xC0, 0x20,
      0xC8, 0xC5, 0x9F, 0xFC, 0x20, 0x2A, 0x0B, 0xA5, 0x25, 0xD0, 0xED, 0x80, 0xD6, 0xA7, 0x23, 0x01,
      0x60, 0xBF, 0x23, 0x3C, 0x00, 0x2A, 0xA2, 0x00, 0x20, 0x44, 0xCD, 0xC9, 0x2F, 0xD0, 0xF1, 0xE8,
      0x4C, 0x9E, 0xC9};
  // Catches a lost or added byte, which the padding below would otherwise hide.
  static_assert(sizeof head == 115);
  std::array<uint8_t, kInitBlockSize> b{};
  for (size_t i = 0; i < b.size(); ++i) b[i] = i < sizeof head ? head[i] : 0xFF;
  return b;
}

}  // namespace

// Initialised by a constant expression, so it is ready before any dynamic initialiser runs.
const std::array<uint8_t, kInitBlockSize> InitBlock = MakeInitBlock();

std::string_view InitBlockBytes() {
  // The length is given explicitly because the block contains zero bytes, where a C string would
  // end.
  return {reinterpret_cast<const char*>(InitBlock.data()), InitBlock.size()};
}

Torvan::Torvan(SerialPort& port, Ui& ui, const Clock& clock, Sleeper sleepMs)
    : port_(port), ui_(ui), clock_(clock), sleep_(std::move(sleepMs)) {}

void Torvan::RealSleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Dial 2 and signal 15 give "/t2,15" and a CR.
std::string Torvan::SignalCommand(int dial, int signal) {
  return "/t" + std::to_string(dial) + "," + std::to_string(signal) + "\r";
}

SerialStatus Torvan::WaitSendDone() {
  const int64_t start = clock_.MonotonicMs();
  for (;;) {
    SerialStatus s;
    int n = port_.OutQueue(s);
    if (!s.ok()) return s;
    if (n <= 0) return SerialStatus::Ok();
    // Tested after the queue, so a buffer found empty late still counts as sent.
    if (clock_.MonotonicMs() - start >= kSendDoneBoundMs) {
      // The result is ignored: the timeout is what gets reported.
      port_.DiscardOut();
      return SerialStatus::Fail(SerialFault::Other, ETIMEDOUT,
                                "send buffer did not drain (" + std::to_string(n) +
                                    " bytes left)");
    }
    // A millisecond is about one byte at 9600 baud: short enough to lose no time.
    sleep_(1);
  }
}

SerialStatus Torvan::SendAndDrain(std::string_view bytes) {
  if (SerialStatus s = port_.Write(bytes); !s.ok()) return s;
  return WaitSendDone();
}

SerialStatus Torvan::SendCrCr() { return SendAndDrain("\r\r"); }

SerialStatus Torvan::SendCheck() {
  // IsCheckAnswer compares the whole received text, so leftover input would make a good answer
  // fail.
  if (SerialStatus s = port_.DiscardIn(); !s.ok()) return s;
  if (SerialStatus s = port_.DiscardOut(); !s.ok()) return s;
  return SendAndDrain("/c\r");
}

SerialStatus Torvan::SendSignal(int dial, int signal) {
  if (SerialStatus s = port_.DiscardIn(); !s.ok()) return s;
  if (SerialStatus s = port_.Write(SignalCommand(dial, signal)); !s.ok()) return s;
  // Sounds once the bytes are queued and before the wait, so a failed write stays silent.
  ui_.Beep();
  return WaitSendDone();
}

SerialStatus Torvan::SendInitBlock() {
  if (SerialStatus s = port_.Configure(); !s.ok()) return s;
  return SendAndDrain(InitBlockBytes());
}

std::string Torvan::ReadText(SerialStatus& status) { return port_.TakeReceived(status); }

}  // namespace zel
