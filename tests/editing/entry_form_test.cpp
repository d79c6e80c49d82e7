/*
 * Checks how the texts of the entry form become a stored reservation. The plain tests take single
 * steps: filling in a missing date and weekday, deriving year and month, choosing the field that
 * gets the focus on wrong input, and editing the count. The Registration tests send the same
 * fields through Register, which also stores, saves to disk and reports overlaps. Their fake
 * clock, fake UI and temporary directory last for one test, so a later call sees the slots, boxes
 * and rows left by earlier ones.
 */
#include "editing/entry_form.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/data_files.h"
#include "core/text.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace zel {
namespace {

// Date-times are decimal numbers from year down to second: 20240315190000 is 19:00:00 on 15 March
// 2024.
Schedule At(DTNum now) {
  Schedule s;
  s.Resize(2, 5);
  s.NowDT = now;
  return s;
}

// The count is 01 because Validate refuses 00 and empty text. No weekday is ticked, so Validate
// also refuses these fields until the caller or FillDefaultWeek ticks one.
EntryFields Fields(std::string month, std::string day) {
  EntryFields f;
  f.month = std::move(month);
  f.day = std::move(day);
  f.count = "01";
  return f;
}

TEST(EntryDefaults, DateAndWeekdayFromToday) {
  Schedule s = At(20240315190000);  // Friday 15 March 2024
  EntryFields f;
  FillDefaultDate(f, FormKind::Nen, s);
  EXPECT_EQ(f.month, "03");
  EXPECT_EQ(f.day, "15");
  FillDefaultWeek(f, FormKind::Nen, s);
  // Weekday indexes run from 1 for Sunday to 7 for Saturday, so Friday is 6. All seven are
  // compared so that an extra tick fails too.
  for (int w = 1; w <= 7; ++w) EXPECT_EQ(f.week[w], w == 6) << w;

  // Only both zero counts as "left out"; a ticked box is kept.
  EntryFields g = Fields("00", "07");
  g.week[2] = true;
  FillDefaultDate(g, FormKind::Nen, s);
  FillDefaultWeek(g, FormKind::Nen, s);
  EXPECT_EQ(g.month, "00");
  EXPECT_EQ(g.day, "07");
  EXPECT_TRUE(g.week[2]);
  EXPECT_FALSE(g.week[6]);

  // Empty text counts as left out as well. The day-only form fills in the day alone and leaves the
  // month as it was.
  EntryFields n;
  n.month = "";
  n.day = "";
  FillDefaultDate(n, FormKind::Nw, s);
  EXPECT_EQ(n.day, "15");
  EXPECT_EQ(n.month, "");
}

// With no box ticked, the weekday comes from the derived start date, not from today. Dates that do
// not exist still get a weekday here by rolling over; refusing them is left to Validate.
TEST(EntryDefaults, WeekdayOfTheDerivedDate) {
  struct Case {
    DTNum now;
    FormKind kind;
    const char *month, *day;
    int weekday;
  } cases[] = {
      // 3 January before 10 March is next year's: 3 Jan 2025 is a Friday.
      {20240310120000, FormKind::Nen, "01", "03", 6},
      // Day-only: day 5 on the 20th of December is 5 January 2025, a Sunday.
      {20241220120000, FormKind::Nw, "", "05", 1},
      // Day 20 on the 20th is today (Friday 20 December 2024).
      {20241220120000, FormKind::Nw, "", "20", 6},
      // A day beyond the month rolls over: 31 April 2024 reads as 1 May 2024, a Wednesday.
      {20240101120000, FormKind::Nen, "04", "31", 4},
      // Month 13 is January of the year after: 13/01 of 2024 is 1 January 2025, a Wednesday.
      {20240101120000, FormKind::Nen, "13", "01", 4},
  };
  for (const auto& c : cases) {
    Schedule s = At(c.now);
    EntryFields f = Fields(c.month, c.day);
    FillDefaultWeek(f, c.kind, s);
    for (int w = 1; w <= 7; ++w) EXPECT_EQ(f.week[w], w == c.weekday) << c.month << "/" << c.day;
  }
}

// The typed date is read as the next one that is not before today. Only dates are compared: at
// noon on 10 March, 03/10 stays in 2024 although its start time is still midnight. A time that has
// already passed today is handled later, when Register moves the start to the next ticked weekday.
TEST(EntryDerivation, YearAndMonthOfTheStartDate) {
  struct Case {
    DTNum now;
    FormKind kind;
    const char *month, *day;
    int y, m, d;
  } cases[] = {
      {20240310120000, FormKind::Nen, "03", "10", 2024, 3, 10},  // today stays this year
      {20240310120000, FormKind::Nen, "03", "09", 2025, 3, 9},   // before today: next year
      {20240310120000, FormKind::Ed, "12", "31", 2024, 12, 31},
      {20240320120000, FormKind::Nw, "", "05", 2024, 4, 5},      // before today's day: next month
      {20240320120000, FormKind::Nw, "", "20", 2024, 3, 20},
      {20241231120000, FormKind::Nw, "", "01", 2025, 1, 1},      // December is followed by January
  };
  for (const auto& c : cases) {
    StartDate d = DeriveStartDate(Fields(c.month, c.day), c.kind, At(c.now));
    EXPECT_EQ(d.year, c.y) << c.month << "/" << c.day;
    EXPECT_EQ(d.month, c.m) << c.month << "/" << c.day;
    EXPECT_EQ(d.day, c.d);
  }
}

// When several fields are wrong, the last failing check keeps the focus. The cases with two wrong
// fields pin the order: count, then end time, then start time, then date. So month 13 together
// with start minute 60 must end on Month.
TEST(EntryValidation, FocusEndsOnTheLastFailingField) {
  struct Case {
    const char* what;
    DTNum now;
    FormKind kind;
    std::function<void(EntryFields&)> edit;
    std::optional<Field> focus;
  } cases[] = {
      {"right", 20240310120000, FormKind::Nen, [](EntryFields&) {}, std::nullopt},
      {"count 00", 20240310120000, FormKind::Nen, [](EntryFields& f) { f.count = "00"; }, Field::Count},
      {"count empty", 20240310120000, FormKind::Nen, [](EntryFields& f) { f.count = ""; }, Field::Count},
      {"count EL", 20240310120000, FormKind::Nen, [](EntryFields& f) { f.count = "EL"; }, std::nullopt},
      {"start hour 24 and end minute 60", 20240310120000, FormKind::Nen,
       [](EntryFields& f) { f.startHour = "24"; f.endMin = "60"; }, Field::StartHour},
      {"end second 60 and count 0", 20240310120000, FormKind::Ed,
       [](EntryFields& f) { f.endSec = "60"; f.count = "00"; }, Field::EndSec},
      {"seconds are not read in the day-only form", 20240310120000, FormKind::Nw,
       [](EntryFields& f) { f.startSec = "99"; f.endSec = "99"; }, std::nullopt},
      {"no weekday", 20240310120000, FormKind::Nen,
       [](EntryFields& f) { f.week = {}; }, Field::Week},
      {"month 13, day not tested", 20240310120000, FormKind::Nen,
       [](EntryFields& f) { f.month = "13"; f.day = "99"; f.startMin = "60"; }, Field::Month},
      {"month 00", 20240310120000, FormKind::Nen, [](EntryFields& f) { f.month = "00"; }, Field::Month},
      {"day 00", 20240310120000, FormKind::Nen, [](EntryFields& f) { f.day = "00"; }, Field::Day},
      {"31 April", 20240310120000, FormKind::Nen,
       [](EntryFields& f) { f.month = "04"; f.day = "31"; }, Field::Day},
      {"29 Feb 2000", 20000101120000, FormKind::Nen,
       [](EntryFields& f) { f.month = "02"; f.day = "29"; }, std::nullopt},
      {"29 Feb 2100", 21000101120000, FormKind::Nen,
       [](EntryFields& f) { f.month = "02"; f.day = "29"; }, Field::Day},
      {"29 Feb in next year 2024", 20230310120000, FormKind::Ed,
       [](EntryFields& f) { f.month = "02"; f.day = "29"; }, std::nullopt},
      {"29 Feb in next year 2025", 20240310120000, FormKind::Ed,
       [](EntryFields& f) { f.month = "02"; f.day = "29"; }, Field::Day},
      // Day-only on 20 November: day 31 is in December (fine), day 30 in November (fine);
      // on 20 April, day 31 would be 31 April.
      {"day-only 31 of a 30-day month", 20240420120000, FormKind::Nw,
       [](EntryFields& f) { f.day = "31"; }, Field::Day},
      {"day-only below today's day is next month", 20240120120000, FormKind::Nw,
       [](EntryFields& f) { f.day = "19"; }, std::nullopt},
      {"day-only ignores the month field", 21000120120000, FormKind::Nw,
       [](EntryFields& f) { f.day = "29"; f.month = "77"; }, std::nullopt},
  };
  for (auto& c : cases) {
    Schedule s = At(c.now);
    // This input passes every check once a weekday is ticked, so a case can fail only through its
    // own edit.
    EntryFields f = Fields("05", "06");
    f.week[3] = true;
    c.edit(f);
    EXPECT_EQ(Validate(f, c.kind, s), c.focus) << c.what;
  }
  // Day-only on 31 January: day 29 lies in February, whose length the derived year decides.
  Schedule s = At(21000131120000);
  EntryFields f = Fields("", "29");
  f.week[1] = true;
  // Day 29 is below today's 31, so the month becomes February. 2100 divides by 100 but not by 400,
  // which leaves 28 days; 2000 divides by 400 and has 29.
  EXPECT_EQ(Validate(f, FormKind::Nw, s), Field::Day) << "29 February 2100";
  s = At(20000131120000);
  EXPECT_EQ(Validate(f, FormKind::Nw, s), std::nullopt) << "29 February 2000";
}

// A digit is appended and only the last two characters are kept, so "12" and 3 give "23". "EL"
// acts like "00": a 7 gives "07" and a backspace gives "0". Shorter text is not padded, so "" and
// 4 give "4".
TEST(EntryCount, DigitsActAtTheEndAndELResets) {
  struct Case {
    const char* before;
    char key;
    const char* after;
  } cases[] = {
      {"00", '1', "01"}, {"01", '2', "12"}, {"12", '3', "23"}, {"EL", '7', "07"},
      {"EL", '\b', "0"}, {"57", '\b', "5"}, {"", '4', "4"},   {"5", '6', "56"},
  };
  for (const auto& c : cases) EXPECT_EQ(CountTyped(c.before, c.key), c.after) << c.before << c.key;
  // A broken "EL", alone or mixed with a digit, becomes "00", the value that Validate refuses.
  for (const char* bad : {"E5", "5E", "L0", "0L", "E"}) EXPECT_EQ(CountFixup(bad), "00") << bad;
  EXPECT_EQ(CountFixup("EL"), "EL");
  EXPECT_EQ(CountFixup("42"), "42");
}

TEST(EntryFieldsFromPgm, EditFormShowsTheReservation) {
  Pgm p;
  p.PgmStart = 20241223050709;
  p.PgmEnd = 20241224013000;
  p.PgmCount = 100;
  p.PgmCh = 8;
  p.PgmWeek = {0, 0, 1, 0, 0, 0, 0, 1};
  p.PgmComment = "ニュース";
  // The numbers are split into zero-padded texts, two digits wide and three for the channel; a
  // count of 100 is shown as "EL". The end's date is not among the texts checked here: 01:30 is
  // earlier than 05:07:09, and Register turns such an end into the next day again.
  EntryFields f = FieldsFromPgm(p);
  EXPECT_EQ(f.month + f.day, "1223");
  EXPECT_EQ(f.startHour + f.startMin + f.startSec, "050709");
  EXPECT_EQ(f.endHour + f.endMin + f.endSec, "013000");
  EXPECT_EQ(f.count, "EL");
  EXPECT_EQ(f.ch, "008");
  EXPECT_EQ(f.comment, "ニュース");
  EXPECT_TRUE(f.week[2] && f.week[7] && !f.week[1]);
  p.PgmCount = 7;
  EXPECT_EQ(FieldsFromPgm(p).count, "07");
}

// Only the first function in the comment counts. %today$ and %nextweek$ ask a question, and No
// stops the registration. %tomorrow$ merely shows a notice and goes on, even when %today$ follows
// it. The match is case-sensitive, so %Today$ is ordinary text.
TEST(EntryDateFunctions, FirstFunctionDecides) {
  struct Case {
    const char* comment;
    std::optional<bool> answer;  // a question is asked and answered so
    bool notice;
    bool proceeds;
  } cases[] = {
      {"plain", std::nullopt, false, true},
      {"x%today$", false, false, false},
      {"%nextweek$", true, false, true},
      {"%tomorrow$ then %today$", std::nullopt, true, true},
      {"%today$ then %tomorrow$", false, false, false},
      {"%Today$ is not one", std::nullopt, false, true},
  };
  for (const auto& c : cases) {
    test::FakeUi ui;
    if (c.answer) ui.answers.push_back(*c.answer);
    EXPECT_EQ(ConfirmDateFunctions(c.comment, ui), c.proceeds) << c.comment;
    // One box at most, even with two functions in the comment.
    ASSERT_EQ(ui.boxes.size(), (c.answer || c.notice) ? 1u : 0u) << c.comment;
    if (ui.boxes.empty()) continue;
    EXPECT_EQ(ui.boxes[0].title, "注意！");
    EXPECT_EQ(ui.boxes[0].question, c.answer.has_value());
    EXPECT_NE(ui.boxes[0].text.find(c.notice ? "開始日は自動的にシフトされます。"
                                             : "開始日のシフトを行いましたか？"),
              std::string::npos);
  }
}

// System 1 is selected, so Register works on the slots that Slot() returns and the data goes to
// PGM1.DAT. The fake clock stands at 19:00, which decides whether a window of today has passed.
class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    sched_.Resize(2, 5);
    sched_.SelSys = 1;
  }

  // An editSlot of 0 registers a new reservation; 1 and up edits that slot. The fields go in by
  // reference, so a test can read the defaults Register filled in. Overlap calls are recorded as
  // system * 100 + slot: 101 is system 1, slot 1.
  RegisterResult Run(FormKind kind, EntryFields& f, int editSlot = 0) {
    NowReader now(clock_);
    EditContext ctx{sched_,
                    now,
                    ui_,
                    dir_,
                    saver_,
                    [this](int row) { shownRows_.push_back(row); },
                    [this](int s, int p) { overlaps_.push_back(s * 100 + p); }};
    return Register(ctx, kind, f, editSlot);
  }
  Pgm& Slot(int p) { return sched_.at(1, p); }
  // Reads into a fresh table, so a test sees what reached the files and not what is in memory.
  Schedule Reloaded() {
    Schedule s;
    s.Resize(2, 5);
    ReadPgmFiles(dir_, s);
    return s;
  }

  // Declared before the saver and therefore destroyed after it: the directory object outlives the
  // object that writes there.
  test::TempDir tmp_;
  std::filesystem::path dir_;
  PgmSaver saver_;
  Schedule sched_;
  test::FakeClock clock_{20240315190000};  // Friday
  test::FakeUi ui_;
  std::vector<int> shownRows_, overlaps_;
};

