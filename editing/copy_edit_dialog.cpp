/*
 * Shows the systems as a list and copies one reservation to the row the user decides on. The
 * constructor builds the list, gives each button a matching key and preselects a row; Decide then
 * makes the copy, runs the edit callback on it and closes. Cancel, a refused copy and a finished
 * edit all leave through CloseAsked, and Save hands the selected row to SaveCopyTarget.
 */
#include "editing/copy_edit_dialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/data_files.h"
#include "core/list_lines.h"
#include "ui/list_font.h"

namespace zel {

CopyEditDialog::CopyEditDialog(EditContext& ctx, int slot, EditInPlace edit, QWidget* parent)
    : SaveOnCloseDialog(ctx.ui, ctx.history, parent), ctx_(ctx), slot_(slot), edit_(std::move(edit)) {
  setObjectName("Form_CopyEdit");
  setWindowTitle("複写編集");

  // The system list's heading with one blank more before "(0-9,M)".
  QString head = QString::fromUtf8(kSysListHeading.data(), static_cast<int>(kSysListHeading.size()));
  head.insert(head.indexOf("(0-9,M)"), ' ');
  laHead_ = new QLabel(head, this);
  laHead_->setObjectName("LaSysHead");
  laHead_->setFont(ListFont());
  listSys_ = new QListWidget(this);
  listSys_->setObjectName("ListSys");
  listSys_->setFont(ListFont());
  listSys_->setMinimumWidth(ColumnsWidth(listSys_->font(), 36) + 40);
  for (const std::string& l : SysListLines(ctx_.sched)) listSys_->addItem(QString::fromStdString(l));

  auto* coSystem = new QPushButton("決定(T)", this);
  coSystem->setObjectName("CoSystem");
  coSystem->setAutoDefault(false);
  auto* coCancel = new QPushButton("キャンセル(C)", this);
  coCancel->setObjectName("CoCancel");
  coCancel->setAutoDefault(false);
  connect(coSystem, &QPushButton::clicked, this, &CopyEditDialog::Decide);
  connect(coCancel, &QPushButton::clicked, this, [this] { CloseAsked(Rejected); });

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(coSystem);
  buttons->addWidget(coCancel);
  auto* lay = new QVBoxLayout(this);
  lay->addWidget(laHead_);
  lay->addWidget(listSys_);
  lay->addLayout(buttons);

  // Row numbers equal system numbers, counted from 0. With SysMax 4 the keys 5 to 9 do nothing, so
  // the selection stays where it was.
  for (int d = 0; d <= 9; ++d)
    BindKey('0' + d, [this, d] {
      if (d > ctx_.sched.SysMax) return;
      listSys_->setFocus();
      listSys_->setCurrentRow(d);
    });
  BindKey('M', [this] { listSys_->setFocus(); });
  BindKey('T', [this] { Decide(); });
  BindKey('C', [this] { CloseAsked(Rejected); });

  // The system chosen last; without one, the reservation's own system.
  const std::optional<int> stored = LoadCopyTarget(ctx_.dir);
  // -1 stands for "nothing stored".
  listSys_->setCurrentRow(CopyTargetRow(stored.value_or(-1), ctx_.sched.SysMax, ctx_.sched.SelSys));
  listSys_->setFocus();
}

void CopyEditDialog::Decide() {
  const int target = listSys_->currentRow();
  // currentRow() is -1 while no row is selected.
  if (target < 0 || target > ctx_.sched.SysMax) {
    // Needs a target: nothing happens until one is chosen.
    QApplication::beep();
    listSys_->setFocus();
    return;
  }
  // The idle close stays on while a refusal box may be open over the dialog.
  if (!CopyToTarget(ctx_, slot_, target)) {
    CloseAsked(Rejected);
    return;
  }
  // The copy exists from here on. The idle close is switched off first so that it cannot end this
  // dialog while the edit form is open.
  SetIdleCloseMs(0);
  hide();
  // The copy sits in slot 1 of its new system. Without a callback the copy stays unedited, but
  // FinishCopyEdit still runs.
  if (edit_) edit_(1);
  FinishCopyEdit(ctx_);
  CloseAsked(Accepted);
}

SaveOutcome CopyEditDialog::Save() { return SaveCopyTarget(ctx_.dir, listSys_->currentRow()); }

bool CopyEditDialog::eventFilter(QObject* obj, QEvent* e) {
  // A click on the heading works like the M key; the event still goes on to the base class.
  if (e->type() == QEvent::MouseButtonPress && obj == laHead_) listSys_->setFocus();
  return SaveOnCloseDialog::eventFilter(obj, e);
}

}  // namespace zel
