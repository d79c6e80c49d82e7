#pragma once
// The one save-on-close rule of the dialogs that hold changes until they are left: the dialog
// saves once on 戻る, at its idle close or at the program's close. A failed save the user asked
// for (戻る, or a button that leaves the dialog) is told in a box; one the program made on its
// own (the idle close, the program's close) becomes a history line, since nobody is there to
// read a box. Escape leaves as a button does: asked, closed whatever the save did. Each dialog says only what it saves (Save) and what follows it (Closing).

#include <functional>
#include <string>

#include "core/data_files.h"
#include "core/ui_port.h"
#include "ui/zel_dialog.h"

namespace zel {

// Writes one note line into the history: the port through which dialogs reach it.
using HistoryNote = std::function<void(const std::string& note)>;

class SaveOnCloseDialog : public ZelDialog {
  Q_OBJECT
 public:
  // Without `note` (no history to write to) a failed save on the program's own is a box too.
  SaveOnCloseDialog(Ui& ui, HistoryNote note, QWidget* parent = nullptr);

  // Every way out that 戻る did not take saves (idle close, the program's close, a close from
  // outside) and closes whatever the result.
  void done(int r) final;
  // The way out's save has run.
  bool saved() const { return saved_; }

 protected:
  // 戻る: saves; saved, the dialog closes with `r`; failed, the box tells it and the dialog
  // stays open for another try. True when it closed.
  bool SaveAndClose(int r = Accepted);
  // A way out the user chose that closes whatever the save does (its failure is told).
  void CloseAsked(int r);
  // A failed save by the rule: a box when `asked` (or with no history), else a note.
  void Report(const SaveOutcome& r, bool asked);
  // Writes what the dialog holds.
  virtual SaveOutcome Save() = 0;
  // Once, after the save of the way out (failed or not) and before the dialog closes.
  virtual void Closing(const SaveOutcome&) {}
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void SaveOnce(bool asked);

  Ui& ui_;
  HistoryNote note_;
  bool saved_ = false;
};

}  // namespace zel
