#pragma once
// Time comes only through this port, so every rule runs against a settable clock in tests.

#include <chrono>
#include <cstdint>
#include <functional>

namespace zel {

struct LocalTime {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
  // Seconds east of UTC (changes with daylight-saving time); 0 where unknown.
  long utcOffset = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Local wall-clock date and time.
  virtual LocalTime Now() const = 0;
  // Monotonic milliseconds, for bounds on waits.
  virtual int64_t MonotonicMs() const = 0;
};

class SystemClock final : public Clock {
 public:
  LocalTime Now() const override;
  int64_t MonotonicMs() const override;
};

// Runs pending user-interface events for a while, so waits never freeze the window.
class EventPump {
 public:
  virtual ~EventPump() = default;
  // Processes events for at most `ms` milliseconds (returns early when there is nothing to do).
  virtual void ProcessFor(int ms) = 0;
};

}  // namespace zel
