#include "scheduler/wake.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <system_error>
#include <utility>

#include "core/data_files.h"
#include "core/atomic_file.h"
#include "core/field_lines.h"
#include "core/time_calc.h"

namespace zel {

namespace fs = std::filesystem;

namespace {

// A maxima file's number when it is in [lo, hi].
std::optional<int> ReadMaximum(const fs::path& dir, std::string_view name, int lo, int hi) {
  FieldReader r = FieldReader::Open(dir, name);
  const int64_t n = r.Int(-1000000, 1000000).value_or(0);
  if (n < lo || n > hi) return std::nullopt;
  return static_cast<int>(n);
}

// The offset of local time from UTC at the moment `t` (seconds since 1970).
int64_t UtcOffset(int64_t t) {
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm.tm_gmtoff;
}

}  // namespace

std::chrono::sys_seconds FirstMomentAt(DTNum t) {
  const DateNum d = DatePart(t);
  const int hms = TimePart(t);
  std::tm tm{};
  tm.tm_year = d / 10000 - 1900;
  tm.tm_mon = (d / 100) % 100 - 1;
  tm.tm_mday = d % 100;
  tm.tm_hour = hms / 10000;
  tm.tm_min = (hms / 100) % 100;
  tm.tm_sec = hms % 100;
  // The local time read as if it were UTC; a moment shows it when its offset takes it there.
  const int64_t wall = timegm(&tm);
  constexpr int64_t kDay = 86400;
  const int64_t before = UtcOffset(wall - kDay), after = UtcOffset(wall + kDay);
  std::optional<int64_t> first;
  for (const int64_t off : {before, after}) {
    const int64_t m = wall - off;
    if (UtcOffset(m) == off && (!first || m < *first)) first = m;
  }
  if (!first) {
    // Skipped: the clock jumped from before `t` to after it. The jump lies between the moment
    // under the new offset (still before it) and the one under the old offset (already after).
    int64_t lo = wall - after, hi = wall - before;
    if (lo > hi) std::swap(lo, hi);
    while (lo + 1 < hi) {
      const int64_t mid = lo + (hi - lo) / 2;
      (UtcOffset(mid) == before ? lo : hi) = mid;
    }
    first = hi;
  }
  return std::chrono::sys_seconds(std::chrono::seconds(*first));
}

std::optional<std::chrono::sys_seconds> NextWake(const Schedule& sched, DTNum now) {
  std::optional<std::chrono::sys_seconds> wake;
  for (int s = 0; s <= sched.SysMax; ++s)
    for (int p = 1; p <= sched.PgmMax; ++p) {
      const Pgm& g = sched.at(s, p);
      if (g.PgmCount < 1 || g.PgmRunning == 1 || g.PgmFryStart <= now) continue;
      const auto at = FirstMomentAt(g.PgmFryStart) - std::chrono::seconds(kWakeMarginSec);
      if (!wake || at < *wake) wake = at;
    }
  return wake;
}

std::string WakeLine(std::chrono::sys_seconds t) {
  const std::time_t epoch = static_cast<std::time_t>(t.time_since_epoch().count());
  std::tm tm{};
  localtime_r(&epoch, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%lld %04d-%02d-%02d %02d:%02d:%02d",
                static_cast<long long>(epoch), tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::optional<fs::path> NextWakeFile(const fs::path& dataDir) {
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  if (!run || !*run) return std::nullopt;
  std::error_code ec;
  fs::path dir = fs::weakly_canonical(fs::absolute(dataDir, ec), ec);
  if (ec) dir = dataDir;
  // FNV-1a: the same folder gives the same name in every run.
  uint32_t h = 2166136261u;
  for (const unsigned char c : dir.string()) h = (h ^ c) * 16777619u;
  char name[40];
  std::snprintf(name, sizeof name, "zellomat-%08x.next-wake", h);
  return fs::path(run) / name;
}

bool StoreNextWake(const fs::path& file, const std::string& line) {
  if (line.empty()) {
    std::error_code ec;
    fs::remove(file, ec);
    return !ec;
  }
  return ReplaceFile(file, line + "\n").ok;
}

std::string NextWakeOfDataDir(const fs::path& dir, const Clock& clock) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return {};
  Schedule sched;
  // The maxima as start-up reads them and raises them to what the reservation files hold,
  // without writing anything back.
  int sysMax = ReadMaximum(dir, "Sys_Max.DAT", 2, 100).value_or(kDefaultSysMax + 1) - 1;
  int pgmMax = ReadMaximum(dir, "PGM_Max.DAT", 2, 99).value_or(kDefaultPgmMax);
  const StoredNeeds need = StoredReservationNeeds(dir);
  if (need.sysMax > sysMax || need.pgmMax > pgmMax) {
    sysMax = std::max(sysMax, need.sysMax);
    pgmMax = std::max({pgmMax, std::min(need.pgmMax, 99), 2});
  }
  sched.Resize(sysMax, pgmMax);
  NowReader now(clock);
  LoadScheduleView(dir, sched, now);
  const auto t = NextWake(sched, sched.NowDT);
  return t ? WakeLine(*t) : std::string();
}

}  // namespace zel
