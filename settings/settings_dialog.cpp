#include "settings/settings_dialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include "settings/settings.h"

namespace zel {

bool StartRecordingMixer() {
  const QString exe = QStandardPaths::findExecutable(QStringLiteral("pavucontrol"));
  if (exe.isEmpty()) return false;
  return QProcess::startDetached(exe, {QStringLiteral("--tab=4")});
}

namespace {

// Notes a box closed without a button (its close box, an orderly shutdown closing what is open).
class CloseWatch final : public QObject {
 public:
  CloseWatch(QWidget* before, bool& closed) : before_(before), closed_(closed) {
    qApp->installEventFilter(this);
  }
  ~CloseWatch() override { qApp->removeEventFilter(this); }
  bool eventFilter(QObject* obj, QEvent* e) override {
    if (e->type() == QEvent::Close && obj != before_ && qobject_cast<QMessageBox*>(obj))
      closed_ = true;
    return false;
  }

 private:
  QPointer<QWidget> before_;
  bool& closed_;
};

}  // namespace

bool CloseBoxAfter(int ms, const std::function<void()>& show) {
  QPointer<QWidget> before = QApplication::activeModalWidget();
  bool closed = false;
  CloseWatch watch(before, closed);
  QElapsedTimer since;
  since.start();
  QTimer timer;
  // Once the time is up, the first box opened over `before` is closed (it may take a moment
  // to appear).
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (since.elapsed() < ms) return;
    timer.setInterval(20);
    QWidget* top = QApplication::activeModalWidget();
    if (top && top != before && qobject_cast<QMessageBox*>(top)) {
      closed = true;
      top->close();
    }
  });
  timer.start(ms);
  show();
  return closed;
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

void SavingDialog::Tell(const SetResult& r, bool closing) {
  auto box = [&] {
    ctx_.ui.Message("エラー発生", SaveFailedText(r.failed), MsgIcon::Critical);
  };
  if (closing)
    CloseBoxAfter(0, box);
  else
    box();  // the dialog's own idle close closes it with the dialog
}

void SavingDialog::End() {
  if (saved_) return;
  SetResult r = Save();
  if (!r) {
    Tell(r, false);
    RestartIdle();
    return;
  }
  Closing(r);
  saved_ = true;
  accept();
}

void SavingDialog::done(int r) {
  if (!saved_) {
    saved_ = true;
    SetResult res = Save();
    if (!res) Tell(res, true);
    Closing(res);
  }
  ZelDialog::done(r);
}

}  // namespace zel
