/*
 * Pins how a comment and a pass time become a WAV file name, including forbidden characters,
 * blanks and overlong comments.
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

TEST(MacroRecFileName, CommentAndTheTimeOfThePass) {
  EXPECT_EQ(MacroRecFileName("ニュース", 20240315190000), "ニュース_2024_0315_190000.WAV");
  EXPECT_EQ(MacroRecFileName("", 20240315190000), "2024_0315_190000.WAV");
  EXPECT_EQ(MacroRecFileName("   ", 20240101000005), "2024_0101_000005.WAV");
  EXPECT_EQ(MacroRecFileName("朝\r\nの/話", 20241231235959), "朝の／話_2024_1231_235959.WAV");
  std::string longComment;
  for (int i = 0; i < 100; ++i) longComment += "あ";
  std::string name = MacroRecFileName(longComment, 20240315190000);
  // ByteLen does not count UTF-8 bytes here: あ takes three of those, and 128 is not a multiple of
  // three.
  EXPECT_EQ(ByteLen(name.substr(0, name.find('_'))), 128);
}

}  // namespace
}  // namespace zel
