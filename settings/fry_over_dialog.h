#pragma once
// フライング／オーバーラン時間の設定 (FryOver): how many seconds each system starts early and ends
// late. Leaving it writes Frying.DAT and OverRun.DAT and recomputes every reservation's window.

#include <cstdint>
#include <vector>

#include "settings/settings_dialog.h"

class QListWidget;
class QPushButton;

namespace zel {

class DigitBox;

class FryOverDialog : public SavingDialog {
  Q_OBJECT
 public:
  explicit FryOverDialog(SettingsContext& ctx, QWidget* parent = nullptr);

  void SetFrying();   // フライング適用(F)
  void SetOverRun();  // オーバーラン適用(O)

  QListWidget* list() const { return list_; }
  DigitBox* time() const { return textTime_; }

 protected:
  bool PreviewKey(QKeyEvent& e) override;
  SaveOutcome Save() override;
  void Closing(const SaveOutcome& r) override;

 private:
  void Apply(std::vector<int16_t>& seconds);
  void ShowList();
  void EnableButtons(bool on);

  QListWidget* list_;
  DigitBox* textTime_;
  QPushButton* coSetFrying_;
  QPushButton* coSetOverRun_;
  QPushButton* coEnd_;
};

}  // namespace zel
