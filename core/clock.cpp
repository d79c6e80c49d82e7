/*
 * Answers the clock port from the system: local calendar time with its UTC offset, and a
 * millisecond count that wall-clock changes never move.
 */
#include "core/clock.h"

#include <ctime>

namespace zel {

LocalTime SystemClock::Now() const {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
          tm.tm_gmtoff};
}

int64_t SystemClock::MonotonicMs() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace zel
