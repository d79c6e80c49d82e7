/*
 * Lets the user rename dials and signals and, when ctx_.lircMap is set, choose a LIRC remote for a
 * dial and a key for a dial and signal. The current rows of the dial and signal lists say what is
 * edited: a row change fills the name box and has ShowLirc refresh the remote and key lists. Dial
 * names and the LIRC map are written at once and put back in memory when the write fails. Signal
 * names change in memory alone until Save writes them at closing.
 */
#include "device/dial_name_dialog.h"

#include <QGroupBox>
#include <algorithm>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/data_files.h"
#include "core/text.h"
#include "ui/list_font.h"

namespace zel {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

QPushButton* Button(QWidget* parent, const char* name, const char* text) {
  auto* b = new QPushButton(QString::fromUtf8(text), parent);
  b->setObjectName(name);
  // QDialog makes its push buttons auto-default otherwise, and Enter in a name box could press
  // one.
  b->setAutoDefault(false);
  return b;
}

}  // namespace

DialNameDialog::DialNameDialog(DialNameContext& ctx, QWidget* parent)
    : SaveOnCloseDialog(ctx.ui, ctx.autoSaveFailed, parent), ctx_(ctx) {
  setObjectName("DialName");
  setWindowTitle(QStringLiteral("ダイヤル名称と信号名称の設定"));
  SetIdleCloseMs(ctx.idleMs);
  const QFont font = ListFont();
  auto* top = new QVBoxLayout(this);

  auto* dialHeading = new QLabel(QString::fromUtf8(kDialHeading), this);
  dialHeading->setFont(font);
  listDial_ = new QListWidget(this);
  listDial_->setObjectName("ListDial");
  listDial_->setFont(font);
  listDial_->setFixedSize(ColumnsWidth(font, 44) + 2 * listDial_->frameWidth() + 24,
                          (QFontMetrics(font).height() + 2) * 6 + 6);
  auto* dialFrame = new QGroupBox(QStringLiteral("新しいダイヤル名称"), this);
  textNewName_ = new QLineEdit(dialFrame);
  textNewName_->setObjectName("TextNewName");
  // Counted in characters; SetDialName cuts by CP932 bytes, where a full-width character takes
  // two.
  textNewName_->setMaxLength(30);
  textNewName_->setFont(font);
  coSet_ = Button(dialFrame, "CoSet", "ダイヤル名更新");
  auto* dialRow = new QHBoxLayout(dialFrame);
  dialRow->addWidget(textNewName_, 1);
  dialRow->addWidget(coSet_);

  auto* sigHeading = new QLabel(QString::fromUtf8(kSignalHeading), this);
  sigHeading->setFont(font);
  listSignal_ = new QListWidget(this);
  listSignal_->setObjectName("ListSignal");
  listSignal_->setFont(font);
  listSignal_->setFixedSize(ColumnsWidth(font, 44) + 2 * listSignal_->frameWidth() + 24,
                            (QFontMetrics(font).height() + 2) * 10 + 6);
  auto* sigFrame = new QGroupBox(QStringLiteral("新しい信号名称"), this);
  newSigName_ = new QLineEdit(sigFrame);
  newSigName_->setObjectName("NewSigName");
  newSigName_->setMaxLength(30);
  newSigName_->setFont(font);
  coSigName_ = Button(sigFrame, "CoSigName", "信号名更新");
  auto* sigRow = new QHBoxLayout(sigFrame);
  sigRow->addWidget(newSigName_, 1);
  sigRow->addWidget(coSigName_);

  coEnd_ = Button(this, "CoEnd", "戻る");
  // The headings' columns over the lines' (the frame and the item margin).
  dialHeading->setIndent(listDial_->frameWidth() + 3);
  sigHeading->setIndent(listSignal_->frameWidth() + 3);
  top->addWidget(dialHeading);
  top->addWidget(listDial_);
  top->addWidget(dialFrame);
  top->addWidget(sigHeading);
  top->addWidget(listSignal_);
  top->addWidget(sigFrame);
  // Without a map the LIRC lists are not built; the tab order below, ShowLirc and the Choose
  // methods test for that.
  if (ctx_.lircMap) BuildLirc(top);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  bottom->addWidget(coEnd_);
  top->addLayout(bottom);

  setTabOrder(listDial_, textNewName_);
  setTabOrder(textNewName_, coSet_);
  setTabOrder(coSet_, listSignal_);
  setTabOrder(listSignal_, newSigName_);
  setTabOrder(newSigName_, coSigName_);
  if (listRemote_) {
    setTabOrder(coSigName_, listRemote_);
    setTabOrder(listRemote_, listKey_);
    setTabOrder(listKey_, coEnd_);
  } else {
    setTabOrder(coSigName_, coEnd_);
  }

  connect(coSet_, &QPushButton::clicked, this, &DialNameDialog::SetDialName);
  connect(coSigName_, &QPushButton::clicked, this, &DialNameDialog::SetSigName);
  connect(coEnd_, &QPushButton::clicked, this, &DialNameDialog::End);
  connect(listDial_, &QListWidget::currentRowChanged, this, [this](int row) {
    // DialNames counts from 1, so row 0 edits DialNames[1], while SigNames counts from 0 like the
    // rows. The row is -1 when the list has no current line.
    if (row < 0 || row >= kDialCount) return;
    textNewName_->setText(Q(TrimRightBlanks(ctx_.names.DialNames[row + 1])));
    textNewName_->setCursorPosition(textNewName_->text().size());
    ShowLirc();
  });
  connect(listSignal_, &QListWidget::currentRowChanged, this, [this](int row) {
    if (row < 0 || row >= kSignalCount) return;
    newSigName_->setText(Q(TrimRightBlanks(ctx_.names.SigNames[row])));
    newSigName_->setCursorPosition(newSigName_->text().size());
    ShowLirc();
  });
  // A double click or Enter on a list goes to its name box.
  connect(listDial_, &QListWidget::itemActivated, this, [this] { textNewName_->setFocus(); });
  connect(listSignal_, &QListWidget::itemActivated, this, [this] { newSigName_->setFocus(); });
  // Enter in a name box sets that name.
  connect(textNewName_, &QLineEdit::returnPressed, this, &DialNameDialog::SetDialName);
  connect(newSigName_, &QLineEdit::returnPressed, this, &DialNameDialog::SetSigName);
  // Typing keeps the dialog open; the idle close could otherwise come in the middle of a name.
  for (QLineEdit* e : {textNewName_, newSigName_})
    connect(e, &QLineEdit::textChanged, this, [this] { RestartIdle(); });

  // Opening.
  ShowDials();
  ShowSignals();
  // The connections exist by now, so setting the rows fills both name boxes. ShowLirc returns
  // early in the first of them, as the signal list has no current row yet.
  listDial_->setCurrentRow(0);
  listSignal_->setCurrentRow(0);
  ShowLirc();
  listDial_->setFocus();
}

