#pragma once
// 最大数の設定 (SetMax): the number of systems and of reservation slots per system, written for
// the next start.

#include "settings/settings_dialog.h"

class QPushButton;

namespace zel {

class DigitBox;

class SetMaxDialog : public ZelDialog {
  Q_OBJECT
 public:
  explicit SetMaxDialog(SettingsContext& ctx, QWidget* parent = nullptr);

  // 決定(T): refused with a box, or both files written and the restart message shown.
  void Decide();

  DigitBox* systemMax() const { return textSystemMax_; }
  DigitBox* programMax() const { return textProgramMax_; }

 private:
  SettingsContext& ctx_;
  int storedSystems_ = 0;  // as Sys_Max.DAT holds it
  DigitBox* textSystemMax_;
  DigitBox* textProgramMax_;
  QPushButton* coEnd_;
  QPushButton* coCancel_;
  // Every system while a maximum is changed and not yet decided.
  SystemHold hold_;
};

}  // namespace zel
