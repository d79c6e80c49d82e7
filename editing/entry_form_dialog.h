#pragma once
// The reservation entry forms "予約設定" (day only), "年間予約" (month and day, seconds) and
// "予約修正" (edit in place): one dialog whose fields follow the form kind. The rules live in
// entry_form.h and date_shift.h; this class moves text between them and the widgets.
//
// The title bar is the message line: it shows the prompt of the control with the focus.

#include <QLineEdit>
#include <array>
#include <map>

#include "core/data_files.h"
#include "editing/entry_form.h"
#include "ui/zel_dialog.h"

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace zel {

class DigitBox;

// The count: two digits or "EL". Digits and Backspace act at its end.
class CountBox : public QLineEdit {
  Q_OBJECT
 public:
  explicit CountBox(QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;

 private:
  void Fix();
};

// Comment text as the box holds it (line feeds) and as it is stored (CR LF).
QString CommentToBox(const std::string& stored);
std::string CommentFromBox(const QString& box);

class EntryFormDialog : public ZelDialog {
  Q_OBJECT
 public:
  // `editSlot`: the slot of SelSys the edit form works on (ignored by the new forms).
  EntryFormDialog(FormKind kind, EditContext& ctx, const Fixed& fixed, int editSlot = 0,
                  QWidget* parent = nullptr);

  EntryFields Fields() const;
  void SetFields(const EntryFields& f);

  // 決定, the two shifts and 定型文挿入.
  void Decide();
  void Shift(bool later);
  void InsertFixed();
  // True after a successful registration.
  bool registered() const { return registered_; }

  // The control of a field (`box` 1..7 for the weekday boxes); nullptr when the form has none.
  QWidget* FieldWidget(Field f, int box = 1) const;

 protected:
  bool PreviewKey(QKeyEvent& e) override;
  bool eventFilter(QObject* obj, QEvent* e) override;

 private:
  void Build();
  void FocusEntered(QWidget* w);
  void CommentChanged();
  // The field a control stands for; nullopt for other widgets.
  std::optional<Field> FieldOf(const QObject* w) const;
  int WeekIndex(const QObject* w) const;
  void ClickTo(QWidget* caption, std::function<QWidget*()> target);

  FormKind kind_;
  EditContext& ctx_;
  const Fixed& fixed_;
  int editSlot_;
  bool registered_ = false;
  bool settingComment_ = false;

  DigitBox* teStartMonth_ = nullptr;
  DigitBox* teStartDay_ = nullptr;
  DigitBox *teStartHour_, *teStartMin_, *teStartSec_ = nullptr;
  DigitBox *teEndHour_, *teEndMin_, *teEndSec_ = nullptr;
  DigitBox* teCh_;
  CountBox* teCount_;
  std::array<QCheckBox*, 8> weekCheck_{};
  QPlainTextEdit* teComment_;
  QLabel* laSysName_;
  QPushButton *coEnd_, *coCancel_, *coInsFixedShape_, *coShiftDec_, *coSiftInc_;
  std::map<const QObject*, std::function<QWidget*()>> clicks_;
};

}  // namespace zel
