#include "core/list_lines.h"

#include <gtest/gtest.h>

#include "core/text.h"

namespace zel {
namespace {

Pgm MakePgm(DTNum start, DTNum end, int ch, int count, std::string weekdays,
            std::string comment = "") {
  Pgm g;
  g.PgmStart = start;
  g.PgmEnd = end;
  g.PgmCh = static_cast<int16_t>(ch);
  g.PgmCount = static_cast<int16_t>(count);
  for (int w = 1; w <= 7; ++w) g.PgmWeek[w] = weekdays[w - 1] == '1';
  g.PgmComment = std::move(comment);
  return g;
}

TEST(PgmLine, WeekdayReservationAsLaidOut) {
  Pgm g = MakePgm(20050117210000, 20050117215430, 8, 5, "0111110", "ニュース");
  EXPECT_EQ(PgmLine(g, 1), std::string(" 1") + " " + "05-01-17" + " " + "－月火水木金－" + " " +
                               "21:00   " + " " + "21:54:30" + " " + "  8" + "  " + " 5" + " " +
                               "  " + "ニュース");
}

TEST(PgmLine, PiecesAndMarks) {
  struct Case {
    Pgm pgm;
    int slot;
    std::string expected;
  };
  Pgm running = MakePgm(20241231090500, 20250101100030, 123, 100, "1000001", "");
  running.PgmRunning = 1;
  const Case cases[] = {
      // Hour's leading zero as a blank, ":00" seconds as blanks; seconds kept otherwise.
      {running, 12, "12 24-12-31 日－－－－－土  9:05    10:00:30 123  EL ★"},
      {MakePgm(20240102000000, 20240102000001, 5, 7, "1111111"), 3,
       " 3 24-01-02 日月火水木金土  0:00     0:00:01   5   7   "},
      // Empty slot: the number alone, whatever the leftovers.
      {MakePgm(20240102000000, 20240102010000, 5, 0, "1111111", "left over"), 4, " 4"},
      // Garbage flag values count as unset.
      {MakePgm(20240102000000, 20240102010000, 0, 1, "0200000"), 5,
       " 5 24-01-02 －－－－－－－  0:00     1:00      0   1   "},
  };
  for (const Case& c : cases) EXPECT_EQ(PgmLine(c.pgm, c.slot), c.expected) << c.slot;
}

TEST(PgmLine, CommentIsOneLineOf18Bytes) {
  // Twelve full-width characters show as nine.
  Pgm g = MakePgm(20240102190000, 20240102200000, 1, 1, "1111111",
                  "あいうえおかきくけこさし");
  std::string line = PgmLine(g, 1);
  EXPECT_TRUE(line.ends_with("  あいうえおかきくけ")) << line;
  g.PgmComment = "ABC\r\nDEF";
  EXPECT_TRUE(PgmLine(g, 1).ends_with("  ABCDEF"));
  // A full-width character that would straddle the limit is dropped whole.
  g.PgmComment = "12345678901234567あ";
  EXPECT_TRUE(PgmLine(g, 1).ends_with("  12345678901234567"));
}

TEST(PgmLine, ColumnsLineUpUnderTheHeading) {
  Pgm g = MakePgm(20050117210000, 20050117215430, 8, 5, "0111110", "X");
  std::string line = PgmLine(g, 1);
  std::string heading(kPgmListHeading);
  // The comment begins where the heading's コメント begins.
  EXPECT_EQ(ByteLen(line.substr(0, line.size() - 1)),
            ByteLen(heading.substr(0, heading.find("コメント"))));
  // The channel ends under "CH", the count under "残".
  std::string upToCh = heading.substr(0, heading.find("CH") + 2);
  std::string lineUpToCh = line.substr(0, line.find("  8") + 3);
  EXPECT_EQ(ByteLen(lineUpToCh), ByteLen(upToCh));
}

TEST(PgmListLines, OneLinePerSlotInSlotOrder) {
  Schedule s;
  s.Resize(2, 4);
  s.at(1, 2) = MakePgm(20240102190000, 20240102200000, 1, 1, "1111111", "two");
  auto lines = PgmListLines(s, 1);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], " 1");
  EXPECT_TRUE(lines[1].starts_with(" 2 24-01-02") && lines[1].ends_with("two"));
  EXPECT_EQ(lines[3], " 4");
}