TEST_F(Registration, EmptyDateBecomesTodayWithItsWeekday) {
  EntryFields f;
  f.startHour = "21";
  f.endHour = "22";
  f.endMin = "30";
  f.count = "EL";
  f.ch = "012";
  RegisterResult r = Run(FormKind::Nen, f);
  ASSERT_EQ(r.kind, RegisterResult::Registered);
  EXPECT_EQ(f.month + f.day, "0315");  // the dialog shows the filled defaults
  EXPECT_TRUE(f.week[6]);
  EXPECT_EQ(Slot(1).PgmStart, 20240315210000);
  EXPECT_EQ(Slot(1).PgmEnd, 20240315223000);
  EXPECT_EQ(Slot(1).PgmCount, 100);
  EXPECT_EQ(Slot(1).PgmCh, 12);
  EXPECT_EQ(Slot(1).PgmWeek, (std::array<int16_t, 8>{0, 0, 0, 0, 0, 0, 1, 0}));
  EXPECT_EQ(Slot(1).PgmFryStart, 20240315210000);
  // List rows count from 0 and slots from 1, so slot 1 is row 0.
  EXPECT_EQ(shownRows_, std::vector<int>{0});
  EXPECT_EQ(overlaps_, std::vector<int>{101});
  Pgm saved = Slot(1);
  saved.PgmFryStart = saved.PgmOverEnd = 0;  // derived, not stored
  EXPECT_EQ(Reloaded().at(1, 1), saved) << "saved at once";
  EXPECT_TRUE(ui_.boxes.empty());
}

