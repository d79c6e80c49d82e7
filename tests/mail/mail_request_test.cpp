/*
 * Feeds whole mail bodies to ParseMailRequest and checks the reply text, the schedule and the
 * stored files. The fixture holds an empty schedule, a temporary data folder and a fixed clock
 * value, which each case may change before it parses. A body is read line by line after its
 * header: system, date, weekdays, start, end, comment, channel, count. Accepted requests are
 * checked field by field. Refusals must echo the body behind their reason and leave the schedule
 * as it was, also when the files cannot be written.
 */
#include "mail/mail_request.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>

#include "core/data_files.h"
#include "core/time_calc.h"
#include "support/reservations.h"

namespace zel {
namespace {

// Lines joined by CRLF, the last one without.
std::string Body(std::initializer_list<std::string> lines) {
  std::string b;
  for (const std::string& l : lines) {
    // The address test covers leading empty lines: with {"", "a"} the text is still empty at the
    // second line, yet it needs its CRLF. Testing only for empty text would lose that line and
    // shift the lines after it.
    if (!b.empty() || &l != lines.begin()) b += "\r\n";
    b += l;
  }
  return b;
}

class MailRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Systems run from 0 to 3 and slots from 1 to 4, so at(3, 4) is the last place.
    sched.Resize(3, 4);
    // The time is a decimal number, YYYYMMDDhhmmss. Nothing advances it here, so a case that needs
    // another "now" sets it before parsing.
    sched.NowDT = 20240315120000;  // a Friday
  }
  MailRequestResult Parse(const std::string& body) {
    return ParseMailRequest(sched, dir.path().toStdString(), saver, body);
  }
  std::string Reason(const std::string& body) {
    MailRequestResult r = Parse(body);
    EXPECT_FALSE(r.registered);
    // A refusal reads "NG", reason, body, each parted by CRLF. The first CRLF is at 2, so the
    // reason starts at 4 and runs up to the second CRLF. Both must be present for the cut to hold.
    size_t a = r.reply.find("\r\n"), b = r.reply.find("\r\n", a + 2);
    return r.reply.substr(a + 2, b - a - 2);
  }
  QTemporaryDir dir;
  Schedule sched;
  PgmSaver saver;
};

TEST_F(MailRequest, RegistersTheExampleOfTodayWithAGreetingBeforeTheHeader) {
  // The two empty lines after the system are date and weekdays: an empty date means today, and
  // empty weekdays mean the weekday of that date.
  const std::string body =
      Body({"こんにちは", "9999", "1", "", "", "1900", "2000", "ニュース", "12", "1"});
  MailRequestResult r = Parse(body);
  ASSERT_TRUE(r.registered) << r.reply;
  EXPECT_EQ(r.sys, 1);
  EXPECT_EQ(r.reply,
            "予約完了\r\n\r\n1:システム１\r\n03/15\r\n－－－－－金－\r\n19:00:00-20:00:00\r\n"
            "Ch=012\r\nRepeat=1\r\nニュース");
  const Pgm& g = sched.at(1, 1);
  EXPECT_EQ(g.PgmStart, 20240315190000);
  EXPECT_EQ(g.PgmEnd, 20240315200000);
  EXPECT_EQ(g.PgmCh, 12);
  EXPECT_EQ(g.PgmCount, 1);
  // Weekdays count from 1 for Sunday to 7 for Saturday, so Friday is 6.
  EXPECT_EQ(g.PgmWeek[6], 1);
  // Stored on disk.
  Schedule back;
  // A second schedule is filled from the folder alone, so a match proves that the registration
  // reached the files and not just memory.
  back.Resize(3, 4);
  ReadPgmFiles(dir.path().toStdString(), back);
  EXPECT_EQ(back.at(1, 1).PgmStart, g.PgmStart);
}

TEST_F(MailRequest, TodayWhosWindowPassedMovesToTheNextWeek) {
  // At 21:00 the window of 19:00 to 20:00 is over. The date "0000" and the weekdays "0" work like
  // empty lines, so the request means Fridays and moves from 15 to 22 March.
  sched.NowDT = 20240315210000;
  MailRequestResult r = Parse(Body({"9990", "0", "0000", "0", "1900", "2000", "", "", "3"}));
  ASSERT_TRUE(r.registered) << r.reply;
  EXPECT_EQ(sched.at(0, 1).PgmStart, 20240322190000);
  EXPECT_EQ(sched.at(0, 1).PgmCount, 3);
}

