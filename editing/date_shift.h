#pragma once
// The start-date shift of the entry forms: the start date and the weekday boxes move one day
// earlier or later. The forms hold no year, so the date lies in a window that begins today (one
// year long, or about one month in the day-only form); a shift across today is refused.

#include <string_view>

#include "editing/entry_form.h"

namespace zel {

inline constexpr std::string_view kShiftRefused =
    "これ以上シフトできません。\r\n開始日を見直してください。";

// Today as the shift reads it.
struct Today {
  int year = 0, month = 0, day = 0;
};
Today TodayOf(DTNum now);

// Each returns false (and leaves `f` alone) when the shift is refused. Only the date fields
// and the weekday boxes change; the date fields are written back as two digits.
bool ShiftLater(EntryFields& f, FormKind kind, const Today& today);
bool ShiftEarlier(EntryFields& f, FormKind kind, const Today& today);

// The weekday boxes moved one day: Saturday's state goes to Sunday (later), Sunday's to
// Saturday (earlier).
void RotateWeekLater(std::array<bool, 8>& week);
void RotateWeekEarlier(std::array<bool, 8>& week);

// RestartTimeOver is the dialog's; this runs RefreshNow, the shift and the refusal message.
// Returns false when refused.
bool ShiftStartDate(EntryFields& f, FormKind kind, bool later, Schedule& sched, NowReader& now,
                    Ui& ui);

}  // namespace zel
