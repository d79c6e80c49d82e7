#pragma once
// ダイヤル名称と信号名称の設定 (DialName): the names of the six dials and of the 41 signals.
// A dial name is written at once; the signal names when the dialog is left (戻る, or its idle
// close). Keyboard only: Tab, Enter on a list (to its name box), Enter in a name box (its
// update button), Space on a button.

#include <filesystem>
#include <functional>
#include <string>

#include "core/ui_port.h"
#include "device/dial_names.h"
#include "device/lirc.h"
#include "ui/save_on_close_dialog.h"

class QLineEdit;
class QListWidget;
class QPushButton;

namespace zel {

struct DialNameContext {
  DialNameContext(DeviceNames& n, Ui& u, std::filesystem::path d)
      : names(n), ui(u), dir(std::move(d)) {}
  DeviceNames& names;
  Ui& ui;
  std::filesystem::path dir;
  int idleMs = kIdleCloseMs;
  // A save nobody asked for (the idle close, the program's close) failed: the one-line note to
  // record (the history). Unset: a box.
  HistoryNote autoSaveFailed;
  // With lircd: the map that the remote and key lists change (written at once), the remotes
  // lircd reports, the keys of one remote, and the remote a dial reaches now (by the map or its
  // name; empty: none). Without lircMap the lists are not shown.
  LircMap* lircMap = nullptr;
  std::function<std::vector<std::string>()> lircRemotes;
  std::function<std::vector<std::string>(const std::string& remote)> lircKeys;
  std::function<std::string(int dial)> lircRemoteOf;
};

// The first line of each lircd list: the dial's or the signal's own name decides.
inline constexpr char kByDialName[] = "（ダイヤル名で対応）";
inline constexpr char kBySignalName[] = "（信号名で対応）";

inline constexpr char kDialHeading[] = "ダイヤルNo. 名称";
inline constexpr char kSignalHeading[] = "信号             信号名称";
// A dial name set in the dialog is cut to this many bytes before it is written.
inline constexpr int kDialNameInputBytes = 30;

class DialNameDialog : public SaveOnCloseDialog {
  Q_OBJECT
 public:
  explicit DialNameDialog(DialNameContext& ctx, QWidget* parent = nullptr);

  void SetDialName();  // ダイヤル名更新
  void SetSigName();   // 信号名更新
  void End();          // 戻る: writes the signal names; a failed write is told and it stays open

  QListWidget* listDial() const { return listDial_; }
  QListWidget* listSignal() const { return listSignal_; }
  QLineEdit* textNewName() const { return textNewName_; }
  QLineEdit* newSigName() const { return newSigName_; }
  QListWidget* listRemote() const { return listRemote_; }
  QListWidget* listKey() const { return listKey_; }
  // The line chosen in the lircd lists becomes the map's entry of the selected dial (signal).
  void ChooseRemote(int row);
  void ChooseKey(int row);

 protected:
  // The signal names (a dial name is written when it is set).
  SaveOutcome Save() override;
  bool PreviewKey(QKeyEvent& e) override;
  bool eventFilter(QObject* obj, QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void ShowDials();
  void ShowSignals();
  void SetButtons(bool on);
  void BuildLirc(QLayout* top);
  // The lircd lists for the selected dial and signal.
  void ShowLirc();
  bool SaveMap(const LircMap& before);

  DialNameContext& ctx_;
  QListWidget* listDial_;
  QListWidget* listSignal_;
  QLineEdit* textNewName_;
  QLineEdit* newSigName_;
  QPushButton *coSet_, *coSigName_, *coEnd_;
  QListWidget* listRemote_ = nullptr;
  QListWidget* listKey_ = nullptr;
  std::vector<std::string> remotes_, keys_;
};

}  // namespace zel