TEST_F(MailRequest, EndlessCountAnsweredEL_AndEndPastMidnight) {
  // The end "030" has three digits and reads as 00:30. That is earlier than 23:30, so it falls on
  // the next day, here 1 January of the next year. A count of 100 means endless; 101 is refused as
  // out of range.
  MailRequestResult r = Parse(Body({"9999", "2", "1231", "1111111", "2330", "030", "", "7", "100"}));
  ASSERT_TRUE(r.registered) << r.reply;
  EXPECT_NE(r.reply.find("\r\n日月火水木金土\r\n23:30:00-00:30:00\r\nCh=007\r\nRepeat=EL\r\n"),
            std::string::npos)
      << r.reply;
  EXPECT_EQ(sched.at(2, 1).PgmCount, kCountEndless);
  EXPECT_EQ(sched.at(2, 1).PgmEnd, 20250101003000);
}

TEST_F(MailRequest, DatesAndYears) {
  // Before today: next year. 0229 only when that February has one.
  MailRequestResult r = Parse(Body({"9990", "1", "301", "", "1900", "2000", "", "", "1"}));
  ASSERT_TRUE(r.registered) << r.reply;
  // "301" is 1 March, already past on 15 March 2024, so the year becomes 2025.
  EXPECT_EQ(DatePart(sched.at(1, 1).PgmStart), 20250301);
  EXPECT_EQ(Reason(Body({"9990", "1", "0229", "", "1900", "2000", "", "", "1"})),
            "開始日の指定に半角数字以外の文字が含まれているか、存在しない日付");  // 2025
  // Seen from 15 February 2024 the same "0229" still lies ahead in a leap year, so it is now
  // accepted.
  sched.NowDT = 20240215120000;
  r = Parse(Body({"9990", "1", "0229", "", "1900", "2000", "", "", "1"}));
  ASSERT_TRUE(r.registered) << r.reply;
  EXPECT_EQ(DatePart(sched.at(1, 1).PgmStart), 20240229);
  // Only the last four digits count.
  r = Parse(Body({"9990", "1", "120401", "", "1900", "2000", "", "", "1"}));
  ASSERT_TRUE(r.registered) << r.reply;
  // Slot 1 is read again because a new reservation goes in front and moves the older ones down.
  EXPECT_EQ(DatePart(sched.at(1, 1).PgmStart), 20240401);
}

