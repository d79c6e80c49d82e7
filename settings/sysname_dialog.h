#pragma once
// システム名称の設定 (Sysname): each system's name, and its place in the list of systems.
// Moving a system exchanges it as a whole with its neighbour; the files are written as one set
// when the dialog is left.

#include <utility>
#include <vector>

#include "settings/settings_dialog.h"

class QLineEdit;
class QListWidget;
class QPushButton;

namespace zel {

class SysnameDialog : public SavingDialog {
  Q_OBJECT
 public:
  explicit SysnameDialog(SettingsContext& ctx, QWidget* parent = nullptr);

  void Up();       // ↑上へ(U)
  void Down();     // ↓下へ(D)
  void SetName();  // 更新(T)

  QListWidget* list() const { return listSys_; }
  QLineEdit* newName() const { return textNewName_; }

 protected:
  bool PreviewKey(QKeyEvent& e) override;
  bool eventFilter(QObject* obj, QEvent* e) override;
  SaveOutcome Save() override;
  void Closing(const SaveOutcome& r) override;

 private:
  void ShowList();
  // False when one of the two systems may not move.
  bool Swap(int a, int b);

  QListWidget* listSys_;
  QLineEdit* textNewName_;
  QPushButton* coUp_;
  QPushButton* coDown_;
  QPushButton* coSet_;
  QPushButton* coEnd_;
  // Exchanges not yet on disk, undone when the dialog closes with a set that never committed.
  std::vector<std::pair<int, int>> unsaved_;
};

}  // namespace zel