void DialNameDialog::BuildLirc(QLayout* top) {
  const QFont font = ListFont();
  auto* frame = new QGroupBox(QStringLiteral("ＬＩＲＣ（lircd）のリモコンとキー"), this);
  auto* row = new QHBoxLayout(frame);
  auto column = [&](const char* caption, const char* name) {
    auto* col = new QVBoxLayout;
    col->addWidget(new QLabel(QString::fromUtf8(caption), frame));
    auto* l = new QListWidget(frame);
    l->setObjectName(name);
    l->setFont(font);
    l->setFixedSize(ColumnsWidth(font, 24) + 2 * l->frameWidth() + 24,
                    (QFontMetrics(font).height() + 2) * 6 + 6);
    col->addWidget(l);
    row->addLayout(col);
    return l;
  };
  listRemote_ = column("選択中のダイヤルのリモコン", "ListRemote");
  listKey_ = column("選択中の信号のキー", "ListKey");
  top->addWidget(frame);
  remotes_ = ctx_.lircRemotes ? ctx_.lircRemotes() : std::vector<std::string>{};
  {
    const QSignalBlocker block(listRemote_);
    // Row 0 stands for no remote of the dial's own, which moves remotes_[i] to row i + 1; ShowLirc
    // and ChooseRemote count on this shift.
    listRemote_->addItem(QString::fromUtf8(kByDialName));
    for (const auto& r : remotes_) listRemote_->addItem(Q(r));
  }
  // Enter or a double click takes the line.
  connect(listRemote_, &QListWidget::itemActivated, this,
          [this] { ChooseRemote(listRemote_->currentRow()); });
  connect(listKey_, &QListWidget::itemActivated, this,
          [this] { ChooseKey(listKey_->currentRow()); });
}