TEST_F(MailRequest, EveryRefusalItsReasonAndNothingChanges) {
  struct Case {
    std::string body, reason;
  };
  // The leading CRLF ends the weekday line of the body before it. Then come start, end, an empty
  // comment, an empty channel and the count 1, so only the part in front of the tail can cause the
  // refusal.
  const std::string tail = "\r\n1900\r\n2000\r\n\r\n\r\n1";
  // A line before the count is present only once its CRLF has come: "0315" at the very end is a
  // missing date, while "0315" with CRLF gets as far as the missing weekdays. The count may end
  // the body without one, but an empty or blank count is missing. Each body has its fault at the
  // first line that fails, since one reason is given.
  const Case cases[] = {
      {"", "ヘッダが無い"},
      {"こんにちは\r\n9999", "ヘッダが無い"},
      {"9998\r\n1" + tail, "ヘッダが無い"},
      {"9999\r\n1", "システムの指定が無い"},
      {"9999\r\n\r\n\r\n" + tail, "システムの指定が無い"},
      {"9999\r\n1\r\n0315", "開始日の指定が無い"},
      {"9999\r\n1\r\n0315\r\n", "曜日の指定が無い"},
      {"9999\r\n1\r\n0315\r\n\r\n1900", "開始時間の指定が無い"},
      {"9999\r\n1\r\n0315\r\n\r\n\r\n2000\r\n\r\n\r\n1", "開始時間の指定が無い"},
      {"9999\r\n1\r\n0315\r\n\r\n1900\r\n2000", "終了時間の指定が無い"},
      {"9999\r\n1\r\n0315\r\n\r\n1900\r\n\r\n\r\n\r\n1", "終了時間の指定が無い"},
      {"9999\r\n1\r\n0315\r\n\r\n1900\r\n2000\r\nx", "コメントの指定が無い"},
      {"9999\r\n1\r\n0315\r\n\r\n1900\r\n2000\r\nx\r\n7", "チャンネルの指定が無い"},
      {"9999\r\n1\r\n0315\r\n\r\n1900\r\n2000\r\nx\r\n7\r\n", "動作回数の指定が無い"},
      {"9999\r\n1\r\n0315\r\n\r\n1900\r\n2000\r\nx\r\n7\r\n   ", "動作回数の指定が無い"},
      {"9999\r\n4\r\n" + std::string("\r\n") + tail, "システムの指定が半角数字ではないか、範囲外"},
      {"9999\r\n１\r\n\r\n" + tail, "システムの指定が半角数字ではないか、範囲外"},
      {"9999\r\n-1\r\n\r\n" + tail, "システムの指定が半角数字ではないか、範囲外"},
      {"9999\r\n0004\r\n\r\n" + tail, "システムの指定が半角数字ではないか、範囲外"},
      {"9999\r\n1\r\n0230\r\n" + tail,
       "開始日の指定に半角数字以外の文字が含まれているか、存在しない日付"},
      {"9999\r\n1\r\n1301\r\n" + tail,
       "開始日の指定に半角数字以外の文字が含まれているか、存在しない日付"},
      {"9999\r\n1\r\n03/5\r\n" + tail,
       "開始日の指定に半角数字以外の文字が含まれているか、存在しない日付"},
      {"9999\r\n1\r\n\r\n01x0000\r\n1900\r\n2000\r\n\r\n\r\n1",
       "曜日の指定に半角数字以外の文字が含まれている"},
      {"9999\r\n1\r\n\r\n\r\n19:00\r\n2000\r\n\r\n\r\n1",
       "開始時間の指定に半角数字以外の文字が含まれている"},
      {"9999\r\n1\r\n\r\n\r\n19\r\n2000\r\n\r\n\r\n1", "開始時間指定の文字数が不正"},
      {"9999\r\n1\r\n\r\n\r\n1900000\r\n2000\r\n\r\n\r\n1", "開始時間指定の文字数が不正"},
      {"9999\r\n1\r\n\r\n\r\n  \r\n2000\r\n\r\n\r\n1", "開始時間指定の文字数が不正"},
      {"9999\r\n1\r\n\r\n\r\n1960\r\n2000\r\n\r\n\r\n1", "開始時間指定の数値が不正"},
      {"9999\r\n1\r\n\r\n\r\n2400\r\n2000\r\n\r\n\r\n1", "開始時間指定の数値が不正"},
      {"9999\r\n1\r\n\r\n\r\n1900\r\n20.0\r\n\r\n\r\n1",
       "終了時間の指定に半角数字以外の文字が含まれている"},
      {"9999\r\n1\r\n\r\n\r\n1900\r\n20\r\n\r\n\r\n1", "終了時間指定の文字数が不正"},
      {"9999\r\n1\r\n\r\n\r\n1900\r\n195960\r\n\r\n\r\n1", "終了時間指定の数値が不正"},
      {"9999\r\n1\r\n\r\n\r\n1900\r\n2000\r\n\r\n1234\r\n1",
       "チャンネル指定に半角数字以外の文字が含まれているか３桁超"},
      {"9999\r\n1\r\n\r\n\r\n1900\r\n2000\r\n\r\nBS1\r\n1",
       "チャンネル指定に半角数字以外の文字が含まれているか３桁超"},
      {"9999\r\n1\r\n\r\n\r\n1900\r\n2000\r\n\r\n\r\n0",
       "動作回数の指定に半角数字以外の文字が含まれているか指定回数が不正"},
      {"9999\r\n1\r\n\r\n\r\n1900\r\n2000\r\n\r\n\r\n101",
       "動作回数の指定に半角数字以外の文字が含まれているか指定回数が不正"},
      {"9999\r\n1\r\n\r\n\r\n1900\r\n2000\r\n\r\n\r\n99999999999999999999",
       "動作回数の指定に半角数字以外の文字が含まれているか指定回数が不正"},
      {"9999\r\n3\r\n\r\n\r\n1900\r\n2000\r\n\r\n\r\n1", "指定のシステムは予約が満杯"},
  };
  // System 3: only its last slot taken.
  test::AddReservation(sched, 3, 4, 20240320, 100000, 110000, 1, "1111111", "last");
  // Copied after the slot is filled, so the comparison covers it too. A system is full once its
  // last slot is taken, even with slots 1 to 3 free, as the last case shows.
  const Schedule before = sched;
  for (const Case& c : cases) {
    MailRequestResult r = Parse(c.body);
    // The body comes back unchanged behind the reason, including the blanks and missing line ends
    // that caused the refusal.
    EXPECT_EQ(r.reply, "NG\r\n" + c.reason + "\r\n" + c.body) << c.body;
    EXPECT_FALSE(r.registered);
    EXPECT_EQ(sched.pgms, before.pgms) << c.body;
  }
}

