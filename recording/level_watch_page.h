#pragma once
// The tab "音量監視" of the recorder settings window: the settings of the silence watch.

#include <QWidget>

#include "recording/level_watch.h"

class QCheckBox;
class QDoubleSpinBox;
class QSpinBox;

namespace zel {

class LevelWatchPage : public QWidget {
 public:
  explicit LevelWatchPage(QWidget* parent = nullptr);
  void Show(const LevelWatchSettings& s);
  // The values of the controls (the clipping share and the others not shown kept from `base`).
  LevelWatchSettings Values(LevelWatchSettings base) const;

 private:
  QSpinBox* threshold_ = nullptr;
  QSpinBox* start_ = nullptr;
  QSpinBox* stretch_ = nullptr;
  QDoubleSpinBox* clip_ = nullptr;
  QCheckBox* retry_ = nullptr;
  QCheckBox* notice_ = nullptr;
};

}  // namespace zel
