#pragma once
// The menu "予約の変更" of one reservation (SelSys, slot): copy-edit, skip, edit, exchange,
// delete. Each operation hides the menu, runs its dialog and closes the menu when it returns.

#include <functional>

#include "core/data_files.h"
#include "editing/operations.h"
#include "ui/zel_dialog.h"

class QPushButton;

namespace zel {

class EditMenuDialog : public ZelDialog {
  Q_OBJECT
 public:
  EditMenuDialog(EditContext& ctx, int slot, EditInPlace edit, QWidget* parent = nullptr);

  void CopyEdit();
  void Skip();
  void Edit();
  void Exchange();
  void Delete();

 private:
  // Hides the menu, runs `op`, closes the menu.
  void Run(const std::function<void()>& op);

  EditContext& ctx_;
  int slot_;
  EditInPlace edit_;
};

// The edit form "予約修正" on (SelSys, slot), for the menu and the copy-edit.
EditInPlace EditForm(EditContext& ctx, const Fixed& fixed, QWidget* parent);
// The menu of (SelSys, slot) with the edit form; returns when it has closed.
void RunEditMenu(EditContext& ctx, const Fixed& fixed, int slot, QWidget* parent);

}  // namespace zel
