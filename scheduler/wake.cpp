#include "scheduler/wake.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <system_error>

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

}  // namespace

std::optional<DTNum> NextWake(const Schedule& sched, DTNum now) {
  std::optional<DTNum> best;
  for (int s = 0; s <= sched.SysMax; ++s)
    for (int p = 1; p <= sched.PgmMax; ++p) {
      const Pgm& g = sched.at(s, p);
      if (g.PgmCount < 1 || g.PgmRunning == 1 || g.PgmFryStart <= now) continue;
      if (!best || g.PgmFryStart < *best) best = g.PgmFryStart;
    }
  if (!best) return std::nullopt;
  return SubSeconds(*best, kWakeMarginSec);
}

std::string WakeLine(DTNum t) {
  const DateNum d = DatePart(t);
  const int hms = TimePart(t);
  std::tm tm{};
  tm.tm_year = d / 10000 - 1900;
  tm.tm_mon = (d / 100) % 100 - 1;
  tm.tm_mday = d % 100;
  tm.tm_hour = hms / 10000;
  tm.tm_min = (hms / 100) % 100;
  tm.tm_sec = hms % 100;
  tm.tm_isdst = -1;
  const std::time_t epoch = std::mktime(&tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%lld %04d-%02d-%02d %02d:%02d:%02d",
                static_cast<long long>(epoch), d / 10000, (d / 100) % 100, d % 100, hms / 10000,
                (hms / 100) % 100, hms % 100);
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
  // The maxima as start-up reads them, without writing the defaults back.
  const int sysMax = ReadMaximum(dir, "Sys_Max.DAT", 2, 100).value_or(kDefaultSysMax + 1) - 1;
  sched.Resize(sysMax, ReadMaximum(dir, "PGM_Max.DAT", 2, 99).value_or(kDefaultPgmMax));
  NowReader now(clock);
  LoadScheduleView(dir, sched, now);
  const std::optional<DTNum> t = NextWake(sched, sched.NowDT);
  return t ? WakeLine(*t) : std::string();
}

}  // namespace zel
