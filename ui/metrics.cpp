#include "ui/metrics.h"

#include <QFontMetricsF>
#include <QPalette>
#include <QWidget>
#include <algorithm>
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

namespace {

// Relative luminance of a colour, from its linearised sRGB channels.
double Luminance(const QColor& c) {
  auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}

double Contrast(const QColor& a, const QColor& b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

QColor ReadableOn(const QColor& wanted, const QColor& background) {
  // Pure red and blue on a light window (4.0:1 and 8.6:1) stay as they are.
  constexpr double kEnough = 3.5;
  if (Contrast(wanted, background) >= kEnough) return wanted;
  // Towards white on a dark background, towards black on a light one, keeping the hue.
  const QColor end = Luminance(background) < 0.18 ? QColor(Qt::white) : QColor(Qt::black);
  QColor c = wanted;
  for (int step = 1; step <= 20; ++step) {
    const double t = step / 20.0;
    c = QColor::fromRgbF(wanted.redF() + (end.redF() - wanted.redF()) * t,
                         wanted.greenF() + (end.greenF() - wanted.greenF()) * t,
                         wanted.blueF() + (end.blueF() - wanted.blueF()) * t);
    if (Contrast(c, background) >= kEnough) break;
  }
  return c;
}

void SetTextColor(QWidget* w, const QColor& wanted) {
  QPalette pal = w->palette();
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    pal.setColor(group, QPalette::WindowText, ReadableOn(wanted, pal.color(group, QPalette::Window)));
  w->setPalette(pal);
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
