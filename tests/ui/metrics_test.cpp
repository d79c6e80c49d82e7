// Sizes from the font and readable fixed colours: what keeps windows usable at 200 % and under a
// dark theme.
#include "ui/metrics.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QLabel>
#include <cmath>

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

TEST(Metrics, MeaningfulTextColoursStayReadableOnADarkWindow) {
  const QColor white(Qt::white), darkGrey(53, 53, 53), black(Qt::black);
  // On a light window red and blue stay as they are.
  EXPECT_EQ(ReadableOn(QColor(Qt::red), white), QColor(Qt::red));
  EXPECT_EQ(ReadableOn(QColor(Qt::blue), white), QColor(Qt::blue));
  // On a dark one they get lighter, keeping their hue, until they read (WCAG contrast).
  auto luminance = [](const QColor& c) {
    auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
  };
  for (const QColor& bg : {darkGrey, black})
    for (const QColor& want : {QColor(Qt::red), QColor(Qt::blue)}) {
      const QColor got = ReadableOn(want, bg);
      EXPECT_GE((luminance(got) + 0.05) / (luminance(bg) + 0.05), 3.5) << got.name().toStdString();
      EXPECT_EQ(got.hslHue(), want.hslHue()) << got.name().toStdString();
    }
  // Yellow on white darkens instead.
  const QColor yellow = ReadableOn(QColor(Qt::yellow), white);
  EXPECT_LT(yellow.lightness(), QColor(Qt::yellow).lightness());
  test::QtApp();
  QLabel w;
  QPalette dark = w.palette();
  dark.setColor(QPalette::Window, darkGrey);
  w.setPalette(dark);
  SetTextColor(&w, QColor(Qt::blue));
  EXPECT_EQ(w.palette().color(QPalette::WindowText), ReadableOn(QColor(Qt::blue), darkGrey));
  EXPECT_NE(w.palette().color(QPalette::WindowText), QColor(Qt::blue));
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
