#pragma once
// "定型文の編集" (the ten fixed phrases, saved to Fixed.DAT when it is left) and "定型文の挿入"
// (picks the phrase an entry form appends to its comment). The editor has no idle time of its
// own (the settings menu gives it one); the insert dialog closes with the entry form that
// opened it.

#include <filesystem>
#include <functional>
#include <string>

#include "core/data_files.h"
#include "ui/save_on_close_dialog.h"

class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace zel {

class FixedShapeDialog : public SaveOnCloseDialog {
  Q_OBJECT
 public:
  FixedShapeDialog(Fixed& fixed, std::filesystem::path dir, Ui& ui, HistoryNote note = {},
                   QWidget* parent = nullptr);

  // 更新: the heading and text into the selected phrase (not yet saved).
  void Refresh();
  // Shows the selected phrase's heading and text.
  void RefreshText();

  QListWidget* list() const { return list_; }
  QLineEdit* title() const { return text1_; }
  QPlainTextEdit* text() const { return text2_; }

 protected:
  // Every stored phrase to Fixed.DAT (errors leave the phrases in memory).
  SaveOutcome Save() override;
  bool eventFilter(QObject* obj, QEvent* e) override;

 private:
  void ShowList();

  Fixed& fixed_;
  std::filesystem::path dir_;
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