void DialNameDialog::ShowLirc() {
  if (!listRemote_) return;
  const int dial = listDial_->currentRow() + 1, signal = listSignal_->currentRow() + 1;
  if (dial < 1 || signal < 1) return;
  const LircMap& map = *ctx_.lircMap;
  {
    const QSignalBlocker block(listRemote_);
    auto it = std::find(remotes_.begin(), remotes_.end(), map.remote[dial]);
    // A stored remote that remotes_ does not hold shows as row 0, while the map keeps it; the
    // second of remotes_ is row 2.
    listRemote_->setCurrentRow(map.remote[dial].empty() || it == remotes_.end()
                                   ? 0
                                   : 1 + static_cast<int>(it - remotes_.begin()));
  }
  // The callback's answer comes first, so a dial without an entry in the map can still have a
  // remote and show its keys.
  const std::string remote = ctx_.lircRemoteOf ? ctx_.lircRemoteOf(dial) : map.remote[dial];
  keys_ = remote.empty() || !ctx_.lircKeys ? std::vector<std::string>{} : ctx_.lircKeys(remote);
  const QSignalBlocker block(listKey_);
  listKey_->clear();
  listKey_->addItem(QString::fromUtf8(kBySignalName));
  for (const auto& k : keys_) listKey_->addItem(Q(k));
  int row = 0;
  // Keys are stored per dial and signal; one that the remote does not list shows as row 0 and
  // stays in the map.
  if (auto e = map.key.find({dial, signal}); e != map.key.end())
    if (auto it = std::find(keys_.begin(), keys_.end(), e->second); it != keys_.end())
      row = 1 + static_cast<int>(it - keys_.begin());
  listKey_->setCurrentRow(row);
}

// The caller has already changed the map and passes its copy from before. A failed write puts that
// copy back, and ShowLirc returns the lists to it.
bool DialNameDialog::SaveMap(const LircMap& before) {
  RestartIdle();
  if (const FileResult r = SaveLircMap(ctx_.dir, *ctx_.lircMap); !r) {
    *ctx_.lircMap = before;
    TellSaveFailed(ctx_.ui, r);
    ShowLirc();
    return false;
  }
  ShowLirc();
  return true;
}

void DialNameDialog::ChooseRemote(int row) {
  const int dial = listDial_->currentRow() + 1;
  // Row remotes_.size() is still valid because of the line on top: two remotes make rows 0 to 2.
  if (!listRemote_ || dial < 1 || row < 0 || row > static_cast<int>(remotes_.size())) return;
  const LircMap before = *ctx_.lircMap;
  ctx_.lircMap->remote[dial] = row == 0 ? std::string() : remotes_[row - 1];
  SaveMap(before);
}

void DialNameDialog::ChooseKey(int row) {
  const int dial = listDial_->currentRow() + 1, signal = listSignal_->currentRow() + 1;
  if (!listKey_ || dial < 1 || signal < 1 || row < 0 || row > static_cast<int>(keys_.size()))
    return;
  const LircMap before = *ctx_.lircMap;
  // The top line removes the entry instead of storing an empty key; the same signal on other dials
  // keeps its own.
  if (row == 0)
    ctx_.lircMap->key.erase({dial, signal});
  else
    ctx_.lircMap->key[{dial, signal}] = keys_[row - 1];
  SaveMap(before);
}

void DialNameDialog::ShowDials() {
  // clear() and the restored row would otherwise run the row handler, which would replace the text
  // in the name box.
  const QSignalBlocker block(listDial_);
  const int row = listDial_->currentRow();
  listDial_->clear();
  for (int k = 1; k <= kDialCount; ++k) listDial_->addItem(Q(DialListLine(ctx_.names, k)));
  if (row >= 0) listDial_->setCurrentRow(row);
}

