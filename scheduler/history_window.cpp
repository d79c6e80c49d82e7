/*
 * Shows the history in a list and lets the user empty it. The window works on the caller's vector
 * by reference, so that vector must outlive it and clearing changes it directly. The rows are
 * copied into the list once, at construction. Focus changes, clicks on the heading and clearing
 * feed the base dialog's idle count.
 */
#include "scheduler/history_window.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/rireki.h"
#include "ui/list_font.h"

namespace zel {

HistoryWindow::HistoryWindow(std::vector<std::string>& rireki, Ui& ui, std::filesystem::path dir,
                             QWidget* parent)
    : ZelDialog(parent), rireki_(rireki), ui_(ui), dir_(std::move(dir)) {
  setObjectName("Rireki");
  setWindowTitle("履歴の表示");
  const QFont font = ListFont();
  heading_ = new QLabel(QString::fromUtf8(kRirekiHeading.data(), kRirekiHeading.size()), this);
  heading_->setObjectName("LaHead");
  heading_->setFont(font);
  // A plain label has no click signal, so its mouse presses are caught in eventFilter.
  heading_->installEventFilter(this);
  list_ = new QListWidget(this);
  list_->setObjectName("ListRireki");
  list_->setFont(font);
  list_->setUniformItemSizes(true);
  // Room for 72 columns and 20 rows; with a font 16 pixels high the height is (16 + 2) * 20 + 6 =
  // 366.
  list_->setFixedSize(ColumnsWidth(font, 72) + 2 * list_->frameWidth() + 24,
                      (QFontMetrics(font).height() + 2) * 20 + 6);
  auto* back = new QPushButton("戻る(Q)", this);
  back->setObjectName("CoBack");
  auto* clear = new QPushButton("消去(C)", this);
  clear->setObjectName("CoClear");
  // QDialog would otherwise let Enter in the list press one of these buttons.
  for (QPushButton* b : {back, clear}) b->setAutoDefault(false);
  back_ = back;

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(clear);
  buttons->addWidget(back);
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(2);
  layout->addWidget(heading_);
  layout->addWidget(list_);
  layout->addSpacing(6);
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  connect(back, &QPushButton::clicked, this, &QDialog::accept);
  connect(clear, &QPushButton::clicked, this, &HistoryWindow::Clear);
  BindKey('C', [this] { Clear(); });
  BindKey('Q', [this] { accept(); });
  BindKey('L', [this] {
    list_->setFocus();
    // Picks the first row only when none is current, so an earlier position in the list survives
    // the key.
    if (list_->currentRow() < 0 && list_->count() > 0) list_->setCurrentRow(0);
  });
  Fill();
}

void HistoryWindow::Fill() {
  list_->clear();
  const int n = RirekiShownCount(rireki_);
  for (int i = 0; i < n; ++i) list_->addItem(QString::fromStdString(rireki_[i]));
}

void HistoryWindow::Clear() {
  // The idle count restarts before the question and again after it, so time spent answering does
  // not shorten what the window has left.
  RestartIdle();
  // The rows go only when ClearRireki reports true; otherwise the list stays as it was.
  if (ClearRireki(rireki_, ui_, dir_)) list_->clear();
  RestartIdle();
}

bool HistoryWindow::IsActivity(QObject* target, QEvent* e) {
  // The focus reaching the list or the return button; clicks count anyway.
  return e->type() == QEvent::FocusIn && (target == list_ || target == back_);
}

bool HistoryWindow::eventFilter(QObject* obj, QEvent* e) {
  if (obj == heading_ && e->type() == QEvent::MouseButtonPress) {
    RestartIdle();
    return false;
  }
  return ZelDialog::eventFilter(obj, e);
}

}  // namespace zel
