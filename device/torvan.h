#pragma once
// The TORVAN2 learning remote controller's serial protocol: the few commands zel sends, the one
// answer it reads and the block that initialises the controller. Shows no message and never
// retries: callers decide.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/ui_port.h"
#include "device/serial_port.h"

namespace zel {

inline constexpr int kInitBlockSize = 256;
// Bytes 0..114 fixed, the rest FF.
extern const std::array<uint8_t, kInitBlockSize> InitBlock;
std::string_view InitBlockBytes();

// The controller's answer to "/c" CR.
inline constexpr std::string_view kCheckAnswer = "Ok\r\n";

// Longest time WaitSendDone waits for the send buffer to drain. At 9600 baud the longest thing we
// send (InitBlock) drains in about 270 ms; a buffer still not empty after this is a failure.
inline constexpr int kSendDoneBoundMs = 2000;

class Torvan {
 public:
  // `sleepMs` pauses the calling thread between polls of the send buffer (tests pass one that
  // advances a fake clock).
  using Sleeper = std::function<void(int ms)>;
  Torvan(SerialPort& port, Ui& ui, const Clock& clock, Sleeper sleepMs = RealSleep);

  SerialPort& port() { return port_; }

  // Waits until the send buffer is empty, at most kSendDoneBoundMs. When the bound is exceeded the
  // waiting bytes are discarded and a failure (kind Other, ETIMEDOUT) is returned, so a jammed
  // line costs one error box instead of a hung program.
  SerialStatus WaitSendDone();
  // CR CR (ends a transmitted signal).
  SerialStatus SendCrCr();
  // Discards both buffers, sends "/c" CR.
  SerialStatus SendCheck();
  // Discards the receive buffer, sends "/t" dial "," signal CR (both zero-based), beeps once.
  SerialStatus SendSignal(int dial, int signal);
  // Sets "9600,n,8,1" again and sends the 256 bytes of InitBlock.
  SerialStatus SendInitBlock();
  // Everything received so far as text; the receive buffer is empty afterwards.
  std::string ReadText(SerialStatus& status);

  static bool IsCheckAnswer(std::string_view received) { return received == kCheckAnswer; }
  static std::string SignalCommand(int dial, int signal);
  static void RealSleep(int ms);

 private:
  SerialStatus SendAndDrain(std::string_view bytes);

  SerialPort& port_;
  Ui& ui_;
  const Clock& clock_;
  Sleeper sleep_;
};

}  // namespace zel