// An end that is not later than the start belongs to the next day, so equal times give 24 hours.
// The day-only form stores 00 for the seconds whatever the fields hold: 23:30:15 becomes 23:30:00.
TEST_F(Registration, EndTimesAndPassedWindows) {
  struct Case {
    const char* what;
    FormKind kind;
    const char *month, *day, *sh, *sm, *ss, *eh, *em, *es;
    DTNum start, end;
  } cases[] = {
      {"equal times: 24 hours", FormKind::Nen, "03", "20", "10", "00", "00", "10", "00", "00",
       20240320100000, 20240321100000},
      {"end earlier: next day", FormKind::Nen, "03", "20", "23", "30", "15", "00", "30", "00",
       20240320233015, 20240321003000},
      {"day-only has no seconds", FormKind::Nw, "", "20", "23", "30", "15", "00", "30", "45",
       20240320233000, 20240321003000},
      // Today at 18:00-18:30 has passed at 19:00 (Friday only): next Friday.
      {"passed today rolls to the next ticked day", FormKind::Nen, "03", "15", "18", "00", "00",
       "18", "30", "00", 20240322180000, 20240322183000},
      // 18:00-20:00 today is running now: it stays today.
      {"window still open stays", FormKind::Nen, "03", "15", "18", "00", "00", "20", "00", "00",
       20240315180000, 20240315200000},
  };
  for (const auto& c : cases) {
    sched_.Resize(2, 5);
    sched_.SelSys = 1;
    EntryFields f = Fields(c.month, c.day);
    f.week[6] = true;  // Friday 15 March
    // The ticked weekday has to match the date, or the start would move: with Friday still ticked,
    // Wednesday 20 March would become 22 March. The std::string is needed because comparing two
    // char pointers would compare addresses.
    if (std::string(c.day) == "20") f.week = {0, 0, 0, 0, 1, 0, 0, 0};  // Wednesday 20 March
    f.startHour = c.sh, f.startMin = c.sm, f.startSec = c.ss;
    f.endHour = c.eh, f.endMin = c.em, f.endSec = c.es;
    ASSERT_EQ(Run(c.kind, f).kind, RegisterResult::Registered) << c.what;
    EXPECT_EQ(Slot(1).PgmStart, c.start) << c.what;
    EXPECT_EQ(Slot(1).PgmEnd, c.end) << c.what;
  }
}

