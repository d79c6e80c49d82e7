#pragma once
// "定型文の編集" (the ten fixed phrases, saved to Fixed.DAT when it closes) and "定型文の挿入"
// (picks the phrase an entry form appends to its comment). Neither closes on its own.

#include <filesystem>
#include <functional>
#include <string>

#include "core/data_files.h"
#include "ui/zel_dialog.h"

class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace zel {

class FixedShapeDialog : public ZelDialog {
  Q_OBJECT
 public:
  FixedShapeDialog(Fixed& fixed, std::filesystem::path dir, QWidget* parent = nullptr);

  // 更新: the heading and text into the selected phrase (not yet saved).
  void Refresh();
  // Shows the selected phrase's heading and text.
  void RefreshText();

  QListWidget* list() const { return list_; }
  QLineEdit* title() const { return text1_; }
  QPlainTextEdit* text() const { return text2_; }

  // 戻る, and any other way out: every stored phrase is written to Fixed.DAT.
  void done(int r) override;
  // A failed save, told by the owner: `closing` when the dialog closes anyway (its idle close,
  // a close from outside); after 戻る it stays open for another try. Unset: closes silently.
  std::function<void(const FileResult& r, bool closing)> onSaveFailed;

 protected:
  bool eventFilter(QObject* obj, QEvent* e) override;

 private:
  void ShowList();

  Fixed& fixed_;
  std::filesystem::path dir_;
  bool ending_ = false;  // 戻る pressed
  QListWidget* list_;
  QLineEdit* text1_;
  QPlainTextEdit* text2_;
};

class InsFixedShapeDialog : public ZelDialog {
  Q_OBJECT
 public:
  // `fixedCaller`: the name of the entry form that opened it ("YoyakuNw", ...).
  InsFixedShapeDialog(const Fixed& fixed, std::string fixedCaller, QWidget* parent = nullptr);

  const std::string& fixedCaller() const { return fixedCaller_; }
  // The phrase chosen by 挿入.
  int chosenRow() const;
  QListWidget* list() const { return list_; }

 private:
  std::string fixedCaller_;
  QListWidget* list_;
};

}  // namespace zel
