/*
 * Chooses an installed list font family once per run, gives it an even pixel size, and measures
 * text to check the column ratio or turn columns into pixels.
 */
#include "ui/list_font.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace zel {

QFont ListFont(int pixelSize) {
  static const QString family = [] {
    const QStringList have = QFontDatabase::families();
    for (const char* f : {"Noto Sans Mono CJK JP", "IPAGothic", "Noto Sans Mono CJK SC"})
      if (have.contains(QString::fromUtf8(f))) return QString::fromUtf8(f);
    return QStringLiteral("Monospace");
  }();
  if (pixelSize <= 0) pixelSize = ListPixelSize(QFontInfo(QFont()).pixelSize());
  QFont f(family);
  f.setPixelSize(pixelSize);
  f.setStyleHint(QFont::TypeWriter);
  f.setKerning(false);
  return f;
}

int ListPixelSize(int uiPixelSize) {
  const int px = static_cast<int>(std::lround(uiPixelSize * 1.2));
  // An odd size goes up by one: 14 gives 16.8, rounded to 17, then 18. For 12, the result 14 is
  // raised to 16.
  return std::max(16, px + (px & 1));
}

bool KeepsTwoColumns(const QFont& font) {
  QFontMetricsF m(font);
  const qreal half = m.horizontalAdvance(QStringLiteral("AbcdefghiJ0123456789"));
  // Ten full-width characters against twenty half-width ones, so equal widths mean the ratio
  // holds.
  const qreal full = m.horizontalAdvance(QStringLiteral("日月火水木金土－★あ"));
  return half > 0 && std::abs(full - half) < 0.01;
}

int ColumnsWidth(const QFont& font, int columns) {
  QFontMetricsF m(font);
  return static_cast<int>(std::ceil(m.horizontalAdvance(QString(columns, QLatin1Char('0')))));
}

}  // namespace zel
