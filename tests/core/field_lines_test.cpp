/*
 * Checks that comma-separated CP932 lines with quoted texts survive writing and reading, and that
 * bad input stays contained. The reader takes fields in sequence and moves to the next line by
 * itself once one is used up, so each expectation depends on the reads before it. Fixed cases pin
 * the exact bytes and the refusals; seeded random cases then cover mixtures of quotes, commas and
 * line breaks.
 */
#include "core/field_lines.h"

#include <gtest/gtest.h>

#include <random>

#include "core/text.h"

namespace zel {
namespace {

TEST(FieldReader, ReadsWindowsLinesWithMultiLineTexts) {
  std::string bytes = ToCp932(
      "20050117210000,20050117215400,0,8,5,0,1,1,1,1,1,0,\"ニュース, 夜\r\n二行目\"\r\n"
      " -3 ,\"\"\r\n");
  FieldReader r(bytes);
  // The 14-digit values do not fit in 32 bits, so these two reads pass wide bounds explicitly.
  EXPECT_EQ(r.Int(INT64_MIN / 2, INT64_MAX / 2), 20050117210000);
  EXPECT_EQ(r.Int(INT64_MIN / 2, INT64_MAX / 2), 20050117215400);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(r.Int().has_value());
  EXPECT_EQ(r.Text(), "ニュース, 夜\r\n二行目");
  EXPECT_EQ(r.Int(), -3);
  EXPECT_EQ(r.Text(), "");
  EXPECT_TRUE(r.atEnd());
  // Past the end the result is nullopt, which keeps a missing field distinct from the empty text
  // read just before.
  EXPECT_EQ(r.Text(), std::nullopt);
}

TEST(FieldReader, BadFieldsFailAloneAndLinesStayApart) {
  FieldReader r("12x,7\r\n\"open text without end\r\n42\r\n1,2,3\r\n9\r\n");
  EXPECT_EQ(r.Int(), std::nullopt);  // "12x" does not convert
  EXPECT_EQ(r.Int(), 7);
  // A missing closing quote ends with its line, so the next line still reads.
  EXPECT_EQ(r.Text(), "open text without end");
  EXPECT_EQ(r.Int(), 42);
  // Extra fields on a line are dropped by EndRecord.
  EXPECT_EQ(r.Int(), 1);
  // Without this call the next read would return 2, the second field of the same line.
  r.EndRecord();
  EXPECT_EQ(r.Int(), 9);
  EXPECT_EQ(r.Int(INT16_MIN, INT16_MAX), std::nullopt);
}

TEST(FieldReader, RangeAndFormChecks) {
  FieldReader r("40000,0x10,inf,1e3,-7\r\n");
  // 40000 is above INT16_MAX (32767). The refused field is still consumed, so the next read starts
  // at 0x10.
  EXPECT_EQ(r.Int(INT16_MIN, INT16_MAX), std::nullopt);
  EXPECT_EQ(r.Int(), std::nullopt);
  EXPECT_EQ(r.Int(), std::nullopt);
  EXPECT_EQ(r.Int(), 1000);
  EXPECT_EQ(r.Int(), -7);
}

// A text as it reads back: a quote is written as the full-width one.
std::string AsStored(std::string t) { return ReplaceAll(std::move(t), "\"", "＂"); }

TEST(FieldWriter, WritesTheWindowsFormAndStoresQuotesFullWidth) {
  FieldWriter w;
  w.Num(20050117210000).Num(-1).Text("a,b").EndLine().Text("").EndLine();
  EXPECT_EQ(w.bytes(), "20050117210000,-1,\"a,b\"\r\n\"\"\r\n");
  // The Windows program reads "＂" (CP932 FA 57) as a plain character.
  FieldWriter q;
  q.Text("say \"hi\"").EndLine();
  EXPECT_EQ(q.bytes(), "\"say \xFA\x57hi\xFA\x57\"\r\n");
}

TEST(FieldLines, TextsWithQuotesCommasAndBreaksRoundTripAndLeaveLaterLinesAlone) {
  const char* texts[] = {"\"", "\"\"", "a\"b", "\"start", "end\"", "\",x", "x,\"", "\r\n\"\r\n",
                         "  lead", "改行\r\nあり", "", ",", "\"\"\""};
  for (const char* t : texts) {
    FieldWriter w;
    w.Text(t).Num(5).EndLine().Num(77).Text("next").EndLine();
    FieldReader r(w.bytes());
    EXPECT_EQ(r.Text(), AsStored(t));
    EXPECT_EQ(r.Int(), 5);
    // Reading 77 here shows that no quote or break inside the text swallowed the real end of the
    // line.
    EXPECT_EQ(r.Int(), 77) << t;
    EXPECT_EQ(r.Text(), "next") << t;
    EXPECT_TRUE(r.atEnd());
  }
}

TEST(FieldLines, RandomTextsRoundTrip) {
  const char* alphabet[] = {"a", ",", "\"", "\r", "\n", " ", "録", "～", "\t", "-", "1"};
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    std::string t;
    int len = rng() % 12;
    // Whole characters are appended, not single bytes, so the UTF-8 text stays valid for
    // conversion.
    for (int i = 0; i < len; ++i) t += alphabet[rng() % std::size(alphabet)];
    FieldWriter w;
    w.Num(1).Text(t).EndLine().Num(2).EndLine();
    FieldReader r(w.bytes());
    ASSERT_EQ(r.Int(), 1);
    ASSERT_EQ(r.Text(), AsStored(t));
    ASSERT_EQ(r.Int(), 2);
  }
}

TEST(FieldReader, RandomBytesNeverCrashOrLoop) {
  std::mt19937 rng(11);
  // A brace list adds no terminator, so sizeof is 11 and the NUL is drawn only because it is
  // listed.
  const char pieces[] = {'"', ',', '\r', '\n', ' ', '1', '-', 'x', '\x82', '\xA0', '\0'};
  for (int round = 0; round < 3000; ++round) {
    std::string bytes;
    int len = rng() % 64;
    for (int i = 0; i < len; ++i)
      bytes += rng() % 3 ? pieces[rng() % sizeof pieces] : static_cast<char>(rng());
    FieldReader r(bytes);
    int steps = 0;
    while (!r.atEnd()) {
      switch (rng() % 4) {
        case 0: r.Text(); break;
        case 1: r.Int(); break;
        case 2: r.Number(); break;
        default: r.EndRecord(); break;
      }
      // Input is at most 63 bytes, so 1000 steps without reaching the end means a call stopped
      // consuming.
      ASSERT_LT(++steps, 1000) << "reader does not advance";
    }
  }
}

}  // namespace
}  // namespace zel
