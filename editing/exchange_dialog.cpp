/*
 * Lets the user choose the partner for an exchange from two lists: the systems on the left, the
 * reservations of the current system on the right. Changing the system refills the right list
 * through the row-changed signal, and Enter or a double click passes the two rows to
 * zel::Exchange. Exchange calls back into the dialog to show each side before that side's overlap
 * check, so both lists can change while Pick is still running.
 */
#include "editing/exchange_dialog.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/list_lines.h"
#include "ui/list_font.h"
#include "ui/metrics.h"

namespace zel {

namespace {

QListWidget* List(const char* name, int columns, QWidget* parent) {
  auto* l = new QListWidget(parent);
  l->setObjectName(name);
  l->setFont(ListFont());
  l->setMinimumWidth(ColumnsWidth(l->font(), columns) + 40);
  return l;
}

QLabel* Heading(std::string_view text, const char* name, QWidget* parent) {
  auto* l = new QLabel(QString::fromUtf8(text.data(), static_cast<int>(text.size())), parent);
  l->setObjectName(name);
  l->setFont(ListFont());
  l->setTextFormat(Qt::PlainText);
  return l;
}

}  // namespace

// The source system is captured here because a completed exchange sets SelSys to the destination
// system.
ExchangeDialog::ExchangeDialog(EditContext& ctx, int slot, QWidget* parent)
    : ZelDialog(parent), ctx_(ctx), srcSys_(ctx.sched.SelSys), slot_(slot) {
  setObjectName("Exchange");
  setWindowTitle("入れ替える予約を選択して下さい。");

  laMsg_ = new QLabel(this);
  laMsg_->setObjectName("LaMsg");
  QFont bold = laMsg_->font();
  bold.setBold(true);
  laMsg_->setFont(bold);

  laSysHead_ = Heading(kSysListHeading, "LaSysHead", this);
  listSys_ = List("ListSys", 36, this);
  laPgmHead_ = Heading(kPgmListHeading, "LaPgmHead", this);
  listPgm_ = List("ListPgm", 76, this);
  for (const std::string& l : SysListLines(ctx_.sched)) listSys_->addItem(QString::fromStdString(l));

  auto* coCancel = new QPushButton("キャンセル(C)", this);
  coCancel->setObjectName("CoCancel");
  // With auto-default on, Enter in the dialog could press this button and cancel.
  coCancel->setAutoDefault(false);
  connect(coCancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* left = new QVBoxLayout;
  left->addWidget(laSysHead_);
  left->addWidget(listSys_);
  auto* right = new QVBoxLayout;
  right->addWidget(laPgmHead_);
  right->addWidget(listPgm_);
  auto* lists = new QHBoxLayout;
  lists->addLayout(left, 1);
  lists->addLayout(right, 2);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(laMsg_);
  bottom->addStretch();
  bottom->addWidget(coCancel);
  auto* lay = new QVBoxLayout(this);
  lay->addLayout(lists);
  lay->addLayout(bottom);
  resize(ColumnsWidth(ListFont(), 120), LinesHeight(ListFont(), 22));

  // Connected before SelectSystem below, whose row change fills the reservation list for the first
  // time.
  connect(listSys_, &QListWidget::currentRowChanged, this, &ExchangeDialog::ShowPgms);
  connect(listPgm_, &QListWidget::itemDoubleClicked, this, [this] { Pick(); });
  for (int d = 0; d <= 9; ++d)
    BindKey('0' + d, [this, d] {
      // A digit beyond the last system does nothing, not even move the focus: with SysMax 3, the
      // keys 4 to 9 are ignored.
      if (d > ctx_.sched.SysMax) return;
      listSys_->setFocus();
      SelectSystem(d);
    });
  BindKey('L', [this] { FocusPgmList(); });
  BindKey('M', [this] { listSys_->setFocus(); });
  BindKey('C', [this] { reject(); });

  SelectSystem(srcSys_);
  listSys_->setFocus();
}

void ExchangeDialog::SelectSystem(int sys) {
  if (sys < 0 || sys > ctx_.sched.SysMax) return;
  // Qt emits currentRowChanged only for a real change, so a system that is already current is
  // relisted directly; after an exchange its old rows would be out of date.
  if (listSys_->currentRow() == sys)
    ShowPgms(sys);
  else
    listSys_->setCurrentRow(sys);
}

void ExchangeDialog::ShowPgms(int sys) {
  listPgm_->clear();
  if (sys < 0) return;
  for (const std::string& l : PgmListLines(ctx_.sched, sys)) listPgm_->addItem(QString::fromStdString(l));
}

void ExchangeDialog::FocusPgmList() {
  listPgm_->setFocus();
  if (listPgm_->currentRow() < 0 && listPgm_->count() > 0) listPgm_->setCurrentRow(0);
}

void ExchangeDialog::Pick() {
  // Both rows are read before the exchange, since show moves the selection in these same lists.
  const int dstSys = listSys_->currentRow();
  const int row = listPgm_->currentRow();
  if (dstSys < 0 || row < 0) return;
  auto show = [this](ExchangeSide side, int sys, int pgm) {
    SelectSystem(sys);
    // Slots count from 1 and rows from 0. A destination slot of 0 (no reservation found) gives row
    // -1, which leaves no row current.
    listPgm_->setCurrentRow(pgm - 1);
    const bool src = side == ExchangeSide::Source;
    laMsg_->setText(src ? "交換元を表示中" : "交換先を表示中");
    SetTextColor(laMsg_, src ? QColor(Qt::red) : QColor(Qt::blue));
  };
  const ExchangeResult r = zel::Exchange(ctx_, srcSys_, slot_, dstSys, row + 1, show);
  switch (r.kind) {
    case ExchangeResult::Same: reject(); break;
    case ExchangeResult::Running: RestartIdle(); break;  // pick another row
    case ExchangeResult::Done: accept(); break;
  }
}

bool ExchangeDialog::PreviewKey(QKeyEvent& e) {
  // Enter is taken before the base class sees it, and only while the reservation list has the
  // focus.
  if (DialogKeyCode(e) == 13 && focusWidget() == listPgm_) {
    Pick();
    return true;
  }
  if (ZelDialog::PreviewKey(e)) return true;
  // Typed characters go nowhere: the lists must not jump to an entry by its first letter.
  return IsCharacterKey(e);
}

bool ExchangeDialog::eventFilter(QObject* obj, QEvent* e) {
  if (e->type() == QEvent::MouseButtonPress) {
    if (obj == laSysHead_) listSys_->setFocus();
    if (obj == laPgmHead_) FocusPgmList();
  }
  return ZelDialog::eventFilter(obj, e);
}

}  // namespace zel
