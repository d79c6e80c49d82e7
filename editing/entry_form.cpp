/*
 * Converts between the text of the entry forms and stored reservations. FieldsFromPgm fills the
 * fields for editing; Register goes the other way, through defaults, validation and the
 * date-function question, and only then touches a slot. The forms hold no year, and the day-only
 * form no month either, so DeriveStartDate works them out from the schedule, whose clock Register
 * refreshes first. Validation and writing both use that derivation, so they see the same date.
 */
#include "editing/entry_form.h"

#include <algorithm>

#include "core/data_files.h"
#include "core/overlap.h"
#include "core/text.h"

namespace zel {

std::string_view FormName(FormKind kind) {
  switch (kind) {
    case FormKind::Nw: return "YoyakuNw";
    case FormKind::Nen: return "YoyakuNen";
    case FormKind::Ed: return "YoyakuEd";
  }
  return "";
}

std::string_view FormCaption(FormKind kind) {
  switch (kind) {
    case FormKind::Nw: return "予約設定";
    case FormKind::Nen: return "年間予約";
    case FormKind::Ed: return "予約修正";
  }
  return "";
}

std::string_view Prompt(Field f) {
  switch (f) {
    case Field::Month:
    case Field::Day: return "日付を入力して下さい。入力省略は今日の日付";
    case Field::StartHour:
    case Field::EndHour: return "００～２３を入力して下さい。";
    case Field::StartMin:
    case Field::StartSec:
    case Field::EndMin:
    case Field::EndSec: return "００～５９を入力して下さい。";
    case Field::Ch: return "０００～９９９を入力して下さい。";
    case Field::Count: return "００～９９を入力して下さい。『Ｅ』はエンドレス";
    case Field::Week: return "スペースキーで設定／解除できます。省略は開始日の曜日";
    case Field::Comment: return "コメントを入力して下さい。";
    case Field::CoEnd: return "入力した内容を登録します。";
    case Field::CoCancel: return "入力した内容をキャンセルします。";
    case Field::CoInsFixedShape: return "定型文を挿入します。";
    case Field::CoShiftDec: return "開始日と曜日を前日に移動します。";
    case Field::CoShiftInc: return "開始日と曜日を翌日（深夜）に移動します。";
  }
  return "";
}

bool EntryFields::AnyWeek() const {
  for (int w = 1; w <= 7; ++w)
    if (week[w]) return true;
  return false;
}

// Stops at the first character that is not a digit: "12E" gives 12, "EL" gives 0. Once six digits
// are held the rest are ignored, so a long text cannot overflow: "1234567" gives 123456.
int FieldNumber(std::string_view text) {
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    if (v < 100000) v = v * 10 + (c - '0');
  }
  return v;
}

// A negative value is written as 0. A value wider than `width` is not cut: 123 in width 2 stays
// "123".
std::string PadDigits(int value, int width) {
  std::string s = std::to_string(value < 0 ? 0 : value);
  if (static_cast<int>(s.size()) < width) s.insert(0, width - s.size(), '0');
  return s;
}

EntryFields FieldsFromPgm(const Pgm& pgm) {
  EntryFields f;
  // Dates and times are packed decimal numbers, split by division: time 93005 gives "09", "30" and
  // "05". The year is dropped here and derived again on registration.
  DateNum d = DatePart(pgm.PgmStart);
  int ts = TimePart(pgm.PgmStart), te = TimePart(pgm.PgmEnd);
  f.month = PadDigits((d / 100) % 100, 2);
  f.day = PadDigits(d % 100, 2);
  f.startHour = PadDigits(ts / 10000, 2);
  f.startMin = PadDigits((ts / 100) % 100, 2);
  f.startSec = PadDigits(ts % 100, 2);
  f.endHour = PadDigits(te / 10000, 2);
  f.endMin = PadDigits((te / 100) % 100, 2);
  f.endSec = PadDigits(te % 100, 2);
  f.count = pgm.PgmCount == kCountEndless ? std::string(kCountEndlessText) : PadDigits(pgm.PgmCount, 2);
  f.ch = PadDigits(pgm.PgmCh, 3);
  f.comment = pgm.PgmComment;
  for (int w = 1; w <= 7; ++w) f.week[w] = pgm.PgmWeek[w] == 1;
  return f;
}

std::string CountFixup(std::string text) {
  // An empty text passes, so the field can be cleared while typing. The match with "EL" is exact:
  // "el" and "E5" both become "00".
  if (text == kCountEndlessText || text.empty()) return text;
  auto el = [](char c) { return c == 'E' || c == 'L' || c == 'e' || c == 'l'; };
  if (el(text.front()) || el(text.back())) return "00";
  return text;
}

