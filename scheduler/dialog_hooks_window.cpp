#include "scheduler/dialog_hooks.h"

namespace zel {

void InstallDialogs(MainWindow& window, App& app) {
  MainWindow::Dialogs d;
  // Each entry opens its dialog modally and returns when it has closed; the main window
  // switches the scheduler off around it and calls AfterDialog. For example:
  //   d.newReservation = [&app, &window] { NewReservationForm f(app, &window); f.exec(); };
  //   d.detailedReservation = ...;        // 詳細予約(Y)
  //   d.operations = [&app](int slot) { ... };  // the operations menu of (SelSys, slot)
  //   d.settingsMenu = ...;               // その他(O)
  (void)app;
  window.SetDialogs(std::move(d));
}

}  // namespace zel
