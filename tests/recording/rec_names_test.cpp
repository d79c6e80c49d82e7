/*
 * Checks how a reservation's comment becomes the file name of a recording: SafeFileName cleans the
 * text, and MacroRecFileName joins the cleaned text, the time of the pass and .WAV.
 */
#include "recording/rec_names.h"

#include <gtest/gtest.h>

#include "core/text.h"

namespace zel {
namespace {

TEST(SafeFileName, OnlyForbiddenCharactersBecomeFullWidth) {
  EXPECT_EQ(SafeFileName("a/b:c"), "a／b：c");
  EXPECT_EQ(SafeFileName("*?<>|\"\\"), "＊？＜＞｜＂￥");
  EXPECT_EQ(SafeFileName("  ニュース 7  "), "ニュース 7");
  EXPECT_EQ(SafeFileName("   "), "");
}

TEST(SafeFileName, ControlCharactersNeverReachAName) {
  struct Case { std::string in, out; } cases[] = {
    {std::string("ab\0cd", 5), "abcd"},       // a NUL does not cut the name
    {"\tニュース\t", "ニュース"},              // TAB trimmed like a blank
    {"朝\tの話", "朝 の話"},
    {"a\rb\nc\r\nd", "abcd"},
    {"\x01\x1f\x7f", ""},
    {std::string(" \0 ", 3), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(SafeFileName(c.in), c.out) << c.out;
  // The explicit length (1 + 9 + 1 + 6 + 2 = 19 UTF-8 bytes) keeps the embedded NUL and the text
  // behind it in the string.
  EXPECT_EQ(MacroRecFileName(std::string("\tラジオ\0深夜\r\n", 19), 20240315190000),
            "ラジオ深夜_2024_0315_190000.WAV");
}

TEST(MacroRecFileName, CommentAndTheTimeOfThePass) {
  EXPECT_EQ(MacroRecFileName("ニュース", 20240315190000), "ニュース_2024_0315_190000.WAV");
  EXPECT_EQ(MacroRecFileName("", 20240315190000), "2024_0315_190000.WAV");
  EXPECT_EQ(MacroRecFileName("   ", 20240101000005), "2024_0101_000005.WAV");
  EXPECT_EQ(MacroRecFileName("朝\r\nの/話", 20241231235959), "朝の／話_2024_1231_235959.WAV");
  std::string longComment;
  for (int i = 0; i < 100; ++i) longComment += "あ";
  std::string name = MacroRecFileName(longComment, 20240315190000);
  // The repeated あ holds no underscore, so the first one found ends the comment part, which is cut
  // to 128 as ByteLen counts.
  EXPECT_EQ(ByteLen(name.substr(0, name.find('_'))), 128);
}

}  // namespace
}  // namespace zel
