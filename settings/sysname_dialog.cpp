#include "settings/sysname_dialog.h"

#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/text.h"
#include "settings/settings.h"
#include "ui/list_font.h"

namespace zel {

SysnameDialog::SysnameDialog(SettingsContext& ctx, QWidget* parent) : SavingDialog(ctx, parent) {
  setObjectName("Sysname");
  setWindowTitle(QStringLiteral("システム名称の設定"));
  const QFont font = ListFont();

  auto* heading = new QLabel(QString::fromUtf8(kSysnameHeading), this);
  heading->setFont(font);
  listSys_ = new QListWidget(this);
  listSys_->setObjectName("ListSys");
  listSys_->setFont(font);
  listSys_->setFixedSize(ColumnsWidth(font, 48) + 2 * listSys_->frameWidth() + 24,
                         (QFontMetrics(font).height() + 2) * 10 + 6);
  auto* frame = new QGroupBox(QStringLiteral("新しい名称(N)"), this);
  textNewName_ = new QLineEdit(frame);
  textNewName_->setObjectName("TextNewName");
  textNewName_->setMaxLength(30);
  textNewName_->setFont(font);
  auto* fl = new QHBoxLayout(frame);
  fl->addWidget(textNewName_);
  coUp_ = SettingsButton(this, "CoUp", "↑上へ(U)");
  coDown_ = SettingsButton(this, "CoDown", "↓下へ(D)");
  coSet_ = SettingsButton(this, "CoSet", "更新(T)");
  coEnd_ = SettingsButton(this, "CoEnd", "戻る(Q)");

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(heading);
  auto* mid = new QHBoxLayout;
  mid->addWidget(listSys_);
  auto* moves = new QVBoxLayout;
  moves->addStretch();
  moves->addWidget(coUp_);
  moves->addWidget(coDown_);
  moves->addStretch();
  mid->addLayout(moves);
  layout->addLayout(mid);
  layout->addWidget(frame);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(coSet_);
  buttons->addWidget(coEnd_);
  layout->addLayout(buttons);

  connect(coUp_, &QPushButton::clicked, this, &SysnameDialog::Up);
  connect(coDown_, &QPushButton::clicked, this, &SysnameDialog::Down);
  connect(coSet_, &QPushButton::clicked, this, &SysnameDialog::SetName);
  connect(coEnd_, &QPushButton::clicked, this, &SysnameDialog::End);
  // Selecting a line loads its name into the box and replaces text not yet applied with the update
  // button. The range test covers the -1 reported when there is no current line.
  connect(listSys_, &QListWidget::currentRowChanged, this, [this](int row) {
    if (row < 0 || row > ctx_.sched.SysMax) return;
    textNewName_->setText(QString::fromStdString(ctx_.sched.SystemName[row]));
    textNewName_->setCursorPosition(textNewName_->text().size());
  });
  connect(listSys_, &QListWidget::itemActivated, this, [this] { textNewName_->setFocus(); });
  connect(textNewName_, &QLineEdit::textChanged, this, [this] { RestartIdle(); });
  textNewName_->installEventFilter(this);

  ShowList();
  listSys_->setCurrentRow(0);
  listSys_->setFocus();
}

void SysnameDialog::ShowList() {
  // Clearing and refilling would otherwise report row changes, and the handler above would
  // overwrite the name box. The row restored below is silent for the same reason, so callers that
  // want the box reloaded must change the row afterwards.
  const QSignalBlocker block(listSys_);
  const int row = listSys_->currentRow();
  listSys_->clear();
  for (int s = 0; s <= ctx_.sched.SysMax; ++s)
    listSys_->addItem(QString::fromStdString(SysnameLine(ctx_.sched, s)));
  if (row >= 0) listSys_->setCurrentRow(row);
}

bool SysnameDialog::Swap(int a, int b) {
  // A system whose reservation file could not be read keeps its number (its file stays as it is).
  for (int s : {a, b})
    if (ctx_.sched.IsUnreadable(s)) {
      ctx_.ui.Message("注意！", NoRoomText(ctx_.sched, s));
      return false;
    }
  hold_.AddAll();
  SwapSystems(ctx_.sched, ctx_.macros, a, b);
  unsaved_.emplace_back(a, b);
  // The main window keeps its line and shows whatever system now has that number.
  if (ctx_.refreshMain) ctx_.refreshMain();
  ShowList();
  return true;
}

void SysnameDialog::Up() {
  RestartIdle();
  const int s = listSys_->currentRow();
  if (s <= 0 || !Swap(s, s - 1)) return;
  listSys_->setCurrentRow(s + 1 <= ctx_.sched.SysMax ? s + 1 : s);
  listSys_->setCurrentRow(s - 1);
}

void SysnameDialog::Down() {
  RestartIdle();
  const int s = listSys_->currentRow();
  const int max = ctx_.sched.SysMax;
  if (s < 0 || s >= max || !Swap(s, s + 1)) return;
  if (s + 3 <= max)
    listSys_->setCurrentRow(s + 3);
  else if (s + 2 <= max)
    listSys_->setCurrentRow(s + 2);
  listSys_->setCurrentRow(s + 1);
}

// The rename is not recorded in unsaved_: if Closing undoes the exchanges, the new name travels
// back with its system.
void SysnameDialog::SetName() {
  const int s = listSys_->currentRow();
  if (s < 0 || s > ctx_.sched.SysMax) return;
  coSet_->setEnabled(false);
  coEnd_->setEnabled(false);
  ctx_.sched.SystemName[s] = CutSystemName(textNewName_->text().toStdString());
  ShowList();
  SelectKeepingView(listSys_, s, ctx_.sched.SysMax);
  RestartIdle();
  coSet_->setEnabled(true);
  coEnd_->setEnabled(true);
}

bool SysnameDialog::PreviewKey(QKeyEvent& e) {
  // The name box takes text; the keys belong to the list and the buttons.
  if (textNewName_->hasFocus()) return false;
  if (e.modifiers() & (Qt::ControlModifier | Qt::AltModifier)) return false;
  const int code = DialogKeyCode(e);
  if (code >= '0' && code <= '9') {
    const int s = code - '0';
    if (s <= ctx_.sched.SysMax) {
      listSys_->setFocus();
      listSys_->setCurrentRow(s);
    }
    return true;
  }
  switch (code) {
    case 'D': Down(); return true;
    case 'M': listSys_->setFocus(); return true;
    case 'N': textNewName_->setFocus(); return true;
    case 'Q':
      if (coEnd_->isEnabled()) End();
      return true;
    case 'T':
      if (coSet_->isEnabled()) SetName();
      return true;
    case 'U': Up(); return true;
    default:
      // Other letters would make the list jump to a line by its first character.
      return IsCharacterKey(e) && !e.text().isEmpty() && e.text().at(0).isLetter();
  }
}

bool SysnameDialog::eventFilter(QObject* obj, QEvent* e) {
  // Trailing blanks are removed when the box loses focus, so "abc  " becomes "abc". The event is
  // still passed on, as the box needs it for its own focus handling.
  if (obj == textNewName_ && e->type() == QEvent::FocusOut) {
    QString t = textNewName_->text();
    while (t.endsWith(QLatin1Char(' '))) t.chop(1);
    if (t != textNewName_->text()) textNewName_->setText(t);
  }
  return SavingDialog::eventFilter(obj, e);
}

SaveOutcome SysnameDialog::Save() {
  SetResult r = ctx_.saver.Save(ctx_.dir, ctx_.sched, SysnameOtherFiles(ctx_.sched, ctx_.macros),
                                ctx_.faults);
  // Committed, the new order wins on disk (now or when the set is finished): it is never undone
  // in memory, even if a later save here fails before its commit point.
  if (r.committed) unsaved_.clear();
  return {kSettingsWhat, r};
}

void SysnameDialog::Closing(const SaveOutcome& r) {
  // A set that never reached its commit point left every file in the old order (the exchanges
  // of a committed one are no longer listed): memory goes back to it, or a later save of some
  // of the files would write a second order.
  if (!r.ok) {
    for (auto it = unsaved_.rbegin(); it != unsaved_.rend(); ++it)
      SwapSystems(ctx_.sched, ctx_.macros, it->first, it->second);
    if (!unsaved_.empty() && ctx_.refreshMain) ctx_.refreshMain();
  }
  unsaved_.clear();
  if (ctx_.refreshMain) ctx_.refreshMain();
}

}  // namespace zel
