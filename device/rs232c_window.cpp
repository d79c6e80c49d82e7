#include "device/rs232c_window.h"

#include <cstdlib>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <exception>
#include <system_error>

#include "ui/metrics.h"
#include "ui/zel_dialog.h"

namespace zel {

Rs232c::Rs232c(MacroRunner& runner, Ui& ui, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), runner_(runner), ui_(ui) {
  setObjectName("Rs232c");
  setWindowTitle(QString::fromUtf8("信号送出中"));
  setModal(true);
  SetFixedColors(this, QColor(0, 0, 255));
  const QPalette pal = palette();

  auto* lay = new QVBoxLayout(this);
  QFont f = font();
  f.setPointSize(14);
  auto make = [&](const char* name) {
    auto* l = new QLabel(this);
    l->setObjectName(name);
    l->setAlignment(Qt::AlignCenter);
    l->setFont(f);
    l->setPalette(pal);
    lay->addWidget(l);
    return l;
  };
  msg1_ = make("LaMsg1");
  msg2_ = make("LaMsg2");
  msg3_ = make("LaMsg3");
  setFixedSize(TextSize(f, 34, 5));
  CentreOnScreen(*this);
  // The window takes no input: it shows what the runner does, nothing more.
  setEnabled(false);
  ShowLabels();

  TimerStep.setSingleShot(true);
  TimerStep.setTimerType(Qt::PreciseTimer);
  connect(&TimerStep, &QTimer::timeout, this, &Rs232c::OnTick);
  // The program ends at once: no bookkeeping may follow for a macro that did not run, so the
  // files keep the state before it (a reservation that was running is ended after a restart).
  onFatal = [] { std::_Exit(1); };
}

void Rs232c::ShowLabels() {
  msg1_->setText(QString::fromStdString(runner_.LaMsg1()));
  msg2_->setText(QString::fromStdString(runner_.LaMsg2()));
  msg3_->setText(QString::fromStdString(runner_.LaMsg3()));
}

void Rs232c::Run() {
  if (runner_.closed()) return;
  TimerStep.start(kFirstTickMs);
  exec();
}

void Rs232c::OnTick() {
  QElapsedTimer since;
  since.start();
  std::optional<int> delay;
  try {
    delay = runner_.Tick();
  } catch (const std::exception& e) {
    int code = 0;
    if (auto* se = dynamic_cast<const std::system_error*>(&e)) code = se->code().value();
    done_ = true;
    ui_.Message(kErrorTitle, "ERROR CODE =" + std::to_string(code) + ":" + e.what(),
                MsgIcon::Critical);
    accept();
    if (onFatal) onFatal();
    return;
  }
  ShowLabels();
  if (!delay) {
    done_ = true;
    accept();
    return;
  }
  // The delay counts from the start of the tick, as a timer reset at that moment would.
  qint64 left = *delay - since.elapsed();
  TimerStep.start(static_cast<int>(left > 0 ? left : 0));
}

void Rs232c::closeEvent(QCloseEvent* e) {
  if (done_) e->accept();
  else e->ignore();
}

void Rs232c::reject() {
  if (done_) QDialog::reject();
}

void RunMacroWindow(RunnerContext ctx, QWidget* parent, std::function<void()> onFatal) {
  Ui& ui = ctx.ui;
  MacroRunner runner(std::move(ctx));
  Rs232c w(runner, ui, parent);
  if (onFatal) w.onFatal = std::move(onFatal);
  w.Run();
}

}  // namespace zel
