/*
 * Runs a PortCheck inside a dialog. The first show opens the port, then a single-shot timer calls
 * Tick after each delay the check asks for, until it names no further one. Show copies the check's
 * texts and button state to the widgets after each step. The timer, the buttons and the idle close
 * all end in Finish, which stores the result before closing.
 */
#include "device/syokika_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/data_files.h"
#include "ui/metrics.h"
#include "ui/qt_ui.h"

namespace zel {

SyokikaDialog::SyokikaDialog(Torvan& torvan, Ui& ui, std::filesystem::path dir, QWidget* parent)
    : ZelDialog(parent), check_(torvan, ui), ui_(ui), dir_(std::move(dir)) {
  setObjectName("Syokika");
  setWindowTitle("トルバン２接続確認");
  // The check runs by itself; only its instructions wait for somebody (see Show).
  SetIdleCloseMs(0);
  connect(this, &ZelDialog::idleClosed, this, [this] { Finish(Result::Unanswered); });

  mes_ = new QLabel(this);
  mes_->setObjectName("MesString");
  mes_->setMinimumWidth(CharsWidth(mes_->font(), 60));
  mes_->setMinimumHeight(mes_->fontMetrics().height() * 4 + 8);
  mes_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  rec_ = new QLabel(this);
  rec_->setObjectName("RecString");
  QFont big = rec_->font();
  big.setPointSize(36);
  big.setBold(true);
  rec_->setFont(big);
  rec_->setAlignment(Qt::AlignCenter);
  rec_->setMinimumHeight(QFontMetrics(big).height() + 8);
  coSetComPort_ = new QPushButton("ＣＯＭポート変更", this);
  coSetComPort_->setObjectName("CoSetComPort");
  coNoSyokika_ = new QPushButton("トルバン２を使わない", this);
  coNoSyokika_->setObjectName("CoNoSyokika");
  coCancel_ = new QPushButton("終了", this);
  coCancel_->setObjectName("CoCancel");
  // An auto-default button could be pressed by a stray Enter.
  for (QPushButton* b : {coSetComPort_, coNoSyokika_, coCancel_}) b->setAutoDefault(false);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(coSetComPort_);
  buttons->addWidget(coNoSyokika_);
  buttons->addWidget(coCancel_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(mes_);
  layout->addWidget(rec_);
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  connect(coSetComPort_, &QPushButton::clicked, this, &SyokikaDialog::ChangePort);
  connect(coNoSyokika_, &QPushButton::clicked, this, &SyokikaDialog::NoController);
  connect(coCancel_, &QPushButton::clicked, this, &SyokikaDialog::Quit);
  timer1_.setSingleShot(true);
  // The check's gaps (CR CR to the check 500 ms) are part of the protocol: a coarse timer
  // fires up to 5% early.
  timer1_.setTimerType(Qt::PreciseTimer);
  connect(&timer1_, &QTimer::timeout, this, &SyokikaDialog::OnTimer);
}

void SyokikaDialog::showEvent(QShowEvent* e) {
  ZelDialog::showEvent(e);
  // A dialog can be shown more than once, but the check must start only once.
  if (started_) return;
  started_ = true;
  // Open returns the delay before the first Tick; Show follows so that the window displays what
  // Open left behind.
  timer1_.start(check_.Open());
  Show();
}

void SyokikaDialog::Show() {
  mes_->setText(BoxText(check_.MesString()));
  rec_->setText(QString::fromStdString(check_.RecString()));
  const bool on = check_.ButtonsEnabled();
  for (QPushButton* b : {coSetComPort_, coNoSyokika_, coCancel_}) b->setEnabled(on);
  // Only a change touches the idle close, so a step that leaves the buttons enabled does not set
  // the waiting time again.
  if (on != waiting_) {
    waiting_ = on;
    SetIdleCloseMs(on ? kUnansweredStartMs : 0);
  }
}

void SyokikaDialog::OnTimer() {
  std::optional<int> next = check_.Tick();
  Show();
  if (next) {
    timer1_.start(*next);
    return;
  }
  // No next delay means the check is over; every outcome but Passed counts as Failed.
  Finish(check_.outcome() == PortCheck::Outcome::Passed ? Result::Passed : Result::Failed);
}

void SyokikaDialog::Finish(Result r) {
  timer1_.stop();
  result_ = r;
  // Calls done() directly, because this class's reject() does nothing.
  done(r == Result::Passed ? QDialog::Accepted : QDialog::Rejected);
}

// The three button methods are public, so each tests the state itself and does not rely on the
// disabled widgets.
void SyokikaDialog::NoController() {
  if (check_.ButtonsEnabled()) Finish(Result::NoController);
}

void SyokikaDialog::ChangePort() {
  if (!check_.ButtonsEnabled()) return;
  // Port number 0 belongs to no device, as SerialDeviceFor accepts 1 and up. A failed save is
  // shown, yet the dialog still ends with ChangePort.
  if (FileResult r = SavePortNo(dir_, 0); !r) TellSaveFailed(ui_, r);
  Finish(Result::ChangePort);
}

void SyokikaDialog::Quit() {
  if (check_.ButtonsEnabled()) Finish(Result::Quit);
}

}  // namespace zel
