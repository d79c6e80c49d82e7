/*
 * Common pieces of the settings dialogs: the base that ties idle closing and the system hold to a
 * dialog's life, and helpers for buttons, list selection and the external mixer.
 */
#include "settings/settings_dialog.h"

#include <QListWidget>
#include <QPushButton>
#include <QProcess>
#include <QStandardPaths>

#include "settings/settings.h"

namespace zel {

// False when the mixer is not installed or cannot be started; once started, it runs on
// independently.
bool StartRecordingMixer() {
  const QString exe = QStandardPaths::findExecutable(QStringLiteral("pavucontrol"));
  if (exe.isEmpty()) return false;
  return QProcess::startDetached(exe, {QStringLiteral("--tab=4")});
}

// Selecting a lower row first scrolls it into view, so s keeps up to two rows visible beneath it.
// With sysMax 9, s = 4 goes by way of 6, and s = 8 by way of 9.
void SelectKeepingView(QListWidget* list, int s, int sysMax) {
  if (s + 1 == sysMax)
    list->setCurrentRow(sysMax);
  else if (s != sysMax && s + 2 < list->count())
    list->setCurrentRow(s + 2);
  list->setCurrentRow(s);
}

SavingDialog::SavingDialog(SettingsContext& ctx, QWidget* parent)
    : SaveOnCloseDialog(ctx.ui, ctx.history, parent), ctx_(ctx) {
  SetIdleCloseMs(ctx.idleMs);
  // Saved or not, a dialog that has closed holds nothing.
  connect(this, &QDialog::finished, this, [this] { hold_.Release(); });
}

QPushButton* SettingsButton(QWidget* parent, const char* name, const char* text) {
  auto* b = new QPushButton(QString::fromUtf8(text), parent);
  b->setObjectName(name);
  // Otherwise Enter could press this button from elsewhere in the dialog.
  b->setAutoDefault(false);
  return b;
}

}  // namespace zel