TEST_F(MailRequest, BlankLinesAndTheWeekdayOpenPoint) {
  // A system line of blanks is system 0; the comment is cut to 18 bytes.
  MailRequestResult r = Parse(Body({"9990", "  ", "0316", " 0000000 ", "  1900 ", "2000",
                                    "  ＡＢＣＤＥＦＧＨＩＪ  ", " 1 ", " 2 "}));
  ASSERT_TRUE(r.registered) << r.reply;
  EXPECT_EQ(r.sys, 0);
  // Blanks around the text go first. The cut counts two bytes for a full-width letter, as
  // Shift_JIS does, not the three of UTF-8: nine letters make 18 and the tenth is dropped.
  EXPECT_EQ(sched.at(0, 1).PgmComment, "ＡＢＣＤＥＦＧＨＩ");
  EXPECT_EQ(sched.at(0, 1).PgmWeek[7], 1);  // 16 March 2024: Saturday
  EXPECT_NE(r.reply.find(":システム０\r\n03/16\r\n－－－－－－土\r\n"), std::string::npos);
  // Leading zeros: digits, and a value in range.
  r = Parse(Body({"9990", "0001", "0316", "", "1900", "2000", "", "", "1"}));
  ASSERT_TRUE(r.registered) << r.reply;
  EXPECT_EQ(r.sys, 1);
  // The reply repeats the system as it was written, "0001", while the result holds the number 1.
  // Searching backwards from position 0 makes this a test of the beginning only.
  EXPECT_EQ(r.reply.rfind("予約完了\r\n\r\n0001:システム１\r\n", 0), 0u) << r.reply;
  sched.at(1, 1) = Pgm{};
  // A "1" in place k sets weekday k; other places and digits set nothing.
  r = Parse(Body({"9990", "1", "0316", "01200001", "1900", "2000", "", "", "5"}));
  ASSERT_TRUE(r.registered) << r.reply;
  const Pgm& g = sched.at(1, 1);
  // In "01200001" place 2 holds a 1 and sets Monday. The 2 in place 3 is no 1, and place 8 lies
  // beyond Saturday.
  EXPECT_EQ(g.PgmWeek, (std::array<int16_t, 8>{0, 0, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(DatePart(g.PgmStart), 20240318);  // aligned to the Monday
  // A weekday line of blanks: no weekday; answered, then emptied by the alignment.
  r = Parse(Body({"9990", "2", "0316", "   ", "1900", "2000", "", "", "5"}));
  EXPECT_TRUE(r.registered);
  EXPECT_EQ(r.reply.rfind("予約完了", 0), 0u);
  EXPECT_EQ(sched.at(2, 1).PgmCount, 0);
}

TEST_F(MailRequest, ControlCharactersOfTheCommentAreDroppedBeforeTheCut) {
  // A quoted-printable =00, an escape sequence, DEL and a C1 control (U+0085); a bare line feed
  // stays. The cut counts what is left: the stored file reads back the same.
  const std::string comment = std::string("\x1b[1mニュ") + std::string(1, '\0') +
                              "ース\x7f\xc2\x85\t\n続き報道特集";
  MailRequestResult r = Parse(Body({"9990", "1", "0316", "", "1900", "2000", comment, "", "1"}));
  ASSERT_TRUE(r.registered) << r.reply;
  // The count is 3 for "[1m", 8 for the four katakana, 1 for the line feed and 6 for three more
  // characters, 18 in all. The tab is dropped like the other controls.
  EXPECT_EQ(sched.at(1, 1).PgmComment, "[1mニュース\n続き報");
  Schedule back;
  back.Resize(3, 4);
  ReadPgmFiles(dir.path().toStdString(), back);
  EXPECT_EQ(back.at(1, 1).PgmComment, sched.at(1, 1).PgmComment);
}

TEST_F(MailRequest, OverlapRefusedWithBlocksUnlessHeader9990) {
  // Systems 1 and 2 share a group, so a request for one is checked against both. System 0 is
  // outside it: its reservation at the very same time is not reported.
  sched.SysGroup[1] = 1;
  sched.SysGroup[2] = 1;
  // The reservation on system 2 ends at 18:59, one minute before the requested start. Its 120
  // seconds of overrun reach 19:01, which makes it an overlap.
  sched.OverRunSec[2] = 120;
  test::AddReservation(sched, 1, 1, 20240315, 193000, 203000, 100, "0000010", "ドラマ");
  test::AddReservation(sched, 2, 1, 20240315, 180000, 185900, 3, "0000010", "");
  test::AddReservation(sched, 0, 1, 20240315, 190000, 200000, 1, "0000010", "other");
  const std::string body = Body({"9999", "2", "0315", "", "1900", "2000", "", "", "1"});
  const Schedule before = sched;
  MailRequestResult r = Parse(body);
  EXPECT_FALSE(r.registered);
  EXPECT_EQ(r.reply, "NG\r\n予約重複\r\n" + body +
                         "\r\n"
                         "\r\n1:システム１\r\n2024/03/15\r\n－－－－－金－\r\n19:30:00-20:30:00\r\n"
                         "Repeat=EL\r\nドラマ\r\n"
                         "\r\n2:システム２\r\n2024/03/15\r\n－－－－－金－\r\n18:00:00-18:59:00\r\n"
                         "F/O\r\nRepeat=3\r\n");
  EXPECT_EQ(sched.pgms, before.pgms);
  // Only the four header digits change; the rest of the request is the same one just refused.
  r = Parse("9990" + body.substr(4));
  EXPECT_TRUE(r.registered);
  EXPECT_EQ(sched.at(2, 1).PgmStart, 20240315190000);
  // The new reservation took slot 1, so the older one is now in slot 2 although it starts earlier.
  // Slots are not sorted by time.
  EXPECT_EQ(sched.at(2, 2).PgmStart, 20240315180000);
}

TEST(MailChecks, DigitsTimesAndMasks) {
  Schedule s;
  s.Resize(1, 1);
  // On the last day of the year "1231" is still today, while "0101" already belongs to 2025.
  s.NowDT = 20241231120000;
  // Empty text passes, so the length needs its own check: a blank start time is refused for its
  // length, not for its characters.
  EXPECT_TRUE(IsDigits(""));
  EXPECT_FALSE(IsDigits("1 2"));
  EXPECT_TRUE(IsValidTime("235959"));
  EXPECT_FALSE(IsValidTime("240000"));
  EXPECT_FALSE(IsValidTime("236000"));
  EXPECT_EQ(WeekdayMask(s, "1231"), "0010000");  // Tuesday 2024-12-31
  EXPECT_EQ(WeekdayMask(s, "0101"), "0001000");  // Wednesday 2025-01-01
  EXPECT_FALSE(IsValidMonthDay(s, "0229"));       // 2025
  EXPECT_TRUE(IsValidMonthDay(s, "1231"));
}

// A registration whose files cannot be written is undone and refused, never answered "予約完了".
TEST_F(MailRequest, ARegistrationThatCannotBeSavedIsUndoneAndRefused) {
  // A path below a regular file cannot be created by any user, whereas a folder without write
  // permission would not stop root.
  const fs::path file = fs::path(dir.path().toStdString()) / "not-a-folder";
  std::ofstream(file) << "x";
  const std::string body = Body({"9990", "1", "0316", "", "1900", "2000", "", "", "1"});
  const Schedule before = sched;
  MailRequestResult r = ParseMailRequest(sched, file / "data", saver, body);
  EXPECT_FALSE(r.registered);
  EXPECT_FALSE(r.saved);
  EXPECT_EQ(r.reply, "NG\r\n予約を保存できなかった\r\n" + body);
  // The reservation had to be taken back out of memory; otherwise it would run although the sender
  // was told it failed.
  EXPECT_EQ(sched.pgms, before.pgms);
}

}  // namespace
}  // namespace zel
