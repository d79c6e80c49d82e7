#pragma once
// The rules of the three reservation entry forms (day-only, full-date, edit): the fields as the
// dialog holds them, defaults, the derivation of year and month, validation, the date-function
// questions and the registration into the schedule. The dialogs only move text in and out.

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/schedule.h"
#include "core/time_calc.h"
#include "core/ui_port.h"
#include "editing/edit_context.h"

namespace zel {

// YoyakuNw: day only, no seconds. YoyakuNen: month and day, seconds. YoyakuEd: as YoyakuNen,
// edits a reservation in place.
enum class FormKind { Nw, Nen, Ed };

// "YoyakuNw", "YoyakuNen", "YoyakuEd" (the FixedCaller names).
std::string_view FormName(FormKind kind);
// "予約設定", "年間予約", "予約修正".
std::string_view FormCaption(FormKind kind);
inline bool HasMonthAndSeconds(FormKind kind) { return kind != FormKind::Nw; }

// The controls that take the focus, in the order of the form's layout.
enum class Field {
  Month,
  Day,
  StartHour,
  StartMin,
  StartSec,
  EndHour,
  EndMin,
  EndSec,
  Ch,
  Count,
  Week,  // a weekday box; validation means box 1
  Comment,
  CoEnd,
  CoCancel,
  CoInsFixedShape,
  CoShiftDec,
  CoShiftInc,
};

// The title-bar prompt of a control.
std::string_view Prompt(Field f);
inline bool IsDateField(Field f) { return f == Field::Month || f == Field::Day; }

inline constexpr int kCommentMaxChars = 1024;
inline constexpr std::string_view kCountEndlessText = "EL";

// What the dialog shows; digit fields are kept as their text ("", "5", "05", "EL").
struct EntryFields {
  std::string month = "00", day = "00";
  std::string startHour = "00", startMin = "00", startSec = "00";
  std::string endHour = "00", endMin = "00", endSec = "00";
  std::string ch = "000";
  std::string count = "00";
  std::array<bool, 8> week{};  // 1 Sunday .. 7 Saturday; 0 unused
  std::string comment;

  bool AnyWeek() const;
};

// The number in a digit field: its leading digits, 0 when there are none.
int FieldNumber(std::string_view text);
// The number written in `width` digits with leading zeros ("5" -> "05").
std::string PadDigits(int value, int width);

// The fields of an existing reservation (edit form).
EntryFields FieldsFromPgm(const Pgm& pgm);

// Count field. A digit or Backspace ('\b') typed into it acts at its end; "EL" is first reset to
// "00"; the result passes through CountFixup.
std::string CountTyped(std::string text, char key);
// A text that is not exactly "EL" but begins or ends with E or L becomes "00".
std::string CountFixup(std::string text);

// Removes trailing half-width blanks (the comment when it loses the focus).
std::string TrimTrailingBlanks(std::string text);
// The comment cut to kCommentMaxChars characters.
std::string LimitComment(std::string text);

// Month and day both 0 (day-only form: the day 0) become today's, from sched.NowDT.
void FillDefaultDate(EntryFields& f, FormKind kind, const Schedule& sched);
// When no weekday box is ticked, the box of the start date's weekday is ticked.
void FillDefaultWeek(EntryFields& f, FormKind kind, const Schedule& sched);

struct StartDate {
  int year = 0, month = 0, day = 0;
};
// Day-only form: MonthForDay then YearForDate; otherwise YearForDate of the month field.
StartDate DeriveStartDate(const EntryFields& f, FormKind kind, const Schedule& sched);
// Weekday (1 Sunday .. 7 Saturday) of a date whose month or day may lie beyond its range; they
// roll over as a calendar does (month 13 is January of the next year).
int WeekdayOfLoose(int year, int month, int day);
int DaysInMonthOf(int year, int month);

// The field the focus is left on after validation (the last failing check), or nullopt when
// the input is right.
std::optional<Field> Validate(const EntryFields& f, FormKind kind, const Schedule& sched);

// Asks about the first date function of the comment. False when the user answered No.
bool ConfirmDateFunctions(const std::string& comment, Ui& ui);

inline constexpr std::string_view kInputError = "設定に誤りがあります！";
inline constexpr std::string_view kTitleCaution = "注意！";

struct RegisterResult {
  enum Kind { Registered, Invalid, Declined, Full } kind = Registered;
  std::optional<Field> focus;  // Invalid: where the focus goes
  int slot = 0;                // Registered: the slot written
};

// 決定: fills the defaults into `f` (so the dialog shows them), validates, asks about date
// functions and, when all is well, writes the reservation of SelSys (slot 1 for the new forms,
// `editSlot` for the edit form), saves and refreshes the list and checks for overlaps.
RegisterResult Register(EditContext& ctx, FormKind kind, EntryFields& f, int editSlot = 0);

}  // namespace zel
