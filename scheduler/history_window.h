#pragma once
// "履歴の表示": the history, newest first, with "戻る(Q)" and "消去(C)".

#include <filesystem>
#include <string>
#include <vector>

#include "core/ui_port.h"
#include "ui/zel_dialog.h"

class QListWidget;
class QLabel;

namespace zel {

class HistoryWindow : public ZelDialog {
  Q_OBJECT
 public:
  HistoryWindow(std::vector<std::string>& rireki, Ui& ui, std::filesystem::path dir,
                QWidget* parent = nullptr);
  // "消去(C)": asks, then empties the history and saves it.
  void Clear();
  QListWidget* list() const { return list_; }

 protected:
  bool IsActivity(QObject* target, QEvent* e) override;
  bool eventFilter(QObject* obj, QEvent* e) override;

 private:
  void Fill();

  std::vector<std::string>& rireki_;
  Ui& ui_;
  std::filesystem::path dir_;
  QLabel* heading_;
  QListWidget* list_;
  QWidget* back_;
};

}  // namespace zel
