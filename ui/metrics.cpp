#include "ui/metrics.h"

#include <QFontMetricsF>
#include <QPalette>
#include <QWidget>
#include <cmath>

namespace zel {

int CharsWidth(const QFont& font, double n) {
  return static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(QLatin1Char('0')) * n));
}

int LinesHeight(const QFont& font, double n) {
  return static_cast<int>(std::ceil(QFontMetricsF(font).lineSpacing() * n));
}

QSize TextSize(const QFont& font, double cols, double lines) {
  return {CharsWidth(font, cols), LinesHeight(font, lines)};
}

QColor TextColorOn(const QColor& background) {
  // Relative luminance (sRGB weights); the threshold keeps black on yellow and pink, white on
  // blue.
  const double l = 0.2126 * background.redF() + 0.7152 * background.greenF() +
                   0.0722 * background.blueF();
  return l > 0.45 ? QColor(Qt::black) : QColor(Qt::white);
}

void SetFixedColors(QWidget* w, const QColor& background) {
  QPalette pal = w->palette();
  const QColor text = TextColorOn(background);
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    pal.setColor(group, QPalette::Window, background);
    pal.setColor(group, QPalette::WindowText, text);
    pal.setColor(group, QPalette::ButtonText, text);
  }
  w->setPalette(pal);
  w->setAutoFillBackground(true);
}

}  // namespace zel
