/*
 * Edits the lead and overrun seconds of the system selected in the list. A button or its letter
 * key sends the digit box's value through Apply, which stores it in the shared schedule and
 * redraws the list, so memory and screen agree at once. The files come later, through Save when
 * the dialog is left, and Closing then brings the reservations' windows into line. From the first
 * change until the dialog has finished, the hold covers the time in which memory is ahead of files
 * and windows.
 */
#include "settings/fry_over_dialog.h"

#include <QGroupBox>
#include <algorithm>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "settings/settings.h"
#include "ui/digit_box_widget.h"
#include "ui/list_font.h"

namespace zel {

FryOverDialog::FryOverDialog(SettingsContext& ctx, QWidget* parent) : SavingDialog(ctx, parent) {
  setObjectName("FryOver");
  setWindowTitle(QStringLiteral("フライング／オーバーラン時間の設定"));
  const QFont font = ListFont();
  auto* heading = new QLabel(QString::fromUtf8(kFryOverHeading), this);
  heading->setFont(font);
  list_ = new QListWidget(this);
  list_->setObjectName("ListSys");
  list_->setFont(font);
  list_->setFixedSize(ColumnsWidth(font, 52) + 2 * list_->frameWidth() + 24,
                      (QFontMetrics(font).height() + 2) * 10 + 6);

  auto* frame = new QGroupBox(QStringLiteral("設定時間(T)"), this);
  textTime_ = new DigitBox(3, frame);
  textTime_->setObjectName("TextTime");
  textTime_->SetCaretToEndOnFocus(true);
  textTime_->setFixedWidth(textTime_->fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 12);
  auto* fl = new QHBoxLayout(frame);
  fl->addWidget(textTime_);
  fl->addWidget(new QLabel(QStringLiteral("秒"), frame));
  fl->addStretch();
  coSetFrying_ = SettingsButton(this, "CoSetFrying", "フライング適用(F)");
  coSetOverRun_ = SettingsButton(this, "CoSetOverRun", "オーバーラン適用(O)");
  coEnd_ = SettingsButton(this, "CoEnd", "戻る(Q)");

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(heading);
  layout->addWidget(list_);
  auto* row = new QHBoxLayout;
  row->addWidget(frame);
  row->addWidget(coSetFrying_);
  row->addWidget(coSetOverRun_);
  layout->addLayout(row);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  bottom->addWidget(coEnd_);
  layout->addLayout(bottom);

  connect(coSetFrying_, &QPushButton::clicked, this, &FryOverDialog::SetFrying);
  connect(coSetOverRun_, &QPushButton::clicked, this, &FryOverDialog::SetOverRun);
  connect(coEnd_, &QPushButton::clicked, this, &FryOverDialog::End);
  connect(list_, &QListWidget::itemActivated, this, [this] { textTime_->setFocus(); });

  // No row is current yet, so this first ShowList restores none and row 0 is chosen here. Apply
  // does nothing without a current row.
  ShowList();
  list_->setCurrentRow(0);
  textTime_->setText(QStringLiteral("000"));
  list_->setFocus();
}

void FryOverDialog::ShowList() {
  // Clearing the list loses the current row, so it is read beforehand and selected again once the
  // lines are rebuilt.
  const int row = list_->currentRow();
  list_->clear();
  for (int s = 0; s <= ctx_.sched.SysMax; ++s)
    list_->addItem(QString::fromStdString(FryOverLine(ctx_.sched, s)));
  if (row >= 0) SelectKeepingView(list_, row, ctx_.sched.SysMax);
}

void FryOverDialog::EnableButtons(bool on) {
  for (QPushButton* b : {coSetFrying_, coSetOverRun_, coEnd_}) b->setEnabled(on);
}

// `seconds` refers to one of the schedule's own vectors. With system 2 current and 5 in the box,
// SetFrying makes FryingSec[2] 5 and leaves OverRunSec[2] as it was.
void FryOverDialog::Apply(std::vector<int16_t>& seconds) {
  const int s = list_->currentRow();
  if (s < 0 || s > ctx_.sched.SysMax) return;
  EnableButtons(false);
  // Taken before the schedule changes and not given back here: the release comes with the dialog's
  // finished signal.
  hold_.AddAll();
  // The limit of 999 fits both int16_t and the three-digit columns of FryOverLine.
  seconds[s] = static_cast<int16_t>(std::min(textTime_->Value(), kFryOverMax));
  ShowList();
  RestartIdle();
  EnableButtons(true);
}

void FryOverDialog::SetFrying() { Apply(ctx_.sched.FryingSec); }
void FryOverDialog::SetOverRun() { Apply(ctx_.sched.OverRunSec); }

// The letters call the actions directly, past the buttons, so each one tests the enabled state
// itself. A key that finds its button disabled is still used up. Combinations with Ctrl or Alt are
// left to the normal handling.
bool FryOverDialog::PreviewKey(QKeyEvent& e) {
  if (e.modifiers() & (Qt::ControlModifier | Qt::AltModifier)) return false;
  switch (DialogKeyCode(e)) {
    case 'F':
      if (coSetFrying_->isEnabled()) SetFrying();
      return true;
    case 'O':
      if (coSetOverRun_->isEnabled()) SetOverRun();
      return true;
    case 'Q':
      if (coEnd_->isEnabled()) End();
      return true;
    case 'M': list_->setFocus(); return true;
    case 'T': textTime_->setFocus(); return true;
    default:
      // Typing in the list does nothing; the time box takes its digits.
      return list_->hasFocus() && IsCharacterKey(e);
  }
}

SaveOutcome FryOverDialog::Save() {
  return {kSettingsWhat, SaveFileSet(ctx_.dir, FryOverFiles(ctx_.sched), ctx_.faults)};
}

void FryOverDialog::Closing(const SaveOutcome&) {
  // Memory holds the new seconds whatever the save did: the windows follow them.
  RecalcWindows(ctx_.sched);
}

}  // namespace zel
