#pragma once
// Level meters of the recording in progress: per channel a bar of the peak, a darker one of the
// RMS level inside it and a line that holds the highest peak for two seconds, from -60 to 0 dBFS.
// The compact form (the main window's) is one thin row with the elapsed time beside it. Sizes
// follow the font, colours the palette (light and dark).

#include <QElapsedTimer>
#include <QWidget>
#include <optional>

#include "recording/level_meter.h"

namespace zel {

class LevelMeterWidget : public QWidget {
 public:
  explicit LevelMeterWidget(bool compact, QWidget* parent = nullptr);
  // The latest levels; nullopt when nothing records (the meter falls to the floor).
  void SetLevels(const std::optional<LiveLevels>& l);
  // Seconds since the recording began, shown in the compact form.
  void SetElapsed(double seconds);

  // What the meter shows, for tests.
  int channels() const { return channels_; }
  double peakDb(int ch) const { return peak_[ch]; }
  double rmsDb(int ch) const { return rms_[ch]; }
  double holdDb(int ch) const { return hold_[ch]; }
  QString elapsedText() const { return elapsed_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  bool compact_;
  int channels_ = 2;
  double peak_[2] = {kLevelFloorDb, kLevelFloorDb}, rms_[2] = {kLevelFloorDb, kLevelFloorDb};
  double hold_[2] = {kLevelFloorDb, kLevelFloorDb};
  QElapsedTimer held_[2];
  QString elapsed_;
};

// "1:02:03".
QString ElapsedText(double seconds);

}  // namespace zel
