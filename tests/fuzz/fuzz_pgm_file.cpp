// A reservation file (PGMn.DAT) on any bytes. What must hold: the parsed lines, written back,
// parse as the same lines and selected system; the whole start-up load of the file (windows,
// rolling forward, weekday alignment, compaction) ends without a fault, and what it leaves saves
// and reads back unchanged too.
#include <algorithm>
#include <cstdint>
#include <string>

#include "core/data_files.h"
#include "core/time_calc.h"
#include "core/file_health.h"
#include "fuzz/fuzz_support.h"
#include "support/fakes.h"

namespace {

using zel::fuzz::Check;

// Writes `sched`'s file of system 0 and parses it again; its lines must be the slots. A slot
// that the load moved outside the readable times (from a damaged file at an edge: past the last
// readable time, or before the year 1 from a date of year or month 0) reads as an empty slot by
// design.
void CheckRoundTrip(const zel::Schedule& sched, const char* what) {
  const zel::StoredPgmFile back = zel::ParsePgmFile(zel::PgmFile(sched, 0).bytes);
  Check(back.selSys == sched.SelSys, what);
  Check(static_cast<int>(back.lines.size()) == sched.PgmMax, what);
  for (int p = 1; p <= sched.PgmMax; ++p) {
    zel::Pgm want = sched.at(0, p);
    want.PgmFryStart = want.PgmOverEnd = 0;  // derived, never stored
    auto unreadable = [](zel::DTNum t) { return t < 0 || t > zel::kLastReadableDT; };
    if (unreadable(want.PgmStart)) want = zel::Pgm{};
    if (unreadable(want.PgmEnd)) {
      want = zel::Pgm{};
      want.PgmStart = sched.at(0, p).PgmStart;
    }
    Check(back.lines[p - 1] == want, what);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zel::FileHealth::Instance().Reset();  // a new folder for every input
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  zel::StoredPgmFile f = zel::ParsePgmFile(bytes);

  zel::Schedule parsed;
  parsed.Resize(0, std::max<int>(1, static_cast<int>(f.lines.size())));
  parsed.SelSys = f.selSys.value_or(0);
  for (size_t i = 0; i < f.lines.size(); ++i) {
    f.lines[i].PgmComment = zel::fuzz::AsSaved(f.lines[i].PgmComment);
    parsed.at(0, static_cast<int>(i) + 1) = f.lines[i];
  }
  CheckRoundTrip(parsed, "parsed lines read back different");

  // The start-up load of the same file as system 0 of two, with frying and overrun set.
  const auto& dir = zel::fuzz::Scratch();
  zel::fuzz::WriteBytes(dir / "PGM0.DAT", bytes);
  zel::fuzz::WriteBytes(dir / "FRYING.DAT", "120\r\n0\r\n");
  zel::fuzz::WriteBytes(dir / "OVERRUN.DAT", "60\r\n0\r\n");
  zel::test::FakeClock clock(20240315190000);
  zel::NowReader now(clock);
  zel::Schedule loaded;
  loaded.Resize(1, std::clamp<int>(static_cast<int>(f.lines.size()), 2, 99));
  zel::LoadScheduleView(dir, loaded, now);
  // Reading is bounded by the largest maximum, and what a repair may have changed or left out is
  // in the kept original.
  Check(f.lines.size() <= static_cast<size_t>(zel::kMaxPgmLines), "more lines than the largest maximum");
  if (!f.repairs.empty() || f.beyond > 0) {
    bool kept = false;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      kept = kept || (e.path().filename().string().rfind("PGM0.DAT.orig-", 0) == 0 &&
                      zel::fuzz::ReadBytes(e.path()) == bytes);
    Check(kept, "a repaired file's original was not kept");
  }
  Check(loaded.SelSys >= 0 && loaded.SelSys <= loaded.SysMax, "selected system out of range");
  for (int p = 1; p <= loaded.PgmMax; ++p)
    Check(loaded.at(0, p).PgmRunning == 0 || loaded.at(0, p).PgmRunning == 1, "running flag not 0 or 1");
  for (int p = 1; p <= loaded.PgmMax; ++p)
    loaded.at(0, p).PgmComment = zel::fuzz::AsSaved(loaded.at(0, p).PgmComment);
  CheckRoundTrip(loaded, "loaded slots read back different");
  return 0;
}
