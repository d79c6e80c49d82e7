#pragma once
// A capture device in memory: 16-bit frames whose samples count up (frame i, channel c holds
// i * channels + c), optionally failing at open, at the format, or after some frames.

#include <cstdint>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "recording/pcm.h"

namespace zel::test {

class FakePcm final : public Pcm {
 public:
  PcmStatus openStatus, formatStatus;
  long lostAfter = -1;    // frames, then the device is gone
  long xrunAt = -1;       // one overrun after this many frames
  bool clockless = true;
  CaptureFormat fmt;
  // Frames handed out so far: the capture thread counts, a test reads it meanwhile.
  struct Count {
    std::atomic<uint64_t> n{0};
    Count() = default;
    Count(const Count& o) : n(o.n.load()) {}
    operator uint64_t() const { return n.load(); }
  };
  Count served;
  bool open = false;
  std::string openedDevice;

  PcmStatus Open(const std::string& device) override {
    openedDevice = device;
    if (!openStatus.ok()) return openStatus;
    open = true;
    return {};
  }
  PcmStatus SetFormat(const CaptureFormat& f) override {
    if (!formatStatus.ok()) return formatStatus;
    fmt = f;
    return {};
  }
  PcmStatus Start() override { return {}; }
  bool Clockless() const override { return clockless; }
  long PeriodFrames() const override { return 480; }
  long Read(void* buf, long frames, int, PcmStatus& status) override {
    if (lostAfter >= 0 && served >= static_cast<uint64_t>(lostAfter)) {
      status = {PcmFault::Lost, "No such device"};
      return kLost;
    }
    if (xrunAt >= 0 && served >= static_cast<uint64_t>(xrunAt)) {
      xrunAt = -1;
      return kXrun;
    }
    if (lostAfter >= 0) frames = std::min<long>(frames, lostAfter - static_cast<long>(served));
    auto* p = static_cast<uint8_t*>(buf);
    for (long i = 0; i < frames; ++i)
      for (unsigned c = 0; c < fmt.channels; ++c) {
        const uint64_t v = (served + i) * fmt.channels + c;
        if (fmt.bits == 16) {
          const uint16_t s = static_cast<uint16_t>(v);
          std::memcpy(p, &s, 2);
          p += 2;
        } else {
          *p++ = static_cast<uint8_t>(v);
        }
      }
    served.n += frames;
    return frames;
  }
  void Close() override { open = false; }
  bool IsOpen() const override { return open; }
};

}  // namespace zel::test
