/*
 * Sets which of ten groups a system belongs to, kept as one bit per group in the schedule. Buttons
 * and letter keys both end in GroupButton, which changes the current system's bits in memory and
 * rebuilds the list. Save writes the groups when the dialog is left, and the hold taken at the
 * first change lasts until then.
 */
#include "settings/group_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/data_files.h"
#include "settings/settings.h"
#include "ui/list_font.h"

namespace zel {

GroupDialog::GroupDialog(SettingsContext& ctx, QWidget* parent) : SavingDialog(ctx, parent) {
  setObjectName("Group");
  setWindowTitle(QStringLiteral("各システムのグループを設定します。"));
  const QFont font = ListFont();
  list_ = new QListWidget(this);
  list_->setObjectName("ListSys");
  list_->setFont(font);
  list_->setFixedSize(ColumnsWidth(font, 56) + 2 * list_->frameWidth() + 24,
                      (QFontMetrics(font).height() + 2) * 10 + 6);

  // The position is the index given to GroupButton: 0 clears, and 1 to 10 stand for bits 0 to 9.
  static const char* kCaptions[] = {"無(N)", "Ａ", "Ｂ", "Ｃ", "Ｄ", "Ｅ", "Ｆ",
                                     "Ｇ",    "Ｈ", "Ｉ", "Ｊ"};
  auto* grid = new QGridLayout;
  // Button 0 spans the top row and the others fill two rows of five: i = 7 lands in row 2, column
  // 1.
  for (int i = 0; i < 11; ++i) {
    auto* b = new QPushButton(QString::fromUtf8(kCaptions[i]), this);
    b->setObjectName(QStringLiteral("CoGroup%1").arg(i));
    b->setAutoDefault(false);
    connect(b, &QPushButton::clicked, this, [this, i] { GroupButton(i); });
    coGroup_[i] = b;
    if (i == 0)
      grid->addWidget(b, 0, 0, 1, 5);
    else
      grid->addWidget(b, 1 + (i - 1) / 5, (i - 1) % 5);
  }
  coEnd_ = new QPushButton(QStringLiteral("戻る(Q)"), this);
  coEnd_->setObjectName("CoEnd");
  coEnd_->setAutoDefault(false);
  connect(coEnd_, &QPushButton::clicked, this, &GroupDialog::End);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_);
  layout->addLayout(grid);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  bottom->addWidget(coEnd_);
  layout->addLayout(bottom);

  ShowList();
  list_->setCurrentRow(0);
  list_->setFocus();
}

void GroupDialog::ShowList() {
  const int row = list_->currentRow();
  list_->clear();
  for (int s = 0; s <= ctx_.sched.SysMax; ++s)
    list_->addItem(QString::fromStdString(GroupLine(ctx_.sched, s)));
  if (row >= 0) SelectKeepingView(list_, row, ctx_.sched.SysMax);
}

void GroupDialog::EnableButtons(bool on) {
  for (QPushButton* b : coGroup_) b->setEnabled(on);
  coEnd_->setEnabled(on);
}

// The keys come here without passing through a button, so the enabled state is tested here as well
// as the row.
void GroupDialog::GroupButton(int index) {
  const int s = list_->currentRow();
  if (s < 0 || s > ctx_.sched.SysMax || !coGroup_[index]->isEnabled()) return;
  EnableButtons(false);
  hold_.AddAll();
  ApplyGroupButton(ctx_.sched, s, index);
  ShowList();
  RestartIdle();
  EnableButtons(true);
}

bool GroupDialog::PreviewKey(QKeyEvent& e) {
  if (e.modifiers() & (Qt::ControlModifier | Qt::AltModifier)) return false;
  const int code = DialogKeyCode(e);
  // A digit selects the system of that number. One above SysMax leaves the selection alone but is
  // still used up, so the list does not search for it.
  if (code >= '0' && code <= '9') {
    const int s = code - '0';
    if (s <= ctx_.sched.SysMax) {
      list_->setCurrentRow(s);
      list_->setFocus();
    }
    return true;
  }
  // 'C' gives index 3, which toggles bit 2. N and Q lie outside A to J, so they stay free for
  // clearing and leaving.
  if (code >= 'A' && code <= 'J') {
    GroupButton(code - 'A' + 1);
    return true;
  }
  switch (code) {
    case 'N': GroupButton(0); return true;
    case 'M': list_->setFocus(); return true;
    case 'Q':
      if (coEnd_->isEnabled()) End();
      return true;
    // Other characters are swallowed too, as the list would otherwise jump to a line starting with
    // them.
    default: return IsCharacterKey(e);
  }
}

SaveOutcome GroupDialog::Save() {
  return {kSettingsWhat, SaveFileSet(ctx_.dir, {GroupsFile(ctx_.sched)}, ctx_.faults)};
}

}  // namespace zel
