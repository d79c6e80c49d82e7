#pragma once
// "入れ替える予約を選択して下さい。": the user picks a system and a row; the reservation
// (SelSys, slot) changes places with it, or moves into it when it is empty.

#include "editing/operations.h"
#include "ui/zel_dialog.h"

class QLabel;
class QListWidget;

namespace zel {

class ExchangeDialog : public ZelDialog {
  Q_OBJECT
 public:
  ExchangeDialog(EditContext& ctx, int slot, QWidget* parent = nullptr);

  // Selects system `sys` in the system list and lists its reservations.
  void SelectSystem(int sys);
  // Exchanges with the selected row (double click or Enter).
  void Pick();

 protected:
  bool PreviewKey(QKeyEvent& e) override;
  bool eventFilter(QObject* obj, QEvent* e) override;

 private:
  void ShowPgms(int sys);
  void FocusPgmList();

  EditContext& ctx_;
  int srcSys_;
  int slot_;
  QLabel* laMsg_;
  QLabel* laSysHead_;
  QLabel* laPgmHead_;
  QListWidget* listSys_;
  QListWidget* listPgm_;
};

}  // namespace zel
