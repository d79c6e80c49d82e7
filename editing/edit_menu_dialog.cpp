/*
 * Shows the menu for one reservation and runs the chosen operation in its place. A button and its
 * letter key call the same method, which passes its work to Run; Run hides the menu, waits for the
 * operation and then closes the menu, whether the operation was carried out or cancelled. EditForm
 * supplies the callback that opens the edit form, used here and handed on to the copy dialog.
 */
#include "editing/edit_menu_dialog.h"

#include <QPushButton>
#include <QVBoxLayout>

#include "editing/copy_edit_dialog.h"
#include "editing/entry_form_dialog.h"
#include "editing/exchange_dialog.h"
#include "editing/skip_dialog.h"
#include "ui/metrics.h"

namespace zel {

EditMenuDialog::EditMenuDialog(EditContext& ctx, int slot, EditInPlace edit, QWidget* parent)
    : ZelDialog(parent), ctx_(ctx), slot_(slot), edit_(std::move(edit)) {
  setObjectName("Editmenu");
  setWindowTitle("予約の変更");
  auto* lay = new QVBoxLayout(this);
  auto add = [&](const char* name, const char* text, int key, void (EditMenuDialog::*fn)()) {
    auto* b = new QPushButton(QString::fromUtf8(text), this);
    b->setObjectName(name);
    // Keeps Enter from pressing a button, as QDialog buttons are auto-default unless told
    // otherwise.
    b->setAutoDefault(false);
    b->setMinimumWidth(CharsWidth(b->font(), 25));
    lay->addWidget(b);
    connect(b, &QPushButton::clicked, this, fn);
    BindKey(key, [this, fn] { (this->*fn)(); });
    return b;
  };
  add("CoCopyEdit", "複写編集(C)", 'C', &EditMenuDialog::CopyEdit);
  add("CoSkip", "スキップ(S)", 'S', &EditMenuDialog::Skip);
  auto* coEdit = add("CoEdit", "内容修正(E)", 'E', &EditMenuDialog::Edit);
  coEdit->setEnabled(static_cast<bool>(edit_));
  add("CoExchange", "交換(X)", 'X', &EditMenuDialog::Exchange);
  add("CoDelPgm", "削除(D)", 'D', &EditMenuDialog::Delete);
  auto* back = new QPushButton("戻る(Q)", this);
  back->setObjectName("CoCancel");
  back->setAutoDefault(false);
  lay->addWidget(back);
  connect(back, &QPushButton::clicked, this, &QDialog::reject);
  BindKey('Q', [this] { reject(); });
}

void EditMenuDialog::Run(const std::function<void()>& op) {
  // Hiding also stops the menu's idle timer: the operation's own dialog has one.
  hide();
  op();
  done(QDialog::Accepted);
}

void EditMenuDialog::CopyEdit() {
  Run([this] {
    // The menu is hidden by now, so the dialog is given the menu's own parent.
    CopyEditDialog d(ctx_, slot_, edit_, parentWidget());
    d.exec();
  });
}

void EditMenuDialog::Skip() {
  Run([this] {
    SkipDialog d(ctx_, slot_, parentWidget());
    d.exec();
  });
}

void EditMenuDialog::Edit() {
  // The E key is bound even when the button is disabled, so the callback is tested again.
  if (!edit_) return;
  Run([this] {
    edit_(slot_);
    ctx_.sched.CompactSlots();
  });
}

void EditMenuDialog::Exchange() {
  Run([this] {
    ExchangeDialog d(ctx_, slot_, parentWidget());
    d.exec();
  });
}

void EditMenuDialog::Delete() {
  // A forgotten question closes with its idle time (the UI kit) and deletes nothing.
  Run([this] { AskAndDelete(ctx_, slot_); });
}

EditInPlace EditForm(EditContext& ctx, const Fixed& fixed, QWidget* parent) {
  // The callback keeps references to ctx and fixed, so both must outlive it; each call builds a
  // new form.
  return [&ctx, &fixed, parent](int slot) {
    EntryFormDialog d(FormKind::Ed, ctx, fixed, slot, parent);
    d.exec();
  };
}

void RunEditMenu(EditContext& ctx, const Fixed& fixed, int slot, QWidget* parent) {
  EditMenuDialog menu(ctx, slot, EditForm(ctx, fixed, parent), parent);
  menu.exec();
}

}  // namespace zel
