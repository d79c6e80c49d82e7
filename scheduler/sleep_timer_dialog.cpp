/*
 * Builds the dialog that picks a sleep length, either one of the fixed times or typed minutes, and
 * turns it into a running reservation of the selected system. Button and key both end in Decide,
 * which checks the minutes and the room left, then writes the slot, saves, and looks for overlaps.
 * User input restarts the idle time inherited from ZelDialog.
 */
#include "scheduler/sleep_timer_dialog.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "core/overlap.h"
#include "scheduler/sleep_timer.h"
#include "ui/digit_box_widget.h"

namespace zel {

SleepTimerDialog::SleepTimerDialog(App& app, QWidget* parent) : ZelDialog(parent), app_(app) {
  setObjectName("SleepTimer");
  setWindowTitle("スリープタイマーの設定");
  const int sys = app_.sched.SelSys;

  auto* name = new QLabel(QString::fromStdString(app_.sched.SystemName[sys]), this);
  name->setObjectName("LaSysName");
  auto* frame = new QGroupBox("時間(L)", this);
  frame->setObjectName("FrameTime");
  auto* grid = new QGridLayout(frame);
  for (int i = 0; i < static_cast<int>(kSleepOptions.size()); ++i) {
    auto* r = new QRadioButton(QString::fromUtf8(kSleepOptions[i].label), frame);
    r->setObjectName(QString("OpSleep%1").arg(i));
    // The button id is the index into kSleepOptions, which Decide relies on. Fixed times run down
    // seven rows, then into the next column: option 7 sits at row 7, column 0, option 8 at row 1,
    // column 1.
    options_.addButton(r, i);
    // "自由設定" spans the first row beside the minutes box; the fixed times fill two columns.
    if (i == 0)
      grid->addWidget(r, 0, 0);
    else
      grid->addWidget(r, 1 + (i - 1) % 7, (i - 1) / 7);
  }
  box_ = new DigitBox(3, frame);
  box_->setObjectName("TextMinutes");
  box_->setFixedWidth(box_->fontMetrics().horizontalAdvance("0000") + 12);
  auto* boxRow = new QHBoxLayout;
  boxRow->addWidget(box_);
  boxRow->addWidget(new QLabel("分", frame));
  boxRow->addStretch();
  grid->addLayout(boxRow, 0, 1);
  // The group is exclusive, so one button stays checked from here on and the L key can use
  // checkedButton() without a null test.
  options_.button(0)->setChecked(true);

  auto* ok = new QPushButton("決定(T)", this);
  ok->setObjectName("CoOK");
  auto* cancel = new QPushButton("キャンセル(C)", this);
  cancel->setObjectName("CoCancel");
  // With auto-default on, Enter in the minutes box could press one of these buttons.
  for (QPushButton* b : {ok, cancel}) b->setAutoDefault(false);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(name);
  layout->addWidget(frame);
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  connect(ok, &QPushButton::clicked, this, &SleepTimerDialog::Decide);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(box_, &QLineEdit::textChanged, this, &ZelDialog::RestartIdle);
  connect(&options_, &QButtonGroup::idClicked, this, &ZelDialog::RestartIdle);
  BindKey('L', [this] { options_.checkedButton()->setFocus(); });
  BindKey('C', [this] { reject(); });
  BindKey('T', [this] {
    QApplication::processEvents();  // pending input first
    Decide();
  });
}

// Null when no button has the id `i`.
QRadioButton* SleepTimerDialog::option(int i) const {
  return qobject_cast<QRadioButton*>(options_.button(i));
}

bool SleepTimerDialog::IsActivity(QObject* /*target*/, QEvent* e) {
  return e->type() == QEvent::FocusIn;
}

void SleepTimerDialog::Decide() {
  const LocalTime now = app_.clock.Now();
  const int choice = options_.checkedId();
  // Option 3 gives 60 from the table; option 0 reads the box, so its 0 in the table is not used.
  const int minutes = choice <= 0 ? box_->Value() : kSleepOptions[choice].minutes;
  if (!SleepMinutesValid(minutes)) {
    app_.ui.Message("注意！", "1～540分にしてください！");
    RestartIdle();
    return;
  }
  const int sys = app_.sched.SelSys;
  // The system may have filled while the dialog was open (a mail reservation).
  if (app_.sched.IsFull(sys)) {
    app_.ui.Message("注意！", NoRoomText(app_.sched, sys));
    // Other minutes would not make room, so the dialog closes here, while a bad length leaves it
    // open for another try.
    reject();
    return;
  }
  SetSleepTimer(app_.sched, sys, now, minutes);
  app_.saver.SaveOrWarn(app_.dir, app_.sched, app_.ui);
  created_ = true;
  // The check counts runs left against the present: NowDT may be from before the dialog opened.
  app_.now.RefreshNow(app_.sched);
  // Slot 1 is where SetSleepTimer put the reservation.
  CheckOverlap(app_.sched, app_.ui, sys, 1);
  accept();
}

}  // namespace zel
