#pragma once
// Polled waits for tests outside a Qt event loop (Qt tests use QTRY_*): a condition is checked
// until it holds or the deadline passes, never guessed with a fixed sleep.

#include <time.h>

#include <chrono>
#include <functional>
#include <thread>

namespace zel::test {

// Checks `done` every 20 ms for at most `seconds`; true as soon as it holds.
inline bool WaitFor(const std::function<bool()>& done, double seconds) {
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// Monotonic milliseconds, the time base of the controller simulator's log.
inline double MonoMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

}  // namespace zel::test
