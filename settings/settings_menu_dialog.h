#pragma once
// 設定変更 (SetMain): the door to every settings dialog. Four tabs of buttons; a dialog opened
// from here hides the menu and, when it closes, closes the menu too.

#include <functional>

#include "settings/settings_dialog.h"

class QPushButton;
class QTabWidget;

namespace zel {

class SettingsMenuDialog : public ZelDialog {
  Q_OBJECT
 public:
  explicit SettingsMenuDialog(SettingsContext& ctx, QWidget* parent = nullptr);

  // 録音ボリュームの設定(V).
  void Volume();

  QTabWidget* tabs() const { return tabs_; }
  // What the menu chose to open once it has closed (empty: nothing).
  const std::function<void()>& next() const { return next_; }

 private:
  QPushButton* AddButton(QWidget* page, const char* name, const char* text, int key,
                         std::function<void()> action, bool enabled = true);
  // The menu closes (its idle close with it) and `dialog` runs after it.
  void Open(std::function<void()> dialog);

  SettingsContext& ctx_;
  QTabWidget* tabs_;
  std::function<void()> next_;
};

// The menu as the main window's その他(O) opens it, then the one dialog chosen in it; returns
// when both have closed.
void RunSettingsMenu(SettingsContext& ctx, QWidget* parent);
// 学習リモコンの使用・不使用(R): the question, ComPort.DAT and the restart message.
void UseRemocon(SettingsContext& ctx);

}  // namespace zel
