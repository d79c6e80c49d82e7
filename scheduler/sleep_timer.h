#pragma once
// The sleep timer: a one-run reservation of the selected system that is already running, from
// the current minute for the chosen number of minutes, so that the scheduler runs the system's
// end macro when it ends. No start macro runs.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/schedule.h"

namespace zel {

inline constexpr std::string_view kSleepComment = "スリープ・タイマー";
inline constexpr int kSleepMaxMinutes = 540;

// The fourteen options in their order on screen; option 0 ("自由設定") takes the digit box.
struct SleepOption {
  const char* label;
  int minutes;
};
inline constexpr std::array<SleepOption, 14> kSleepOptions{{
    {"自由設定", 0},
    {"０：１５", 15},
    {"０：３０", 30},
    {"１：００", 60},
    {"１：３０", 90},
    {"２：００", 120},
    {"２：３０", 150},
    {"３：００", 180},
    {"３：３０", 210},
    {"４：００", 240},
    {"４：３０", 270},
    {"５：００", 300},
    {"５：３０", 330},
    {"６：００", 360},
}};

struct Refusal {
  std::string title, text;
};

// Why the sleep timer cannot be set for `sys` (a running reservation in the system or its group,
// a full system), checked in that order; nullopt when the dialog may open. Compacts the slots.
std::optional<Refusal> SleepTimerRefusal(Schedule& sched, int sys);

// Whether `minutes` is allowed (1..540).
bool SleepMinutesValid(int minutes);

// Puts the running sleep reservation into slot 1 of `sys` (OpenSlotOne first; the caller made
// sure the system is not full) at `now` with seconds 00, computes its window and compacts.
// The channel stored is the system number.
void SetSleepTimer(Schedule& sched, int sys, const LocalTime& now, int minutes);

}  // namespace zel
