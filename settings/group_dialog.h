#pragma once
// 各システムのグループを設定します。 (Group): each system's groups A..J; Groups.DAT is written
// when the dialog is left.

#include <array>

#include "settings/settings_dialog.h"

class QListWidget;
class QPushButton;

namespace zel {

class GroupDialog : public SavingDialog {
  Q_OBJECT
 public:
  explicit GroupDialog(SettingsContext& ctx, QWidget* parent = nullptr);

  // CoGroup(index): 0 無(N) empties the set, 1..10 toggles Ａ..Ｊ.
  void GroupButton(int index);
  QListWidget* list() const { return list_; }

 protected:
  bool PreviewKey(QKeyEvent& e) override;
  SaveOutcome Save() override;

 private:
  void ShowList();
  void EnableButtons(bool on);

  QListWidget* list_;
  std::array<QPushButton*, 11> coGroup_{};
  QPushButton* coEnd_;
};

}  // namespace zel
