/*
 * Edits the fixed phrases in one dialog and picks one of them in another. In the editor, releasing
 * a key or the mouse on the list loads the current phrase into the two text fields, the refresh
 * button writes the fields back into the shared Fixed object, and Save writes that object to disk.
 * Text that was typed but not refreshed is replaced when a phrase is loaded again. The picker
 * changes no phrase; the chosen row is read from it afterwards.
 */
#include "editing/fixed_phrases_dialog.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "editing/fixed_phrases.h"
#include "ui/metrics.h"
#include "ui/line_breaks.h"

namespace zel {

namespace {

// Clearing drops the current row, so a caller has to select one again afterwards.
void FillList(QListWidget* list, const Fixed& fixed) {
  list->clear();
  for (const std::string& t : FixedListRows(fixed)) list->addItem(QString::fromStdString(t));
}

QPushButton* Button(QWidget* parent, const char* text, const char* name) {
  auto* b = new QPushButton(QString::fromUtf8(text), parent);
  b->setObjectName(name);
  // Keeps Enter from pressing whichever button Qt would otherwise pick; the insert dialog names
  // its default itself.
  b->setAutoDefault(false);
  return b;
}

}  // namespace

FixedShapeDialog::FixedShapeDialog(Fixed& fixed, std::filesystem::path dir, Ui& ui,
                                   HistoryNote note, QWidget* parent)
    : SaveOnCloseDialog(ui, std::move(note), parent), fixed_(fixed), dir_(std::move(dir)) {
  setObjectName("Form_FixedShape");
  setWindowTitle(QStringLiteral("定型文の編集"));
  SetIdleCloseMs(0);

  auto* top = new QHBoxLayout(this);
  auto* left = new QVBoxLayout;
  left->addWidget(new QLabel(QStringLiteral("見出し一覧"), this));
  list_ = new QListWidget(this);
  list_->setObjectName("List_of_FixedShape");
  left->addWidget(list_);
  top->addLayout(left);

  auto* right = new QVBoxLayout;
  right->addWidget(new QLabel(QStringLiteral("見出し"), this));
  text1_ = new QLineEdit(this);
  text1_->setObjectName("Text1");
  text1_->setMaxLength(kFixedTitleMaxChars);
  right->addWidget(text1_);
  right->addWidget(new QLabel(QStringLiteral("定型文"), this));
  text2_ = new QPlainTextEdit(this);
  text2_->setObjectName("Text2");
  text2_->setTabChangesFocus(true);
  text2_->setLineWrapMode(QPlainTextEdit::NoWrap);
  text2_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  text2_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  right->addWidget(text2_);
  auto* buttons = new QHBoxLayout;
  QPushButton* refresh = Button(this, "更新", "Command_Refresh");
  QPushButton* end = Button(this, "戻る", "Command_End");
  buttons->addStretch();
  buttons->addWidget(refresh);
  buttons->addWidget(end);
  right->addLayout(buttons);
  top->addLayout(right, 1);
  resize(TextSize(font(), 70, 16));

  connect(refresh, &QPushButton::clicked, this, &FixedShapeDialog::Refresh);
  connect(end, &QPushButton::clicked, this, [this] { SaveAndClose(); });
  // Qt delivers key events to the list itself but mouse events to its viewport, so the filter is
  // needed on both.
  list_->installEventFilter(this);
  list_->viewport()->installEventFilter(this);

  ShowList();
  list_->setCurrentRow(0);
  // Selecting a row from code sends no key or mouse release, so the first phrase has to be loaded
  // explicitly.
  RefreshText();
}

void FixedShapeDialog::ShowList() { FillList(list_, fixed_); }

void FixedShapeDialog::RefreshText() {
  int n = list_->currentRow();
  if (n < 0 || n >= kFixedMax) return;
  text1_->setText(QString::fromStdString(fixed_.FixedTitle[n]));
  // The box works with line feeds; Refresh converts back to CR LF when it stores the text.
  text2_->setPlainText(ToLineFeeds(fixed_.FixedText[n]));
}

void FixedShapeDialog::Refresh() {
  // Taken before ShowList, which empties the list and with it loses the current row.
  int n = list_->currentRow();
  if (n < 0 || n >= kFixedMax) return;
  StoreFixed(fixed_, n, text1_->text().toStdString(), ToCrLf(text2_->toPlainText()));
  ShowList();
  for (int row : RowsAfterRefresh(n)) {
    list_->setCurrentRow(row);
    list_->scrollToItem(list_->item(row));
  }
}

SaveOutcome FixedShapeDialog::Save() { return SaveFixed(dir_, fixed_); }

// Acts on the release, when the list has already handled the press and moved its current row.
bool FixedShapeDialog::eventFilter(QObject* obj, QEvent* e) {
  if ((obj == list_ && e->type() == QEvent::KeyRelease) ||
      (obj == list_->viewport() && e->type() == QEvent::MouseButtonRelease))
    RefreshText();
  return SaveOnCloseDialog::eventFilter(obj, e);
}

// The phrases are read just once, to fill the list, so no reference to them is kept.
InsFixedShapeDialog::InsFixedShapeDialog(const Fixed& fixed, std::string fixedCaller,
                                         QWidget* parent)
    : ZelDialog(parent), fixedCaller_(std::move(fixedCaller)) {
  setObjectName("Form_InsFixedShape");
  setWindowTitle(QStringLiteral("定型文の挿入"));
  SetIdleCloseMs(0);

  auto* top = new QVBoxLayout(this);
  top->addWidget(new QLabel(QStringLiteral("見出し一覧"), this));
  list_ = new QListWidget(this);
  list_->setObjectName("List_of_FixedShape");
  top->addWidget(list_);
  auto* buttons = new QHBoxLayout;
  QPushButton* insert = Button(this, "挿入", "Command_End");
  QPushButton* cancel = Button(this, "キャンセル", "CoCancel");
  // Enter and a double click insert, as in any list dialog.
  insert->setDefault(true);
  buttons->addStretch();
  buttons->addWidget(insert);
  buttons->addWidget(cancel);
  top->addLayout(buttons);
  resize(TextSize(font(), 40, 15));

  connect(insert, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(list_, &QListWidget::itemDoubleClicked, this, &QDialog::accept);

  FillList(list_, fixed);
  list_->setCurrentRow(0);
  list_->setFocus();
}

// Still readable after the dialog has closed, as long as the dialog object exists. With no current
// row it is -1, for which AppendFixed returns the comment unchanged.
int InsFixedShapeDialog::chosenRow() const { return list_->currentRow(); }

}  // namespace zel
