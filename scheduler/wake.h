#pragma once
// Waking the machine for the next reservation: the time the next start is due (less a margin
// for the devices and the controller to come up), kept in a small file in $XDG_RUNTIME_DIR for a
// suspend hook that sets the RTC alarm, and read by `zel --next-wake`.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/schedule.h"

namespace zel {

// Seconds before a start's frying time that the machine should be awake.
inline constexpr int kWakeMarginSec = 120;

// The moment the scheduler's clock first shows the local time `t` or later: in an hour that comes
// twice (clocks set back) its first pass; in an hour that is skipped (clocks set forward) the
// first second after the jump, where a start due in the skipped hour runs.
std::chrono::sys_seconds FirstMomentAt(DTNum t);

// The earliest moment a frying start after `now` of a reservation with runs left that is not
// running comes, less kWakeMarginSec of real time; nullopt when none is due.
std::optional<std::chrono::sys_seconds> NextWake(const Schedule& sched, DTNum now);

// "EPOCH YYYY-MM-DD HH:MM:SS": seconds since 1970 (for rtcwake -t) and the local time (for a
// systemd timer's OnCalendar=).
std::string WakeLine(std::chrono::sys_seconds t);

// $XDG_RUNTIME_DIR/zellomat-HASH.next-wake, HASH naming the data folder `dataDir` (each zel
// keeps its own); nullopt without XDG_RUNTIME_DIR.
std::optional<std::filesystem::path> NextWakeFile(const std::filesystem::path& dataDir);

// Writes `line` plus a line end atomically, or removes the file when `line` is empty.
bool StoreNextWake(const std::filesystem::path& file, const std::string& line);

// The wake line of the data folder `dir` as it is on disk (nothing is written), at `clock`'s
// time; empty when nothing is due or the folder does not exist.
std::string NextWakeOfDataDir(const std::filesystem::path& dir, const Clock& clock);

}  // namespace zel
