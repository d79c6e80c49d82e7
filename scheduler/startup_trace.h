#pragma once
// With ZEL_STARTUP_TRACE=1, start-up tells its milestones on standard error, one line each:
// "zel-startup <what> <ms>", the milliseconds on the monotonic clock (CLOCK_MONOTONIC, the clock
// a measuring script reads too). scripts/startup-time uses them.

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zel {

inline bool StartupTraceOn() {
  static const bool on = [] {
    const char* v = std::getenv("ZEL_STARTUP_TRACE");
    return v && std::strcmp(v, "1") == 0;
  }();
  return on;
}

inline void StartupMark(const char* what) {
  if (!StartupTraceOn()) return;
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  std::fprintf(stderr, "zel-startup %s %.3f\n", what,
               static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6);
  std::fflush(stderr);
}

}  // namespace zel
