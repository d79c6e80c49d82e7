#include "settings/settings_dialog.h"

#include <QListWidget>
#include <QPushButton>
#include <QProcess>
#include <QStandardPaths>

#include "settings/settings.h"

namespace zel {

bool StartRecordingMixer() {
  const QString exe = QStandardPaths::findExecutable(QStringLiteral("pavucontrol"));
  if (exe.isEmpty()) return false;
  return QProcess::startDetached(exe, {QStringLiteral("--tab=4")});
}

void SelectKeepingView(QListWidget* list, int s, int sysMax) {
  if (s + 1 == sysMax)
    list->setCurrentRow(sysMax);
  else if (s != sysMax && s + 2 < list->count())
    list->setCurrentRow(s + 2);
  list->setCurrentRow(s);
}

SavingDialog::SavingDialog(SettingsContext& ctx, QWidget* parent) : ZelDialog(parent), ctx_(ctx) {
  SetIdleCloseMs(ctx.idleMs);
}

void SavingDialog::Tell(const SetResult& r) {
  // After an idle close the kit closes this box at once; otherwise the dialog's own idle close
  // closes it with the dialog.
  ctx_.ui.Message("エラー発生", SaveFailedText(r), MsgIcon::Critical);
}

void SavingDialog::End() {
  if (saved_) return;
  SetResult r = Save();
  if (!r) {
    Tell(r);
    RestartIdle();
    return;
  }
  Closing(r);
  hold_.Release();
  saved_ = true;
  accept();
}

void SavingDialog::done(int r) {
  if (!saved_) {
    saved_ = true;
    SetResult res = Save();
    if (!res) Tell(res);
    Closing(res);
    hold_.Release();
  }
  ZelDialog::done(r);
}

QPushButton* SettingsButton(QWidget* parent, const char* name, const char* text) {
  auto* b = new QPushButton(QString::fromUtf8(text), parent);
  b->setObjectName(name);
  b->setAutoDefault(false);
  return b;
}

}  // namespace zel
