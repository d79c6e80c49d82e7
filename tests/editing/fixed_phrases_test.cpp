/*
 * Checks the fixed phrases without a dialog: the rows to select after a refresh, the length limit
 * on headings, appending to a text, and saving and loading.
 */
#include "editing/fixed_phrases.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/text.h"
#include "support/temp_dir.h"

namespace zel {
namespace {

TEST(FixedPhrases, RowsAfterRefreshBringTheNextRowsIntoView) {
  // The row three further down is selected first, but never beyond 9, and then the row itself: 7
  // gives 9, then 7. Row 9 would appear twice, so it is listed once.
  EXPECT_EQ(RowsAfterRefresh(0), (std::vector<int>{3, 0}));
  EXPECT_EQ(RowsAfterRefresh(6), (std::vector<int>{9, 6}));
  EXPECT_EQ(RowsAfterRefresh(7), (std::vector<int>{9, 7}));
  EXPECT_EQ(RowsAfterRefresh(8), (std::vector<int>{9, 8}));
  EXPECT_EQ(RowsAfterRefresh(9), (std::vector<int>{9}));
}

TEST(FixedPhrases, StoreAppendAndSurviveARestart) {
  Fixed fixed;
  std::string title26;
  for (int i = 0; i < 26; ++i) title26 += "見";
  StoreFixed(fixed, 9, title26, "放送 \"%today$\", 録音\r\n二行目");
  // The 26th character is cut off; the limit counts characters, not bytes.
  EXPECT_EQ(ToU32(fixed.FixedTitle[9]).size(), 25u);
  EXPECT_EQ(FixedListRows(fixed)[9], fixed.FixedTitle[9]);

  EXPECT_EQ(AppendFixed(fixed, 0, "abc"), "abc") << "an empty phrase changes nothing";
  EXPECT_EQ(AppendFixed(fixed, 9, "line1\r\nline2"), "line1\r\nline2放送 \"%today$\", 録音\r\n二行目");

  test::TempDir tmp;
  const std::filesystem::path& dir = tmp.path();
  StoreFixed(fixed, 0, "朝", "おはよう");
  ASSERT_TRUE(SaveFixed(dir, fixed));
  Fixed back;
  LoadFixed(dir, back);
  EXPECT_EQ(back.FixedTitle, fixed.FixedTitle);
  fixed.FixedText[9] = "放送 ＂%today$＂, 録音\r\n二行目";  // a quote is stored full-width
  EXPECT_EQ(back.FixedText, fixed.FixedText);
}

}  // namespace
}  // namespace zel
