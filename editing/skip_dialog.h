#pragma once
// "スキップ設定": moves the next start of (SelSys, slot) on by 0..9 occurrences, with a preview
// of the new start date. The work records ScratchPgm and PreviewPgm hold the reservation and
// the preview while the dialog is open.

#include "editing/operations.h"
#include "ui/zel_dialog.h"

class QLabel;
class QLineEdit;

namespace zel {

class SkipDialog : public ZelDialog {
  Q_OBJECT
 public:
  SkipDialog(EditContext& ctx, int slot, QWidget* parent = nullptr);

  // A digit key: the count and the preview.
  void SetSkip(int n);
  void Decide();

 protected:
  bool eventFilter(QObject* obj, QEvent* e) override;

 private:
  void ShowPreview();
  void SkipEdited();

  EditContext& ctx_;
  int slot_;
  QLineEdit* teSkip_;
  QLabel* laDate2_;
  QLabel* laStartDay2_;
};

}  // namespace zel
