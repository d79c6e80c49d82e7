#include "scheduler/dialog_hooks.h"

#include <QListWidget>

#include "core/data_files.h"
#include "core/rireki.h"
#include "device/dial_name_dialog.h"
#include "device/macro_edit_dialog.h"
#include "editing/edit_menu_dialog.h"
#include "editing/entry_form_dialog.h"
#include "recording/hdr_set_dialog.h"
#include "settings/settings_menu_dialog.h"

namespace zel {

namespace {

// 新規予約(N) and 詳細予約(Y): the main window has refused a full system already.
void RunEntryForm(MainWindow& window, App& app, FormKind kind) {
  EditContext ctx{app.sched, app.now, app.ui, app.dir, app.saver,
                   [&window](int row) {
                     window.ShowPgmList();
                     window.pgmList()->setCurrentRow(row);
                   },
                   {}};
  EntryFormDialog form(kind, ctx, app.fixed, 0, &window);
  form.exec();
}

// A save a dialog made on its own (idle close, program close) that failed: a history line,
// since no box may wait then.
HistoryNote NoteInHistory(App& app) {
  return [&app](const std::string& text) {
    app.now.RefreshNow(app.sched);
    PushRireki(app.rireki, NoteRirekiLine(app.sched.NowDT, text));
    SaveRireki(app.dir, app.rireki);
  };
}

}  // namespace

void InstallDialogs(MainWindow& window, App& app) {
  MainWindow::Dialogs d;
  // Each entry opens its dialog modally and returns when it has closed; the main window
  // switches the scheduler off around it and calls AfterDialog.
  const HistoryNote note = NoteInHistory(app);
  d.newReservation = [&window, &app] { RunEntryForm(window, app, FormKind::Nw); };
  d.detailedReservation = [&window, &app] { RunEntryForm(window, app, FormKind::Nen); };
  d.operations = [&app, &window, note](int slot) {
    EditContext ctx{app.sched, app.now, app.ui, app.dir, app.saver, [&app, &window](int row) {
                     window.SelectSystem(app.sched.SelSys);
                     window.pgmList()->setCurrentRow(row);
                   }, {}, note};
    RunEditMenu(ctx, app.fixed, slot, &window);
  };
  d.settingsMenu = [&app, &window, note] {
    SettingsContext ctx{app.sched, app.macros, app.fixed,  app.ui,
                        app.dir,   app.saver,  app.PortNo, app.RemoteInUse};
    ctx.portOpen = [&app] { return app.port.IsOpen(); };
    ctx.useTransmitter = [&app](bool lircd) {
      if (!lircd) {
        app.transmitter = &app.serialTx;
        return app.port.IsOpen();
      }
      // The serial port is not used with lircd.
      app.port.Close();
      app.txSettings = LoadTransmitterSettings(app.dir);
      app.lircMap = LoadLircMap(app.dir);
      app.transmitter = &app.lircTx;
      const LircCheckResult c = app.lircTx.Check();
      if (!c.ok) TellLircdFailed(app.ui, c.why);
      return c.ok;
    };
    // After an exchange of systems the main window keeps its line, not its system.
    ctx.refreshMain = [&app, &window] {
      window.ShowSysList();
      window.SelectSystem(app.sched.SelSys);
    };
    ctx.history = note;
    ctx.mailSettings = app.mailSettings;
    // マクロ編集(M): changes rule the runner at once; the files are written on the way out.
    ctx.macroEdit = [&app, &window, note] {
      MacroEditContext mc(app.sched, app.macros, app.names, app.ui, app.dir);
      mc.RemoteInUse = app.RemoteInUse;
      mc.idleMs = kEditorIdleCloseMs;
      mc.autoSaveFailed = note;
      if (app.transmitter == &app.lircTx)
        mc.mappedKey = [&app](int dial, int signal) {
          std::optional<LircKey> k =
              MappedKey(app.lircMap, app.names, app.lircTx.catalog(), dial, signal);
          return k ? k->remote + " " + k->key : std::string();
        };
      MacroEditDialog editor(mc, &window);
      editor.exec();
    };
    ctx.dialNames = [&app, &window, note] {
      DialNameContext dc(app.names, app.ui, app.dir);
      dc.autoSaveFailed = note;
      if (app.transmitter == &app.lircTx) {
        dc.lircMap = &app.lircMap;
        dc.lircRemotes = [&app] { return app.lircTx.Remotes(); };
        dc.lircKeys = [&app](const std::string& remote) { return app.lircTx.Keys(remote); };
        dc.lircRemoteOf = [&app](int dial) {
          return MappedRemote(app.lircMap, app.names, app.lircTx.catalog(), dial)
              .value_or(std::string());
        };
      }
      DialNameDialog names(dc, &window);
      names.exec();
    };
    // ＨＤＤ録音設定(H): a manual recording started there runs on after the window closes.
    ctx.hddRecorder = [&app, &window, note] {
      HdrSetContext h{app.recorderSettings, app.rec, *app.recorder, app.ui, app.dir};
      h.now = [&app] {
        app.now.RefreshNow(app.sched);
        return app.sched.NowDT;
      };
      h.history = note;
      h.levelWatch = app.levelWatch;
      h.liveLevels = app.liveLevels;
      RunHdrSet(h, &window);
    };
    RunSettingsMenu(ctx, &window);
  };
  window.SetDialogs(std::move(d));
}

}  // namespace zel
