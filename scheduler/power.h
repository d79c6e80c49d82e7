#pragma once
// zel and the machine's sleep: an inhibitor lock against sleep and idle suspend from a few
// minutes before a reservation's start until its end macro has run and its recording is saved,
// the next wake time kept for a suspend hook, and a pass at once after a resume.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/schedule.h"
#include "device/macro.h"

namespace zel {

class Scheduler;

// How long before a start's frying time the lock is taken, besides the start macro's length.
inline constexpr int kSleepLeadSec = 180;

// Seconds a macro takes: its steps' signal lengths and intervals up to its end.
int MacroSeconds(const Macro& m);

// Why sleep must wait now; nullopt when nothing needs the machine awake. `leadSec(sys)` is how
// long before a start of `sys` the lock is to be held; `busy` means a macro runs or a recording
// is in progress or still being saved.
std::optional<std::string> SleepHoldReason(const Schedule& sched, DTNum now, bool busy,
                                           const std::function<int(int sys)>& leadSec);

// The lock itself (logind in the program, a fake in tests).
class SleepInhibitor {
 public:
  virtual ~SleepInhibitor() = default;
  // Holds the lock with `why`; a second call with another reason replaces the lock without a
  // gap.
  virtual void Hold(const std::string& why) = 0;
  virtual void Release() = 0;
  // The last Hold did not take (logind refused or did not answer): the next pass asks again.
  virtual bool Lost() const { return false; }
};

// Ties the scheduler's passes to the lock and the wake file.
class PowerWatch {
 public:
  struct Parts {
    const Schedule& sched;
    Scheduler& scheduler;
    SleepInhibitor& inhibitor;
    std::function<bool()> busy;           // a macro runs, a recording runs or is being saved
    std::function<int(int sys)> leadSec;  // kSleepLeadSec + the start macro's length
    std::function<bool()> mayPassNow;     // no dialog holds the scheduler timer
    std::optional<std::filesystem::path> wakeFile;
  };
  explicit PowerWatch(Parts p) : p_(std::move(p)) {}
  ~PowerWatch();

  // After every scheduler pass.
  void AfterPass();
  // The machine has woken up: the clock jumped, so the reservations are looked at at once.
  void Resumed();

 private:
  Parts p_;
  std::optional<std::string> held_;
  std::optional<std::string> wakeLine_;
};

}  // namespace zel
