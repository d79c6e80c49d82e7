#pragma once
// Fixed-layout lines of the reservation and system lists, the pieces they share with the
// history and the mail replies, and the small input helpers of the digit boxes and shortcut keys.
// Columns are CP932 bytes: half-width characters take one, full-width characters two.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/schedule.h"

namespace zel {

// Heading labels above the reservation list and the system list.
inline constexpr std::string_view kPgmListHeading =
    "No 開始日     曜日指定      開始     終了     CH  残   コメント       (L)";
inline constexpr std::string_view kSysListHeading = "No  システム               (0-9,M)";

// Bytes of the comment shown at the end of a reservation line.
inline constexpr int kPgmLineCommentBytes = 18;

// "yy-mm-dd" of a date.
std::string DateText(DateNum d);
// "hh:mm:ss" of a time of day (hhmmss), the hour's leading zero as a blank and ":ss" as three
// blanks when the seconds are 00: 90500 -> " 9:05   ", 100030 -> "10:00:30". Always 8 columns.
std::string TimeText(int hhmmss);
// Seven full-width marks, Sunday first: the weekday's name where the flag is 1, "－" elsewhere.
std::string WeekMarks(const std::array<int16_t, 8>& week);

// The list line of one slot (slot number alone when the slot is empty).
std::string PgmLine(const Pgm& pgm, int slot);
// The lines of slots 1..PgmMax of system `sys`, line index = slot - 1 (what ShowPgmList shows).
std::vector<std::string> PgmListLines(const Schedule& sched, int sys);

// "nn  SystemName".
std::string SysLine(const Schedule& sched, int sys);
// The lines of systems 0..SysMax, line index = system number (what ShowSysList shows).
std::vector<std::string> SysListLines(const Schedule& sched);

// Overtype editing of a fixed-width digit box (widths 2, 3 and 5). Call after every change
// with the box's text and caret (in characters); put the result back into the box. A text one
// character too long loses the character after the caret, or its first character when the caret
// stands at the end; any other text is returned unchanged.
struct OvertypeResult {
  std::string text;
  int caret = 0;
};
OvertypeResult OvertypeField(std::string_view text, int caret, int width);

// Numeric keypad digits (key codes 96..105) become the digit keys (48..57); every other code is
// returned unchanged. Windows apply it before testing digit shortcuts.
int NormalizeKeyCode(int code);

}  // namespace zel
