#pragma once
// "複写編集": copies (SelSys, slot) to the top of the chosen system and opens the edit form on
// the copy. The chosen system is remembered in CopyEdit.DAT for the next time.

#include "editing/operations.h"
#include "ui/save_on_close_dialog.h"

class QLabel;
class QListWidget;

namespace zel {

class CopyEditDialog : public SaveOnCloseDialog {
  Q_OBJECT
 public:
  CopyEditDialog(EditContext& ctx, int slot, EditInPlace edit, QWidget* parent = nullptr);

  // 決定: copy to the selected system, then edit the copy.
  void Decide();

 protected:
  // The chosen system, remembered in CopyEdit.DAT whichever way the dialog is left.
  SaveOutcome Save() override;
  bool eventFilter(QObject* obj, QEvent* e) override;

 private:
  EditContext& ctx_;
  int slot_;
  EditInPlace edit_;
  QLabel* laHead_;
  QListWidget* listSys_;
};

}  // namespace zel