// The date is only the earliest possible start; the ticked weekdays decide the day. From Wednesday
// 20 March the first Monday is the 25th.
TEST_F(Registration, StartMovesToTheFirstTickedWeekday) {
  EntryFields f = Fields("03", "20");  // Wednesday
  f.week[2] = true;                    // Monday only
  f.startHour = "07";
  f.endHour = "08";
  ASSERT_EQ(Run(FormKind::Ed, f, 1).kind, RegisterResult::Registered);
  EXPECT_EQ(Slot(1).PgmStart, 20240325070000);
}

TEST_F(Registration, NewGoesFirstAndEditStaysInPlace) {
  for (int p = 1; p <= 3; ++p) {
    Slot(p).PgmCount = static_cast<int16_t>(p);
    // Adding p * 10000 sets the hour and 3000 adds thirty minutes, so slot 2 runs from 02:00 to
    // 02:30. The slots are written directly, so CalcWindow has to be called for their derived
    // times.
    Slot(p).PgmStart = 20240401000000 + p * 10000;
    Slot(p).PgmEnd = Slot(p).PgmStart + 3000;
    Slot(p).PgmWeek = {0, 1, 1, 1, 1, 1, 1, 1};
    Slot(p).PgmComment = "old" + std::to_string(p);
    CalcWindow(sched_, 1, p);
  }
  EntryFields f = Fields("04", "02");
  f.week[3] = true;
  f.comment = "new";
  ASSERT_EQ(Run(FormKind::Nw, f).kind, RegisterResult::Registered);
  std::vector<std::string> comments;
  for (int p = 1; p <= 5; ++p) comments.push_back(Slot(p).PgmComment);
  EXPECT_EQ(comments, (std::vector<std::string>{"new", "old1", "old2", "old3", ""}));

  // Edit slot 3 (row 2): running flag kept, row 2 selected again.
  Slot(3).PgmRunning = 1;
  EntryFields e = FieldsFromPgm(Slot(3));
  e.comment = "edited";
  e.count = "09";
  // The first Register has already recorded a row, which would spoil the comparison below.
  shownRows_.clear();
  ASSERT_EQ(Run(FormKind::Ed, e, 3).kind, RegisterResult::Registered);
  EXPECT_EQ(Slot(3).PgmComment, "edited");
  EXPECT_EQ(Slot(3).PgmCount, 9);
  EXPECT_EQ(Slot(3).PgmRunning, 1);
  EXPECT_EQ(Slot(2).PgmComment, "old1");
  EXPECT_EQ(shownRows_, std::vector<int>{2});
}

