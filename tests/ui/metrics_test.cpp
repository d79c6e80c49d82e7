// Sizes from the font and readable fixed colours: what keeps windows usable at 200 % and under a
// dark theme.
#include "ui/metrics.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QLabel>

#include "support/qt_app.h"
#include "ui/list_font.h"

namespace zel {
namespace {

TEST(Metrics, FixedWindowColoursKeepTheirTextReadable) {
  EXPECT_EQ(TextColorOn(QColor(255, 255, 0)), QColor(Qt::black));    // the splash
  EXPECT_EQ(TextColorOn(QColor(255, 192, 255)), QColor(Qt::black));  // sondrix
  EXPECT_EQ(TextColorOn(QColor(0, 0, 255)), QColor(Qt::white));      // the macro runner
  EXPECT_EQ(TextColorOn(QColor(30, 30, 30)), QColor(Qt::white));
  test::QtApp();
  // A dark theme's palette underneath does not leak through.
  QLabel w;
  QPalette dark = w.palette();
  dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
  w.setPalette(dark);
  SetFixedColors(&w, QColor(255, 255, 0));
  for (auto g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    EXPECT_EQ(w.palette().color(g, QPalette::WindowText), QColor(Qt::black)) << g;
  EXPECT_TRUE(w.autoFillBackground());
}

TEST(Metrics, SizesGrowWithTheFont) {
  test::QtApp();
  QFont small;
  small.setPixelSize(13);
  QFont large = small;
  large.setPixelSize(26);  // the same font at 200 %
  EXPECT_GE(CharsWidth(large, 40), 2 * CharsWidth(small, 40) - 2);
  EXPECT_GE(LinesHeight(large, 10), 2 * LinesHeight(small, 10) - 2);
  EXPECT_EQ(TextSize(small, 40, 10), QSize(CharsWidth(small, 40), LinesHeight(small, 10)));
  EXPECT_GT(CharsWidth(small, 1.5), CharsWidth(small, 1));
}

TEST(Metrics, ListFontFollowsTheUserFontInEvenSizes) {
  // The usual 12..13 px keep the list font at 16 px; larger fonts take it along, always even
  // (the full-width glyphs stay exactly two columns).
  EXPECT_EQ(ListPixelSize(12), 16);
  EXPECT_EQ(ListPixelSize(13), 16);
  EXPECT_EQ(ListPixelSize(16), 20);
  EXPECT_EQ(ListPixelSize(26), 32);
  for (int px = 8; px <= 40; ++px) EXPECT_EQ(ListPixelSize(px) % 2, 0) << px;
  test::QtApp();
  EXPECT_EQ(QFontInfo(ListFont(20)).pixelSize(), 20);
  EXPECT_TRUE(KeepsTwoColumns(ListFont(32)));
}

}  // namespace
}  // namespace zel
