#pragma once
// The main window: the systems, the reservations of the selected system, the clock, the buttons
// that open every other dialog, the scheduler and clock timers, the tray icon. Everything can be
// driven from the keyboard with single letters; the window sees every key first.

#include <QTimer>
#include <QWidget>
#include <functional>

#include "core/rireki.h"
#include "scheduler/app.h"
#include "scheduler/scheduler.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSystemTrayIcon;

namespace zel {

class LevelMeterWidget;

class MainWindow : public QWidget, public SchedulerHost {
  Q_OBJECT
 public:
  // The dialogs of other subsystems. A button (and its key) stays disabled until its dialog is set
  // (see dialog_hooks.cpp). Each runs modally and returns when the dialog has closed.
  struct Dialogs {
    std::function<void()> newReservation;        // 新規予約(N): the new reservation form
    std::function<void()> detailedReservation;   // 詳細予約(Y): the detailed reservation form
    std::function<void(int slot)> operations;    // double click / Enter on a reservation
    std::function<void()> settingsMenu;          // その他(O): the settings menu
  };

  explicit MainWindow(App& app, QWidget* parent = nullptr);
  ~MainWindow() override;

  void SetScheduler(Scheduler* s) { scheduler_ = s; }
  void SetDialogs(Dialogs d);

  // SchedulerHost.
  void PauseTimers() override;
  void ResumeTimers() override;
  void SchedulerTimerOff() override;
  void ShowPgmList() override;
  MainView View() const override;

  void ShowSysList();
  // Selects system `s` in the system list, which lists its reservations.
  void SelectSystem(int s);
  // After every dialog opened from here: reselect SelSys, ResumeTimers.
  void AfterDialog();
  // The clock labels (cleared during start-up until the first clock event).
  void ClearClock();
  void ClockTick();

  // The buttons' actions (keys N, Y, S, R, O and the list's double click).
  void NewReservation();
  void DetailedReservation();
  void SleepTimer();
  void History();
  void SettingsMenu();
  void Operations(int slot);

  // The tray icon ("Zellomat"); without a system tray the window simply minimises.
  void AddTrayIcon();
  void RemoveTrayIcon();
  bool HasTray() const { return tray_ != nullptr; }
  // A tray click: a minimised, hidden window comes back.
  void RestoreFromTray();

  // Orderly close from outside (SIGTERM, SIGINT): waits for a running macro, closes the dialogs
  // open over the window, then closes it.
  void RequestClose();
  // Runs the shutdown when the window closes (set by start-up, which then ends the program).
  std::function<void()> onShutDown;
  // The text of the hidden command field changed (the external recorder link).
  std::function<void(const QString&)> onSendCommand;

  QTimer& schedulerTimer() { return tiCheckPgm_; }
  QTimer& clockTimer() { return tiTokei_; }
  QTimer& freeSpaceTimer() { return tiCheckFreeSpace_; }
  QLineEdit* sendCommandField() const { return txtSendCommand_; }
  QLineEdit* recCommandField() const { return txtRecCommand_; }
  QListWidget* sysList() const { return listSys_; }
  QListWidget* pgmList() const { return listPgm_; }

 protected:
  bool eventFilter(QObject* obj, QEvent* e) override;
  void changeEvent(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  // Runs `dialog` holding system `holdSys` (none when negative) and AfterDialog after it;
  // `hideMain` for the history window and the settings menu, which replace the main window
  // while they are open.
  void RunDialog(const std::function<void()>& dialog, bool hideMain = false, int holdSys = -1);
  bool RefuseWhenFull();
  bool HandleKey(QKeyEvent& e);
  void FocusPgmList();

  App& app_;
  Scheduler* scheduler_ = nullptr;
  Dialogs dialogs_;

  QLabel* laSysHead_;
  QListWidget* listSys_;
  QLabel* laDate_;
  QLabel* laTime_;
  // The compact level meter and elapsed time, shown while a recording runs.
  LevelMeterWidget* meter_ = nullptr;
  QTimer tiMeter_;
  void ShowMeter();
  QPushButton* coNew_;
  QPushButton* coNenyoyaku_;
  QPushButton* coSleepTM_;
  QPushButton* coRireki_;
  QPushButton* coSonota_;
  QLabel* laPgmHead_;
  QListWidget* listPgm_;
  QLineEdit* txtSendCommand_;
  QLineEdit* txtRecCommand_;
  QSystemTrayIcon* tray_ = nullptr;

  QTimer tiCheckPgm_, tiTokei_, tiCheckFreeSpace_;
  QString shownTime_, shownDate_;
  bool closing_ = false;
  bool closeRequested_ = false;
  bool inDialog_ = false;
};

}  // namespace zel