void DialNameDialog::ShowSignals() {
  const QSignalBlocker block(listSignal_);
  const int row = listSignal_->currentRow();
  listSignal_->clear();
  for (int i = 0; i < kSignalCount; ++i) listSignal_->addItem(Q(SigListLine(ctx_.names, i)));
  if (row >= 0) listSignal_->setCurrentRow(row);
}

// The buttons' state is also the lock against a second call: SetDialName, SetSigName and End
// return when their button is off, so Enter and Escape are held off like clicks while a name is
// being set.
void DialNameDialog::SetButtons(bool on) {
  for (QPushButton* b : {coSet_, coSigName_, coEnd_}) b->setEnabled(on);
}

void DialNameDialog::SetDialName() {
  const int row = listDial_->currentRow();
  if (row < 0 || row >= kDialCount || !coSet_->isEnabled()) return;
  const int k = row + 1;
  SetButtons(false);
  const std::string before = ctx_.names.DialNames[k];
  std::string name = textNewName_->text().toStdString();
  // CutToBytes shortens name itself and returns it, dropping whole characters until it fits.
  ctx_.names.DialNames[k] = CutToBytes(name, kDialNameInputBytes);
  if (const FileResult r = WriteDialNames(ctx_.dir, ctx_.names)) {
    ReadDialNames(ctx_.dir, ctx_.names);
  } else {
    // The file keeps the old names, and so does memory.
    ctx_.names.DialNames[k] = before;
    TellSaveFailed(ctx_.ui, r);
  }
  ShowDials();
  listDial_->setCurrentRow(row);
  ShowLirc();  // a dial named after a remote reaches it now
  RestartIdle();
  SetButtons(true);
}

void DialNameDialog::SetSigName() {
  const int i = listSignal_->currentRow();
  if (i < 0 || i >= kSignalCount || !coSigName_->isEnabled()) return;
  SetButtons(false);
  std::string name = newSigName_->text().toStdString();
  // Changes memory alone; the file is written by Save when the dialog closes, so there is no write
  // to undo here.
  ctx_.names.SigNames[i] = CutToBytes(name, kSigNameBytes);
  ShowSignals();
  listSignal_->setCurrentRow(i);
  RestartIdle();
  SetButtons(true);
}

void DialNameDialog::End() {
  if (coEnd_->isEnabled()) SaveAndClose();
}

// The idle close writes them too: a rename must not vanish at the next start.
SaveOutcome DialNameDialog::Save() { return WriteSigNames(ctx_.dir, ctx_.names); }

void DialNameDialog::keyPressEvent(QKeyEvent* e) {
  // Escape takes the way of CoEnd, so the signal names are saved, and does not reach the base
  // class.
  if (e->key() == Qt::Key_Escape) {
    End();
    return;
  }
  // Enter belongs to the lists and name boxes, never to a default button.
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) return;
  SaveOnCloseDialog::keyPressEvent(e);
}

bool DialNameDialog::PreviewKey(QKeyEvent& e) {
  // No letter keys; a letter typed in a list would only make it jump.
  if (textNewName_->hasFocus() || newSigName_->hasFocus()) return false;
  // Ctrl and Alt combinations are not claimed, even with a letter.
  if (e.modifiers() & (Qt::ControlModifier | Qt::AltModifier)) return false;
  return IsCharacterKey(e) && e.text().at(0).isLetter();
}

bool DialNameDialog::eventFilter(QObject* obj, QEvent* e) {
  // When the dial name box loses the focus its trailing blanks go.
  if (obj == textNewName_ && e->type() == QEvent::FocusOut) {
    const QString t = Q(TrimRightBlanks(textNewName_->text().toStdString()));
    // Set only when it differs: setText moves the cursor to the end and clears the undo history
    // even for the same text.
    if (t != textNewName_->text()) textNewName_->setText(t);
  }
  return ZelDialog::eventFilter(obj, e);
}

}  // namespace zel
