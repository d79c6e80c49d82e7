#pragma once
// What the settings dialogs share: the objects they change, the dialogs of other subsystems the
// menu opens, and the habit of saving on every way out.

#include <filesystem>
#include <functional>

#include "core/data_files.h"
#include "core/file_set.h"
#include "core/schedule.h"
#include "core/system_holds.h"
#include "core/ui_port.h"
#include "device/macro.h"
#include "ui/save_on_close_dialog.h"

class QPushButton;

class QListWidget;

namespace zel {

struct SettingsContext {
  SettingsContext(Schedule& s, MacroTable& m, Fixed& f, Ui& u, std::filesystem::path d,
                  PgmSaver& pgmSaver, int& portNo, bool& remoteInUse)
      : sched(s),
        macros(m),
        fixed(f),
        ui(u),
        dir(std::move(d)),
        saver(pgmSaver),
        PortNo(portNo),
        RemoteInUse(remoteInUse) {}

  Schedule& sched;
  MacroTable& macros;
  Fixed& fixed;
  Ui& ui;
  std::filesystem::path dir;
  // The one saver of the schedule's reservation files.
  PgmSaver& saver;
  // The remote controller: PortNo -1 not used, 0 not chosen; the port opened at start-up.
  int& PortNo;
  bool& RemoteInUse;
  std::function<bool()> portOpen;
  // The transmitter chosen with "R" (true: lircd) takes over the macro steps; true when it can
  // be used now (lircd checked, a failure told; the serial port open since start-up).
  std::function<bool(bool lircd)> useTransmitter;
  // Refills the main window's lists after an exchange of systems (it keeps its line).
  std::function<void()> refreshMain;
  // 録音ボリュームの設定(V): starts the recording mixer; false when there is none.
  std::function<bool()> startMixer;
  // Writes a line to the history (a failed save nobody is there to be told of).
  HistoryNote history;
  // Dialogs of other subsystems; a button whose dialog is unset stays disabled.
  std::function<void()> mailSettings;  // メール設定
  std::function<void()> hddRecorder;   // ＨＤＤ録音設定(H)
  std::function<void()> macroEdit;     // マクロ編集(M)
  std::function<void()> dialNames;     // ダイヤル名称と信号名称の設定(D)
  int idleMs = kIdleCloseMs;
  // Failures injected into the dialogs' saves (tests).
  const SetFaults* faults = nullptr;
};

// `pavucontrol --tab=4` (its recording tab), not waited for; false when it is not installed.
bool StartRecordingMixer();

// Selects line s so that up to two lines below it stay in view: line SysMax first when
// s + 1 = SysMax, else line s + 2 when s is not SysMax, then s.
void SelectKeepingView(QListWidget* list, int s, int sysMax);

// A push button of a settings dialog, found by `name`; Enter never presses it by default.
QPushButton* SettingsButton(QWidget* parent, const char* name, const char* text);

// What a failed save of the settings calls the data it lost.
inline constexpr char kSettingsWhat[] = "設定";

// A settings dialog: saves its files when it is left, by the one rule of SaveOnCloseDialog
// ("戻る(Q)" stays open when the save failed; every other way out closes whatever the result,
// so a full disk never keeps the dialog on the screen).
class SavingDialog : public SaveOnCloseDialog {
  Q_OBJECT
 public:
  SavingDialog(SettingsContext& ctx, QWidget* parent);

  // "戻る(Q)".
  void End() { SaveAndClose(); }

 protected:
  SettingsContext& ctx_;
  // Every system, from the first unsaved change that touches them until the dialog closes.
  SystemHold hold_;
};

}  // namespace zel