TEST_F(Registration, WrongInputAndNoStoreNothing) {
  // No weekday is ticked, but the defaults are filled in before validation, so the count is the
  // only wrong field.
  EntryFields f = Fields("03", "20");
  f.count = "00";
  RegisterResult r = Run(FormKind::Nen, f);
  EXPECT_EQ(r.kind, RegisterResult::Invalid);
  EXPECT_EQ(r.focus, Field::Count);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].title, "注意！");
  EXPECT_EQ(ui_.boxes[0].text, "設定に誤りがあります！");

  f.count = "01";
  f.comment = "%today$";
  ui_.answers.push_back(false);
  EXPECT_EQ(Run(FormKind::Nen, f).kind, RegisterResult::Declined);
  for (int p = 1; p <= 5; ++p) EXPECT_TRUE(sched_.IsEmpty(1, p));
  // A file would exist if either attempt had got as far as saving.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "PGM1.DAT"));
  EXPECT_TRUE(overlaps_.empty());
}

// A new reservation goes into slot 1 and pushes the others down, which in a full table would lose
// slot 5. Register must refuse instead and leave the slots alone. A nonzero count is enough here
// to make a slot taken.
TEST_F(Registration, FullTableIsRefusedNotPushedOut) {
  for (int p = 1; p <= 5; ++p) {
    Slot(p).PgmCount = 1;
    Slot(p).PgmComment = std::to_string(p);
  }
  EntryFields f = Fields("03", "20");
  f.week[1] = true;
  EXPECT_EQ(Run(FormKind::Nen, f).kind, RegisterResult::Full);
  EXPECT_EQ(Slot(5).PgmComment, "5");
  EXPECT_EQ(ui_.boxes.back().text, "予約が満杯です！");
}

