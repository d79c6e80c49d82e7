#include "scheduler/dialog_hooks.h"

#include <QListWidget>

#include "editing/edit_menu_dialog.h"
#include "editing/entry_form_dialog.h"
#include "settings/settings_menu_dialog.h"

namespace zel {

namespace {

// 新規予約(N) and 詳細予約(Y): the main window has refused a full system already.
void RunEntryForm(MainWindow& window, App& app, FormKind kind) {
  EntryContext ctx{app.sched, app.now, app.ui, app.dir,
                   [&window](int row) {
                     window.ShowPgmList();
                     window.pgmList()->setCurrentRow(row);
                   },
                   {}};
  EntryFormDialog form(kind, ctx, app.fixed, 0, &window);
  form.exec();
}

}  // namespace

void InstallDialogs(MainWindow& window, App& app) {
  MainWindow::Dialogs d;
  // Each entry opens its dialog modally and returns when it has closed; the main window
  // switches the scheduler off around it and calls AfterDialog. For example:
  //   d.newReservation = [&app, &window] { NewReservationForm f(app, &window); f.exec(); };
  //   d.detailedReservation = ...;        // 詳細予約(Y)
  d.newReservation = [&window, &app] { RunEntryForm(window, app, FormKind::Nw); };
  d.detailedReservation = [&window, &app] { RunEntryForm(window, app, FormKind::Nen); };
  d.operations = [&app, &window](int slot) {
    OpsContext ctx{app.sched, app.now, app.ui, app.dir, [&app, &window](int row) {
                     window.SelectSystem(app.sched.SelSys);
                     window.pgmList()->setCurrentRow(row);
                   }, {}};
    RunEditMenu(ctx, app.fixed, slot, &window);
  };
  d.settingsMenu = [&app, &window] {
    SettingsContext ctx{app.sched, app.macros, app.fixed, app.ui, app.dir, app.PortNo,
                        app.RemoteInUse};
    ctx.portOpen = [&app] { return app.port.IsOpen(); };
    // After an exchange of systems the main window keeps its line, not its system.
    ctx.refreshMain = [&app, &window] {
      window.ShowSysList();
      window.SelectSystem(app.sched.SelSys);
    };
    ctx.history = [&app, &window](const std::string& text) {
      AddRireki(app.rireki, app.sched, window.View(), text);
      SaveRireki(app.dir, app.rireki);
    };
    ctx.mailSettings = app.mailSettings;
    RunSettingsMenu(ctx, &window);
  };
  window.SetDialogs(std::move(d));
}

}  // namespace zel