// With "EL" in the field, typing 5 gives "00", then "005", cut to "05"; a following 7 gives "57".
// Any other key adds nothing, yet still resets "EL" to "00".
std::string CountTyped(std::string text, char key) {
  if (text == kCountEndlessText) text = "00";
  if (key == '\b') {
    if (!text.empty()) text.pop_back();
  } else if (key >= '0' && key <= '9') {
    text += key;
    // Typed at the end: the digits scroll to the left.
    if (text.size() > 2) text.erase(0, text.size() - 2);
  }
  return CountFixup(std::move(text));
}

std::string TrimTrailingBlanks(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string LimitComment(std::string text) {
  // Counted in characters rather than bytes, so the cut cannot split a multi-byte character.
  std::u32string u = ToU32(text);
  if (u.size() <= static_cast<size_t>(kCommentMaxChars)) return text;
  u.resize(kCommentMaxChars);
  return FromU32(u);
}

namespace {

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int TodayDay(const Schedule& s) { return DatePart(s.NowDT) % 100; }
int TodayMonth(const Schedule& s) { return (DatePart(s.NowDT) / 100) % 100; }

}  // namespace

int DaysInMonthOf(int year, int month) {
  switch (month) {
    case 4:
    case 6:
    case 9:
    case 11: return 30;
    case 2: return IsLeap(year) ? 29 : 28;
    // A month outside 1 to 12 also lands here and gets 31.
    default: return 31;
  }
}

int WeekdayOfLoose(int year, int month, int day) {
  // Months are counted through from year 0, so month 13 of 2023 is 24288, which splits into year
  // 2024, month 1. The negative branch rounds down, where plain division would round towards zero.
  // The day is then added as an offset from the first of that month, so day 0 is the last day of
  // the month before.
  int total = year * 12 + (month - 1);
  int y = total >= 0 ? total / 12 : -((-total + 11) / 12);
  int m = total - y * 12 + 1;
  return WeekdayOf(AddDays(y * 10000 + m * 100 + 1, day - 1));
}

void FillDefaultDate(EntryFields& f, FormKind kind, const Schedule& sched) {
  if (kind == FormKind::Nw) {
    if (FieldNumber(f.day) == 0) f.day = PadDigits(TodayDay(sched), 2);
    return;
  }
  // Only a wholly empty date is filled. A month of 0 with day 5 stays as typed and is left for
  // Validate to refuse.
  if (FieldNumber(f.month) == 0 && FieldNumber(f.day) == 0) {
    f.month = PadDigits(TodayMonth(sched), 2);
    f.day = PadDigits(TodayDay(sched), 2);
  }
}

StartDate DeriveStartDate(const EntryFields& f, FormKind kind, const Schedule& sched) {
  StartDate d;
  d.day = FieldNumber(f.day);
  d.month = kind == FormKind::Nw ? MonthForDay(sched, d.day) : FieldNumber(f.month);
  d.year = YearForDate(sched, d.month, d.day);
  return d;
}

void FillDefaultWeek(EntryFields& f, FormKind kind, const Schedule& sched) {
  if (f.AnyWeek()) return;
  StartDate d = DeriveStartDate(f, kind, sched);
  // This runs before validation, so the date may still be impossible; the loose weekday always
  // yields a box to tick.
  f.week[WeekdayOfLoose(d.year, d.month, d.day)] = true;
}

std::optional<Field> Validate(const EntryFields& f, FormKind kind, const Schedule& sched) {
  std::optional<Field> focus;
  // Each failure overwrites the one before, so the order of the checks sets the priority, lowest
  // first. With a count of 0 and a start hour of 25 the focus goes to StartHour; a bad date
  // outranks everything else.
  auto fail = [&](bool bad, Field at) {
    if (bad) focus = at;
  };
  bool sec = HasMonthAndSeconds(kind);
  fail(f.count != kCountEndlessText && FieldNumber(f.count) == 0, Field::Count);
  if (sec) fail(FieldNumber(f.endSec) > 59, Field::EndSec);
  fail(FieldNumber(f.endMin) > 59, Field::EndMin);
  fail(FieldNumber(f.endHour) > 23, Field::EndHour);
  if (sec) fail(FieldNumber(f.startSec) > 59, Field::StartSec);
  fail(FieldNumber(f.startMin) > 59, Field::StartMin);
  fail(FieldNumber(f.startHour) > 23, Field::StartHour);
  fail(!f.AnyWeek(), Field::Week);
  StartDate d = DeriveStartDate(f, kind, sched);
  // The day is checked only when the month is valid, since its limit depends on the month.
  if (sec && (d.month < 1 || d.month > 12)) {
    focus = Field::Month;
  } else {
    fail(d.day < 1 || d.day > DaysInMonthOf(d.year, d.month), Field::Day);
  }
  return focus;
}

bool ConfirmDateFunctions(const std::string& comment, Ui& ui) {
  // npos is the largest size_t, so a missing function loses every comparison. In "%tomorrow$
  // %today$", tell is 0 and ask is 11, so the user is only informed; in the reverse order the
  // question is asked.
  size_t ask = std::min(comment.find("%nextweek$"), comment.find("%today$"));
  size_t tell = comment.find("%tomorrow$");
  if (ask == std::string::npos && tell == std::string::npos) return true;
  if (ask < tell) {
    return ui.AskYesNo(std::string(kTitleCaution),
                       "この予約には日付関数が含まれています。\r\n開始日のシフトを行いましたか？",
                       true);
  }
  ui.Message(std::string(kTitleCaution),
             "この予約には日付関数が含まれています。\r\n開始日は自動的にシフトされます。\r\n\r\n"
             "日付関数が３行目以外にある場合も自動的にシフトします。",
             MsgIcon::Warning);
  return true;
}

RegisterResult Register(EditContext& ctx, FormKind kind, EntryFields& f, int editSlot) {
  Schedule& s = ctx.sched;
  RegisterResult res;
  // The clock must be fresh before the defaults, which read NowDT. The date has to be filled
  // before the weekday, which is derived from it.
  ctx.now.RefreshNow(s);
  FillDefaultDate(f, kind, s);
  FillDefaultWeek(f, kind, s);

  // The ticked boxes reach the scratch entry even if registration is then refused.
  Pgm& scratch = s.ScratchPgm();
  for (int w = 1; w <= 7; ++w) scratch.PgmWeek[w] = f.week[w] ? 1 : 0;

  if (auto bad = Validate(f, kind, s)) {
    ctx.ui.Message(std::string(kTitleCaution), std::string(kInputError), MsgIcon::Warning);
    res.kind = RegisterResult::Invalid;
    res.focus = bad;
    return res;
  }
  if (!ConfirmDateFunctions(f.comment, ctx.ui)) {
    res.kind = RegisterResult::Declined;
    return res;
  }

  const int sys = s.SelSys;
  int slot;
  if (kind == FormKind::Ed) {
    slot = editSlot;
  } else {
    // The caller refuses a full table before the form opens; should one have filled up since,
    // refuse rather than push the last reservation out.
    if (s.IsFull(sys)) {
      ctx.ui.Message(std::string(kTitleCaution), NoRoomText(s, sys), MsgIcon::Warning);
      res.kind = RegisterResult::Full;
      return res;
    }
    // From here on the slots change; the refusals above return with the reservations untouched.
    s.OpenSlotOne(sys);
    slot = 1;
  }

  StartDate d = DeriveStartDate(f, kind, s);
  DateNum date = d.year * 10000 + d.month * 100 + d.day;
  bool sec = HasMonthAndSeconds(kind);
  int ts = FieldNumber(f.startHour) * 10000 + FieldNumber(f.startMin) * 100 +
           (sec ? FieldNumber(f.startSec) : 0);
  int te = FieldNumber(f.endHour) * 10000 + FieldNumber(f.endMin) * 100 +
           (sec ? FieldNumber(f.endSec) : 0);

  Pgm& g = s.at(sys, slot);
  g.PgmCount = static_cast<int16_t>(f.count == kCountEndlessText ? kCountEndless : FieldNumber(f.count));
  g.PgmStart = MakeDT(date, ts);
  // The end is first placed on the start date. For 23:30 to 00:30 it lies before the start until
  // FixEndDate settles it.
  g.PgmEnd = MakeDT(date, te);
  FixEndDate(g);
  g.PgmWeek = scratch.PgmWeek;
  g.PgmCh = static_cast<int16_t>(FieldNumber(f.ch) % 1000);
  g.PgmComment = LimitComment(f.comment);

  // The window is calculated again at the end because the two steps between may change the
  // reservation it is based on.
  CalcWindow(s, sys, slot);
  RollForwardSlot(s, sys, slot);
  AlignWeekday(s, sys, slot);
  CalcWindow(s, sys, slot);

  s.CompactSlots();
  ctx.Save();
  // Slots count from 1, list rows from 0. The overlap check comes after saving, so it warns about
  // a reservation already stored and does not alter the result.
  ctx.ShowMain(slot - 1);
  ctx.CheckOverlapOf(sys, slot);

  res.kind = RegisterResult::Registered;
  res.slot = slot;
  return res;
}

}  // namespace zel