TEST_F(Registration, CommentRoundTripsThroughTheFile) {
  // A quote, commas, line breaks and a character CP932 cannot hold (an emoji).
  const std::string comment = "He said \"hi\", then, ok\r\n２行目 ～\r\nlast \xF0\x9F\x98\x80";
  EntryFields f = Fields("03", "20");
  f.week[4] = true;
  f.comment = comment;
  ASSERT_EQ(Run(FormKind::Nen, f).kind, RegisterResult::Registered);
  // The second reservation pushes the first into slot 2. Reading both back, with slot 3 empty,
  // shows that the commas and line breaks inside the comment did not split its record.
  f.comment = "second";
  ASSERT_EQ(Run(FormKind::Nen, f).kind, RegisterResult::Registered);
  Schedule s = Reloaded();
  // A quote is stored as the full-width one, an emoji as 〓.
  EXPECT_EQ(s.at(1, 2).PgmComment, "He said ＂hi＂, then, ok\r\n２行目 ～\r\nlast \xE3\x80\x93");
  EXPECT_EQ(s.at(1, 1).PgmComment, "second");
  EXPECT_EQ(s.at(1, 2).PgmStart, 20240320000000);
  EXPECT_EQ(s.at(1, 2).PgmWeek[4], 1);
  EXPECT_TRUE(s.IsEmpty(1, 3));
}

TEST_F(Registration, OverlapIsWarnedAfterSaving) {
  Slot(1).PgmCount = 5;
  Slot(1).PgmStart = 20240320203000;
  Slot(1).PgmEnd = 20240320213000;
  Slot(1).PgmWeek = {0, 1, 1, 1, 1, 1, 1, 1};
  Slot(1).PgmComment = "older";
  CalcWindow(sched_, 1, 1);
  EntryFields f = Fields("03", "20");
  f.week[4] = true;
  f.startHour = "20";
  f.endHour = "21";
  f.comment = "newer";
  NowReader now(clock_);
  // Without an overlap callback the warning appears as a box in the UI. The windows 20:00-21:00
  // and 20:30-21:30 share half an hour; that is reported but does not prevent the registration.
  EditContext ctx{sched_, now, ui_, dir_, saver_, {}, {}};
  ASSERT_EQ(Register(ctx, FormKind::Nen, f).kind, RegisterResult::Registered);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].title, "オーバーラップの警告");
  EXPECT_NE(ui_.boxes[0].text.find("newer"), std::string::npos);
  EXPECT_NE(ui_.boxes[0].text.find("older"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "PGM1.DAT")) << "saved";
}

TEST(EntryComment, TrimAndLimit) {
  // Trimming stops at the line break, so the blanks before it stay.
  EXPECT_EQ(TrimTrailingBlanks("abc  \r\n  "), "abc  \r\n");
  EXPECT_EQ(TrimTrailingBlanks("   "), "");
  std::string longText;
  for (int i = 0; i < 1030; ++i) longText += "あ";
  // The limit counts characters, not bytes: each あ takes three bytes in UTF-8, so 1024 of them are
  // 3072 bytes.
  EXPECT_EQ(ToU32(LimitComment(longText)).size(), 1024u);
}

}  // namespace
}  // namespace zel
