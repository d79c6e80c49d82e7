/*
 * Every way out of the dialog checks saved_, so the leaving save is not repeated. A failed
 * SaveAndClose leaves it false, so the next way out saves again.
 */
#include "ui/save_on_close_dialog.h"

#include <QKeyEvent>

namespace zel {

SaveOnCloseDialog::SaveOnCloseDialog(Ui& ui, HistoryNote note, QWidget* parent)
    : ZelDialog(parent), ui_(ui), note_(std::move(note)) {}

void SaveOnCloseDialog::Report(const SaveOutcome& r, bool asked) {
  if (asked || !note_)
    TellSaveFailed(ui_, r);
  else
    note_(SaveFailedNote(r));
}

void SaveOnCloseDialog::SaveOnce(bool asked) {
  // Set before Save and the failure box, so a done() arriving while that box is open skips a
  // second save.
  saved_ = true;
  const SaveOutcome r = Save();
  if (!r) Report(r, asked);
  Closing(r);
}

bool SaveOnCloseDialog::SaveAndClose(int r) {
  if (saved_) return false;
  RestartIdle();
  const SaveOutcome s = Save();
  if (!s) {
    Report(s, true);
    RestartIdle();
    return false;
  }
  saved_ = true;
  Closing(s);
  ZelDialog::done(r);
  return true;
}

void SaveOnCloseDialog::CloseAsked(int r) {
  if (!saved_) SaveOnce(true);
  ZelDialog::done(r);
}

void SaveOnCloseDialog::keyPressEvent(QKeyEvent* e) {
  // Left to QDialog, Escape would reach done() through reject() and count a failed save as
  // unasked.
  if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
    CloseAsked(Rejected);
    return;
  }
  ZelDialog::keyPressEvent(e);
}

void SaveOnCloseDialog::done(int r) {
  if (!saved_) SaveOnce(false);
  ZelDialog::done(r);
}

}  // namespace zel
