/*
 * Keeps the latest levels as decibel values and paints them as bars on a scale that is linear in
 * dB. SetLevels and SetElapsed store state and ask for a repaint; paintEvent reads that state and
 * changes none of it. The peak hold moves on in SetLevels, so its line falls when a later call
 * comes in, not with time alone.
 */
#include "recording/level_meter_widget.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace zel {

namespace {

// Must stay negative, because Fraction divides by its opposite. The scale loop in paintEvent has
// its own -60 and has to change with it.
constexpr double kScaleDb = -60.0;
constexpr qint64 kHoldMs = 2000;

// -15 dB gives 45 / 60 = 0.75 of the width. The clamp puts the -120 floor at 0 and levels above
// full scale at 1.
double Fraction(double db) { return std::clamp((db - kScaleDb) / -kScaleDb, 0.0, 1.0); }

}  // namespace

// Fractions are cut off and negative times count as 0; the hours are neither padded nor wrapped.
QString ElapsedText(double seconds) {
  const long long s = static_cast<long long>(std::max(0.0, seconds));
  return QString::asprintf("%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
}

LevelMeterWidget::LevelMeterWidget(bool compact, QWidget* parent)
    : QWidget(parent), compact_(compact) {
  setObjectName(compact ? "LevelMeterCompact" : "LevelMeter");
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void LevelMeterWidget::SetLevels(const std::optional<LiveLevels>& l) {
  channels_ = l && l->channels == 1 ? 1 : 2;
  for (int k = 0; k < 2; ++k) {
    const bool has = l && l->frames > 0 && k < l->channels;
    peak_[k] = has ? l->ch[k].peakDb : kLevelFloorDb;
    rms_[k] = has ? l->ch[k].rmsDb : kLevelFloorDb;
    // An equal peak restarts the two seconds as well. isValid comes before elapsed, which is
    // undefined for a timer never started. Once the time is over the hold drops straight to the
    // current peak.
    if (peak_[k] >= hold_[k] || !held_[k].isValid() || held_[k].elapsed() > kHoldMs) {
      hold_[k] = peak_[k];
      held_[k].start();
    }
  }
  update();
}

void LevelMeterWidget::SetElapsed(double seconds) {
  elapsed_ = ElapsedText(seconds);
  update();
}

QSize LevelMeterWidget::sizeHint() const {
  const QFontMetrics fm(font());
  const int bar = compact_ ? std::max(3, fm.height() / 4) : std::max(6, fm.height() / 2);
  // With a font 16 pixels high and two channels the bar is 8, so the height is 2 * 10 + 16 + 4 =
  // 40.
  const int h = compact_ ? fm.height() : channels_ * (bar + 2) + fm.height() + 4;
  return {fm.horizontalAdvance(QLatin1Char('0')) * (compact_ ? 30 : 40), h};
}

void LevelMeterWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QPalette& pal = palette();
  const QFontMetrics fm(font());
  QRect area = rect();
  // The time gets a column of fixed width at the right, so the bars keep their length while the
  // digits change.
  if (compact_) {
    const int textW = fm.horizontalAdvance(QStringLiteral("00:00:00 "));
    p.setPen(pal.color(QPalette::WindowText));
    p.drawText(QRect(area.right() - textW + 1, area.top(), textW, area.height()),
               Qt::AlignRight | Qt::AlignVCenter, elapsed_);
    area.setRight(area.right() - textW - fm.horizontalAdvance(QLatin1Char(' ')));
  }
  const int labelW = compact_ ? 0 : fm.horizontalAdvance(QStringLiteral("R "));
  const int scaleH = compact_ ? 0 : fm.height();
  const int rows = channels_;
  const int gap = 2;
  // At 40 pixels high with a scale of 16, two rows get (40 - 16 - 2) / 2 = 11 each.
  const int barH = std::max(2, (area.height() - scaleH - gap * (rows - 1)) / rows);
  const QColor trough = pal.color(QPalette::Base);
  const QColor frame = pal.color(QPalette::Mid);
  const bool dark = pal.color(QPalette::Window).lightness() < 128;
  const QColor green = dark ? QColor(70, 190, 90) : QColor(40, 150, 60);
  const QColor rmsColor = dark ? QColor(40, 120, 60) : QColor(20, 90, 40);
  const QColor hot = dark ? QColor(230, 90, 80) : QColor(200, 40, 30);
  const QColor warm = dark ? QColor(230, 200, 80) : QColor(200, 160, 20);
  for (int k = 0; k < rows; ++k) {
    const QRect bar(area.left() + labelW, area.top() + k * (barH + gap), area.width() - labelW, barH);
    if (!compact_) {
      p.setPen(pal.color(QPalette::WindowText));
      p.drawText(QRect(area.left(), bar.top(), labelW, barH), Qt::AlignLeft | Qt::AlignVCenter,
                 rows == 1 ? QStringLiteral("M") : (k == 0 ? QStringLiteral("L") : QStringLiteral("R")));
    }
    p.fillRect(bar, trough);
    const int w = bar.width();
    const int pk = static_cast<int>(std::lround(Fraction(peak_[k]) * w));
    const double peak = peak_[k];
    // One colour for the whole bar, chosen by the level: -0.5 is hot, -5 warm, -20 green.
    p.fillRect(QRect(bar.left(), bar.top(), pk, barH), peak >= -1 ? hot : peak >= -9 ? warm : green);
    const int rm = static_cast<int>(std::lround(Fraction(rms_[k]) * w));
    // Drawn over the peak bar, in the middle half of its height, so that the peak colour stays
    // visible above and below.
    p.fillRect(QRect(bar.left(), bar.top() + barH / 4, rm, barH - barH / 2), rmsColor);
    // A hold at the bottom of the scale draws no line; it would otherwise stand at the left edge
    // during silence.
    if (hold_[k] > kScaleDb) {
      const int hx = bar.left() + std::min(w - 1, static_cast<int>(std::lround(Fraction(hold_[k]) * w)));
      p.fillRect(QRect(hx - 1, bar.top(), 2, barH), hold_[k] >= -1 ? hot : pal.color(QPalette::WindowText));
    }
    p.setPen(frame);
    p.drawRect(bar.adjusted(0, 0, -1, -1));
  }
  if (!compact_) {
    // The scale: -60 .. 0 dBFS every 10 dB.
    p.setPen(pal.color(QPalette::WindowText));
    const int y = area.top() + rows * (barH + gap);
    const int left = area.left() + labelW, w = area.width() - labelW;
    for (int db = -60; db <= 0; db += 10) {
      const int x = left + static_cast<int>(std::lround(Fraction(db) * (w - 1)));
      const QString t = QString::number(db);
      const int tw = fm.horizontalAdvance(t);
      // The labels at both ends are pushed inwards, since centred on their marks they would stick
      // out by half their width.
      p.drawText(std::clamp(x - tw / 2, left, left + w - tw), y + fm.ascent(), t);
    }
  }
}

}  // namespace zel
