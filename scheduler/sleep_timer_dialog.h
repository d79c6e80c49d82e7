#pragma once
// "スリープタイマーの設定": the minutes for the selected system's sleep timer.

#include <QButtonGroup>

#include "scheduler/app.h"
#include "ui/zel_dialog.h"

class QRadioButton;

namespace zel {

class DigitBox;

class SleepTimerDialog : public ZelDialog {
  Q_OBJECT
 public:
  SleepTimerDialog(App& app, QWidget* parent = nullptr);
  // "決定(T)": creates the reservation and closes, or warns and stays open.
  void Decide();
  // True once the sleep reservation was created.
  bool created() const { return created_; }
  DigitBox* minutesBox() const { return box_; }
  QRadioButton* option(int i) const;

 protected:
  bool IsActivity(QObject* target, QEvent* e) override;

 private:
  App& app_;
  QButtonGroup options_;
  DigitBox* box_;
  bool created_ = false;
};

}  // namespace zel