TEST(SysListLines, NumberTwoBlanksAndName) {
  Schedule s;
  s.Resize(11, 2);
  s.SystemName[3] = "チューナー";
  auto lines = SysListLines(s);
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[0], " 0  システム０");
  EXPECT_EQ(lines[3], " 3  チューナー");
  EXPECT_EQ(lines[11], "11  システム11");
  std::string heading(kSysListHeading);
  EXPECT_EQ(heading.find("システム"), std::string(" 0  ").size());
}

TEST(TextUtilities, CutToBytesAndOneLineCut) {
  struct Case {
    std::string in;
    int n;
    std::string cut, oneLine;
  };
  const Case cases[] = {
      {"ABC", 3, "ABC", "ABC"},
      {"ABCD", 3, "ABC", "ABC"},
      {"あいう", 5, "あい", "あい"},
      {"aあ", 2, "a", "a"},
      {"ｱｲｳ", 2, "ｱｲ", "ｱｲ"},  // half-width katakana: one byte each
      {"AB\r\nCD", 4, "AB\r\n", "ABCD"},
      {"A\rB\nC", 9, "A\rB\nC", "A\rB\nC"},  // lone CR and LF stay
      {"A\r\r\n\nB", 9, "A\r\r\n\nB", "A\r\nB"},
      {"", 0, "", ""},
      {"xyz", 0, "", ""},
  };
  for (const Case& c : cases) {
    std::string t = c.in;
    EXPECT_EQ(CutToBytes(t, c.n), c.cut) << c.in;
    EXPECT_EQ(t, c.cut);
    EXPECT_EQ(OneLineCut(c.in, c.n), c.oneLine) << c.in;
  }
}

TEST(OvertypeField, ReplacesOrScrolls) {
  struct Case {
    std::string text;
    int caret, width;
    std::string expText;
    int expCaret;
  };
  const Case cases[] = {
      {"0745", 2, 3, "075", 2},    // 7 typed after the first digit of 045
      {"0457", 4, 3, "457", 3},    // 7 typed at the end of 045
      {"7045", 1, 3, "745", 1},    // typed at the start
      {"123", 2, 2, "12", 2},      // 2 typed after the 1 of 13
      {"123", 1, 2, "13", 1},      // 1 typed before 23 ... replaces the 2
      {"123456", 6, 5, "23456", 5},
      {"123456", 0, 5, "23456", 0},
      {"12", 1, 3, "12", 1},       // short texts (deletions) are left alone
      {"12", 2, 2, "12", 2},
      {"12345", 2, 3, "12345", 2}, // not a single keystroke: left alone
  };
  for (const Case& c : cases) {
    OvertypeResult r = OvertypeField(c.text, c.caret, c.width);
    EXPECT_EQ(r.text, c.expText) << c.text << " caret " << c.caret;
    EXPECT_EQ(r.caret, c.expCaret) << c.text << " caret " << c.caret;
  }
}

TEST(NormalizeKeyCode, KeypadDigitsBecomeDigits) {
  EXPECT_EQ(NormalizeKeyCode(99), 51);
  EXPECT_EQ(NormalizeKeyCode(96), 48);
  EXPECT_EQ(NormalizeKeyCode(105), 57);
  EXPECT_EQ(NormalizeKeyCode(95), 95);
  EXPECT_EQ(NormalizeKeyCode(106), 106);
  EXPECT_EQ(NormalizeKeyCode(51), 51);
}

}  // namespace
}  // namespace zel
