#pragma once
// 手順編集 (MacroEdit): the start and end macros of every system, made from the keyboard.
// Every change goes into the MacroTable at once (the runner uses it at its next start); the
// macro files are written as one set when the editor is left, by 戻る(Q) or by its idle close.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "core/file_set.h"
#include "core/schedule.h"
#include "core/system_holds.h"
#include "core/ui_port.h"
#include "device/dial_names.h"
#include "device/macro.h"
#include "device/macro_edit.h"
#include "ui/save_on_close_dialog.h"

class QCheckBox;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace zel {

class DigitBox;

struct MacroEditContext {
  MacroEditContext(const Schedule& s, MacroTable& m, const DeviceNames& n, Ui& u,
                   std::filesystem::path d)
      : sched(s), macros(m), names(n), ui(u), dir(std::move(d)) {}

  const Schedule& sched;  // the system names
  MacroTable& macros;
  const DeviceNames& names;
  Ui& ui;
  std::filesystem::path dir;
  bool RemoteInUse = true;
  int idleMs = kEditorIdleCloseMs;
  // Failures injected into the save (tests).
  const SetFaults* faults = nullptr;
  // A save nobody asked for (the idle close, the program's close) failed: the one-line note to
  // record (the history). Unset: a box.
  HistoryNote autoSaveFailed;
  // With lircd: the remote and key a step's (dial, signal) goes out as, shown beside the step;
  // empty when it maps to none.
  std::function<std::string(int dial, int signal)> mappedKey;
};

// What a step line shows beside it for its mapped key (nothing for steps with no key of their
// own: recorder steps, channel digits).
std::string MappedKeyNote(const MacroStep& st, const std::function<std::string(int, int)>& mappedKey);

class MacroEditDialog : public SaveOnCloseDialog {
  Q_OBJECT
 public:
  explicit MacroEditDialog(MacroEditContext& ctx, QWidget* parent = nullptr);

  void Insert();  // 挿入(I)
  void Clip();    // クリップ(C)
  void Cut();     // 切り取り(P)
  void Delete();  // 削除(D)
  void Copy();    // ⇒
  void End();     // 戻る(Q): saves; a failed save is told and the editor stays open

  int Sys() const;
  int Kind() const;
  // The clipped step whose codes the lists cannot show, while it is still the choice.
  const std::optional<std::pair<int, int>>& rawStep() const { return raw_; }

  QListWidget* listSys() const { return listSys_; }
  QListWidget* listMacro() const { return listMacro_; }
  QListWidget* listCopied() const { return listCopied_; }
  QListWidget* listHard() const { return listHard_; }
  QListWidget* listSignal() const { return listSignal_; }
  QListWidget* listMci() const { return listMci_; }
  QListWidget* listFormat() const { return listFormat_; }
  DigitBox* textLength() const { return textLength_; }
  DigitBox* textInterval() const { return textInterval_; }
  QLineEdit* textComment() const { return textComment_; }
  QPlainTextEdit* textMacroComment() const { return textMacroComment_; }
  QCheckBox* autoComment() const { return checkAutoComment_; }
  QRadioButton* objectButton(int i) const { return object_[i]; }
  QRadioButton* macroSelect(int i) const { return macroSelect_[i]; }

 protected:
  // The macro files, as one set.
  SaveOutcome Save() override;
  bool PreviewKey(QKeyEvent& e) override;
  bool eventFilter(QObject* obj, QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void Build();
  void ShowMacroList(int from);
  void MacroChosen();
  Macro& Cur();
  void SetButtons(bool on);
  void SetObject(int index);
  void DescChanged();
  void ChoiceChanged();
  void Select(int row);
  void Refused(InsertRefusal r);

  MacroEditContext& ctx_;
  QListWidget* listSys_;
  QRadioButton* macroSelect_[2];
  QPlainTextEdit* textMacroComment_;
  QPushButton* coSystemCopy_;
  QListWidget* listCopied_;
  QListWidget* listMacro_;
  QPushButton *coIns_, *coClip_, *coCut_, *coDel_, *coEnd_;
  QRadioButton* object_[2];
  QListWidget *listHard_, *listSignal_, *listMci_, *listFormat_;
  DigitBox *textLength_, *textInterval_;
  QCheckBox* checkAutoComment_;
  QLineEdit* textComment_;
  QLabel* laRaw_;
  // Captions and frames that pass a click on to their control.
  std::vector<std::pair<QWidget*, QWidget*>> clickTo_;
  std::optional<std::pair<int, int>> raw_;
  bool loading_ = false;
  // The systems whose macros this editor has shown or changed.
  SystemHold hold_;
};

}  // namespace zel
