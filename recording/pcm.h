#pragma once
// The capture device as the engine sees it. AlsaPcm is the real one; tests use a fake.

#include <memory>
#include <string>

#include "recording/wav_header.h"

namespace zel {

enum class PcmFault { None, Missing, Busy, NotPermitted, FormatRefused, Lost, Other };

struct PcmStatus {
  PcmFault fault = PcmFault::None;
  std::string detail;  // the system's own words (snd_strerror), for the message
  bool ok() const { return fault == PcmFault::None; }
};

class Pcm {
 public:
  virtual ~Pcm() = default;
  // Opens the named capture device without blocking (a busy device fails at once).
  virtual PcmStatus Open(const std::string& device) = 0;
  // Sets sample format, channels and rate exactly; a device that refuses any of them fails.
  virtual PcmStatus SetFormat(const CaptureFormat& f) = 0;
  virtual PcmStatus Start() = 0;
  // True for a device without a clock of its own (ALSA's file and null plugins): the engine
  // then paces its reads by the monotonic clock.
  virtual bool Clockless() const = 0;
  // Frames per read that suit the device.
  virtual long PeriodFrames() const = 0;
  // Waits at most `waitMs` for data and reads up to `frames` frames into `buf`. Returns the
  // frames read (0: none yet), or: kXrun after an overrun that was recovered (frames lost), or
  // kLost when the device has gone (status tells why).
  static constexpr long kXrun = -1;
  static constexpr long kLost = -2;
  virtual long Read(void* buf, long frames, int waitMs, PcmStatus& status) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
};

std::unique_ptr<Pcm> MakeAlsaPcm();

// "44100Hz 2ch 16bit".
std::string FormatText(const CaptureFormat& f);

}  // namespace zel
