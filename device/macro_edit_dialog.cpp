/*
 * Runs the macro editor window. Edits go straight into the macro table of the context, and the
 * files are written as one set when the dialog saves on closing. Choosing a system or kind redraws
 * the step list and description, while an insert or delete redraws from the changed slot down. The
 * input controls describe the next step to insert; Clip fills them from an existing step and keeps
 * codes the lists cannot show in raw_, which Insert uses until another choice drops it. loading_
 * marks changes made by the code itself, so that handlers do not take them for the user's. Buttons
 * and letter keys end in the same methods.
 */
#include "device/macro_edit_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "core/data_files.h"
#include "core/list_lines.h"
#include "ui/digit_box_widget.h"
#include "ui/list_font.h"
#include "ui/qt_ui.h"

namespace zel {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The description box shows line feeds (BoxText); the file holds CR LF.
std::string DescFromBox(const QString& box) {
  // Expects bare line feeds, as the box delivers them; text that already held CR LF would end up
  // with a doubled CR.
  QString t = box;
  t.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
  return t.toStdString();
}

// The size is measured from the font, so a list keeps its columns and rows when the font changes.
// The parent owns the list and deletes it.
QListWidget* List(QWidget* parent, const char* name, const QFont& font, int columns, int rows) {
  auto* l = new QListWidget(parent);
  l->setObjectName(name);
  l->setFont(font);
  l->setFixedSize(ColumnsWidth(font, columns) + 2 * l->frameWidth() + 24,
                  (QFontMetrics(font).height() + 2) * rows + 6);
  return l;
}

void Fill(QListWidget* l, const std::vector<std::string>& lines) {
  // Clearing and refilling would otherwise fire currentRowChanged and run the handlers on a
  // half-filled list. The callers choose the row afterwards.
  const QSignalBlocker block(l);
  l->clear();
  for (const auto& s : lines) l->addItem(Q(s));
}

QPushButton* Button(QWidget* parent, const char* name, const char* text) {
  auto* b = new QPushButton(QString::fromUtf8(text), parent);
  b->setObjectName(name);
  // Qt makes buttons in a dialog auto-default, and Enter in an input field could then press one of
  // them, such as Insert.
  b->setAutoDefault(false);
  return b;
}

}  // namespace

// Gives a note just for steps sent to a dial with one of the named signals. Recorder steps, the
// channel codes 100 to 103 and empty slots get none, nor does any step when no lookup was
// supplied. An empty answer from the lookup is shown as a missing key.
std::string MappedKeyNote(const MacroStep& st, const std::function<std::string(int, int)>& mappedKey) {
  if (!mappedKey || st.StepSignal < 1 || st.StepSignal > kSignalCount || st.StepDevice < 1 ||
      st.StepDevice > kDialCount)
    return {};
  const std::string key = mappedKey(st.StepDevice, st.StepSignal);
  return "  ⇒ " + (key.empty() ? std::string("（キーなし）") : key);
}

// Build has to come first: it creates the controls and connects the handlers, and choosing a row
// in listSys_ below already runs MacroChosen, which needs the step list and the description box.
MacroEditDialog::MacroEditDialog(MacroEditContext& ctx, QWidget* parent)
    : SaveOnCloseDialog(ctx.ui, ctx.autoSaveFailed, parent), ctx_(ctx) {
  setObjectName("MacroEdit");
  setWindowTitle(QStringLiteral("手順編集"));
  SetIdleCloseMs(ctx.idleMs);
  // A closed editor holds nothing, whenever it is deleted.
  connect(this, &QDialog::finished, this, [this] { hold_.Release(); });
  Build();

  // Opening.
  std::vector<std::string> sysLines;
  // Row numbers serve as system numbers (see Sys), so the lines start at system 0 without gaps.
  // The loop stops at the shorter of the macro table and the list of names.
  for (int s = 0; s <= ctx_.macros.SysMax() && s < static_cast<int>(ctx_.sched.SystemName.size()); ++s)
    sysLines.push_back(SysLine(ctx_.sched, s));
  Fill(listSys_, sysLines);
  listSys_->setCurrentRow(0);
  macroSelect_[0]->setChecked(true);
  ShowMacroList(0);
  listMacro_->setCurrentRow(0);
  Fill(listHard_, ListHardLines(ctx_.names));
  Fill(listSignal_, ListSignalLines(ctx_.names));
  listHard_->setCurrentRow(0);
  listSignal_->setCurrentRow(0);
  textComment_->clear();
  // The starting length and interval lie within the editor's limits, so an insert right after
  // opening is not refused because of them.
  textLength_->SetValue(500);
  textInterval_->SetValue(1000);
  Fill(listCopied_, sysLines);
  listCopied_->setCurrentRow(0);
  Fill(listMci_, ListMciLines());
  SetObject(ctx_.RemoteInUse ? 0 : 1);
  listMci_->setCurrentRow(0);
  Fill(listFormat_, ListFormatLines());
  listFormat_->setCurrentRow(0);
  checkAutoComment_->setChecked(true);
  listSys_->setFocus();
}

// Creates and lays out the controls but leaves the lists empty. The signals are connected at the
// end, when all controls exist, because one handler reaches into several groups. clickTo_ is
// filled along the way with pairs of a caption or frame and the control that a click on it should
// focus.
void MacroEditDialog::Build() {
  const QFont font = ListFont();
  auto* top = new QVBoxLayout(this);

  // マクロ選択(M/A)
  auto* select = new QGroupBox(QStringLiteral("マクロ選択(M/A)"), this);
  auto* selRow = new QHBoxLayout(select);
  listSys_ = List(select, "ListSys", font, 34, 5);
  selRow->addWidget(listSys_);
  auto* kinds = new QVBoxLayout;
  // The group ids equal the array indexes, and index 1 is the end macro, which is what Kind relies
  // on.
  auto* kindGroup = new QButtonGroup(this);
  for (int i = 0; i < 2; ++i) {
    macroSelect_[i] = new QRadioButton(i == 0 ? QStringLiteral("開始") : QStringLiteral("終了"), select);
    macroSelect_[i]->setObjectName(QStringLiteral("MacroSelect%1").arg(i));
    kindGroup->addButton(macroSelect_[i], i);
    kinds->addWidget(macroSelect_[i]);
  }
  kinds->addStretch();
  selRow->addLayout(kinds);
  auto* descCol = new QVBoxLayout;
  auto* laDesc = new QLabel(QStringLiteral("説明"), select);
  textMacroComment_ = new QPlainTextEdit(select);
  textMacroComment_->setObjectName("TextMacroComment");
  textMacroComment_->setTabChangesFocus(true);  // Tab moves on; the box holds no tabs
  textMacroComment_->setFixedHeight(listSys_->height() - 24);
  descCol->addWidget(laDesc);
  descCol->addWidget(textMacroComment_);
  selRow->addLayout(descCol, 1);
  coSystemCopy_ = Button(select, "CoSystemCopy", "⇒");
  coSystemCopy_->setFixedWidth(40);
  selRow->addWidget(coSystemCopy_);
  listCopied_ = List(select, "ListCopiedSystem", font, 34, 5);
  selRow->addWidget(listCopied_);
  top->addWidget(select);
  clickTo_.push_back({laDesc, textMacroComment_});
  clickTo_.push_back({select, listSys_});

  // ListMacro under its heading, the buttons beside it.
  auto* heading = new QLabel(QString::fromUtf8(kMacroListHeading), this);
  heading->setFont(font);
  top->addWidget(heading);
  auto* mid = new QHBoxLayout;
  listMacro_ = List(this, "ListMacro", font, 96, 10);
  // The heading's columns over the lines' (the frame and the item margin).
  heading->setIndent(listMacro_->frameWidth() + 3);
  mid->addWidget(listMacro_);
  auto* buttons = new QVBoxLayout;
  coIns_ = Button(this, "CoIns", "挿入(I)");
  coClip_ = Button(this, "CoClip", "クリップ(C)");
  coCut_ = Button(this, "CoCripAndDel", "切り取り(P)");
  coDel_ = Button(this, "CoDel", "削除(D)");
  coEnd_ = Button(this, "CoEnd", "戻る(Q)");
  for (QPushButton* b : {coIns_, coClip_, coCut_, coDel_}) buttons->addWidget(b);
  buttons->addStretch();
  buttons->addWidget(coEnd_);
  mid->addLayout(buttons);
  top->addLayout(mid);

  // Step input.
  auto* input = new QHBoxLayout;
  // Both radio buttons are children of the dialog itself; the group makes them exclude each other
  // and gives one signal for the pair.
  auto* objGroup = new QButtonGroup(this);
  auto* hard = new QVBoxLayout;
  object_[0] = new QRadioButton(QStringLiteral("外部制御(H/S)"), this);
  hard->addWidget(object_[0]);
  auto* hardRow = new QHBoxLayout;
  listHard_ = List(this, "ListHard", font, 20, 6);
  listSignal_ = List(this, "ListSignal", font, 13, 6);
  hardRow->addWidget(listHard_);
  hardRow->addWidget(listSignal_);
  hard->addLayout(hardRow);
  input->addLayout(hard);
  auto* rec = new QVBoxLayout;
  object_[1] = new QRadioButton(QStringLiteral("内部制御(R/F)"), this);
  rec->addWidget(object_[1]);
  auto* recRow = new QHBoxLayout;
  listMci_ = List(this, "ListMCI", font, 20, 6);
  listFormat_ = List(this, "ListFormat", font, 10, 6);
  recRow->addWidget(listMci_);
  recRow->addWidget(listFormat_);
  rec->addLayout(recRow);
  input->addLayout(rec);
  for (int i = 0; i < 2; ++i) {
    object_[i]->setObjectName(QStringLiteral("Object%1").arg(i));
    objGroup->addButton(object_[i], i);
  }

  auto* fields = new QVBoxLayout;
  // `box` is a reference to the member pointer, so the call sets textLength_ or textInterval_
  // itself. The frame and the unit label both lead a click to the number field.
  auto digitFrame = [&](const char* title, const char* name, DigitBox*& box) {
    auto* frame = new QGroupBox(QString::fromUtf8(title), this);
    auto* row = new QHBoxLayout(frame);
    box = new DigitBox(5, frame);
    box->setObjectName(name);
    box->SetCaretToEndOnFocus(true);
    box->setFixedWidth(box->fontMetrics().horizontalAdvance(QStringLiteral("000000")) + 16);
    auto* unit = new QLabel(QStringLiteral("mS"), frame);
    row->addWidget(box);
    row->addWidget(unit);
    row->addStretch();
    fields->addWidget(frame);
    clickTo_.push_back({frame, box});
    clickTo_.push_back({unit, box});
  };
  digitFrame("信号長(W)", "TextLength", textLength_);
  digitFrame("次信号間隔(N)", "TextInterval", textInterval_);
  auto* commentFrame = new QGroupBox(QStringLiteral("コメント(K)"), this);
  auto* commentCol = new QVBoxLayout(commentFrame);
  checkAutoComment_ = new QCheckBox(QStringLiteral("自動設定"), commentFrame);
  checkAutoComment_->setObjectName("CheckAutoComment");
  textComment_ = new QLineEdit(commentFrame);
  textComment_->setObjectName("TextComment");
  textComment_->setMaxLength(kStepCommentChars);
  commentCol->addWidget(checkAutoComment_);
  commentCol->addWidget(textComment_);
  fields->addWidget(commentFrame);
  clickTo_.push_back({commentFrame, textComment_});
  input->addLayout(fields, 1);
  top->addLayout(input);
  // Stays hidden until Clip meets a step that the lists cannot show.
  laRaw_ = new QLabel(this);
  laRaw_->setObjectName("LaRawStep");
  laRaw_->hide();
  top->addWidget(laRaw_);

  // Tab order follows the screen.
  QWidget* order[] = {listSys_,   macroSelect_[0], macroSelect_[1], textMacroComment_,
                      coSystemCopy_, listCopied_, listMacro_, coIns_, coClip_, coCut_, coDel_,
                      object_[0], listHard_, listSignal_, object_[1], listMci_, listFormat_,
                      textLength_, textInterval_, checkAutoComment_, textComment_, coEnd_};
  for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

  connect(coIns_, &QPushButton::clicked, this, &MacroEditDialog::Insert);
  connect(coClip_, &QPushButton::clicked, this, &MacroEditDialog::Clip);
  connect(coCut_, &QPushButton::clicked, this, &MacroEditDialog::Cut);
  connect(coDel_, &QPushButton::clicked, this, &MacroEditDialog::Delete);
  connect(coEnd_, &QPushButton::clicked, this, &MacroEditDialog::End);
  connect(coSystemCopy_, &QPushButton::clicked, this, &MacroEditDialog::Copy);
  connect(listSys_, &QListWidget::currentRowChanged, this, [this] { MacroChosen(); });
  // A change of kind fires twice, once for the button going off and once for the one going on.
  // Acting on the second alone redraws the list once, with Kind already settled.
  connect(kindGroup, &QButtonGroup::idToggled, this, [this](int, bool on) {
    if (on) MacroChosen();
  });
  connect(objGroup, &QButtonGroup::idToggled, this, [this](int, bool on) {
    if (on) ChoiceChanged();
  });
  // Moving any of the four input lists counts as a new choice and so drops codes kept from a clip.
  for (QListWidget* l : {listHard_, listSignal_, listMci_, listFormat_})
    connect(l, &QListWidget::currentRowChanged, this, [this] { ChoiceChanged(); });
  connect(textMacroComment_, &QPlainTextEdit::textChanged, this, &MacroEditDialog::DescChanged);
  for (DigitBox* b : {textLength_, textInterval_})
    connect(b, &QLineEdit::textChanged, this, [this] { RestartIdle(); });
}

int MacroEditDialog::Sys() const { return listSys_->currentRow() < 0 ? 0 : listSys_->currentRow(); }
int MacroEditDialog::Kind() const { return macroSelect_[1]->isChecked() ? kMacroEnd : kMacroStart; }
// Looked up anew at each call, so it follows the selection. A reference taken from it belongs to
// the macro chosen at that moment.
Macro& MacroEditDialog::Cur() { return ctx_.macros.at(Sys(), Kind()); }

// Replaces the lines from slot `from` on and leaves those above alone. The list must already show
// the slots before `from`, otherwise line and slot numbers would drift apart.
void MacroEditDialog::ShowMacroList(int from) {
  // A system whose macros were shown here waits for the editor to close.
  hold_.Add(Sys());
  const QSignalBlocker block(listMacro_);
  const int row = listMacro_->currentRow();
  while (listMacro_->count() > from) delete listMacro_->takeItem(listMacro_->count() - 1);
  // Runs beside the lines, the first of which belongs to slot `from`, so that each key note is
  // made from the step on its own line.
  int slot = from;
  for (const auto& line : MacroListLines(Cur(), from, ctx_.names))
    listMacro_->addItem(Q(line + MappedKeyNote(Cur().steps[slot++], ctx_.mappedKey)));
  // Removing lines may have moved the current row. The old one is restored if the new list still
  // reaches that far; after a delete it can be shorter.
  if (row >= 0 && row < listMacro_->count()) listMacro_->setCurrentRow(row);
  // The description is reloaded just for a full redraw. An insert or delete further down leaves
  // the box and its cursor alone.
  if (from == 0) {
    // Setting the text fires textChanged. Without the flag, DescChanged would write the text back,
    // and a description over the limit would be cut merely by being shown.
    loading_ = true;
    textMacroComment_->setPlainText(BoxText(Cur().MacroDesc));
    loading_ = false;
  }
}

void MacroEditDialog::MacroChosen() {
  RestartIdle();
  ShowMacroList(0);
  // ShowMacroList has put back the old row, which meant a slot of the macro shown before; a newly
  // chosen macro starts at its first slot.
  listMacro_->setCurrentRow(0);
}

// Stores the text in the table at each change, so there is no separate step for taking over the
// description.
void MacroEditDialog::DescChanged() {
  if (loading_) return;
  RestartIdle();
  QString t = textMacroComment_->toPlainText();
  // The plain text box has no length limit of its own, so surplus text is cut after the fact: 503
  // characters become 500. A line break counts as one here, though it is stored as two bytes.
  if (t.size() > kMacroDescChars) {
    t.truncate(kMacroDescChars);
    loading_ = true;
    textMacroComment_->setPlainText(t);
    // setPlainText puts the cursor at the start, and further typing would land there.
    textMacroComment_->moveCursor(QTextCursor::End);
    loading_ = false;
  }
  Cur().MacroDesc = DescFromBox(t);
}

void MacroEditDialog::ChoiceChanged() {
  if (loading_ || !raw_) return;
  // The user chose something else: the clipped codes are no longer what an insert makes.
  raw_.reset();
  laRaw_->hide();
}

// Ticking one button unticks the other through their group. If it is already ticked nothing fires,
// so raw_ survives; a real change of kind drops it through ChoiceChanged.
void MacroEditDialog::SetObject(int index) { object_[index]->setChecked(true); }

// Also locks the letter keys: they call Insert, Clip, Cut, Delete and End directly, and each of
// these returns at once while its button is disabled.
void MacroEditDialog::SetButtons(bool on) {
  for (QPushButton* b : {coIns_, coClip_, coCut_, coDel_, coEnd_}) b->setEnabled(on);
}

// Rows outside the list are ignored, so callers may aim past its end; the list often stops well
// before slot 99.
void MacroEditDialog::Select(int row) {
  if (row >= 0 && row < listMacro_->count()) listMacro_->setCurrentRow(row);
}

void MacroEditDialog::Refused(InsertRefusal r) {
  ctx_.ui.Message(kSettingErrorTitle, RefusalText(r), MsgIcon::Warning);
  // The two range errors send the user to the field at fault. A full macro or a gap has no such
  // field, so the focus stays.
  if (r == InsertRefusal::Length) textLength_->setFocus();
  if (r == InsertRefusal::Interval) textInterval_->setFocus();
}

// Gathers the input controls into a StepInput and lets InsertStep check and store it. On a refusal
// nothing is redrawn and the message names the reason.
void MacroEditDialog::Insert() {
  if (!coIns_->isEnabled()) return;
  RestartIdle();
  StepInput in;
  in.recorder = object_[1]->isChecked();
  in.raw = raw_;
  // A clipped code outside the lists decides by its own device whether this is a recorder step;
  // the radio buttons count only when there is none.
  const bool recorder = raw_ ? raw_->first == kDeviceRecorder : in.recorder;
  in.hardLine = listHard_->currentRow();
  in.signalLine = listSignal_->currentRow();
  in.mciLine = listMci_->currentRow();
  in.formatLine = listFormat_->currentRow();
  // Put into the field before it is read, so the user sees the fixed length that the step
  // receives.
  if (recorder) textLength_->SetValue(kRecorderStepLength);
  in.length = textLength_->Value();
  in.interval = textInterval_->Value();
  in.autoComment = checkAutoComment_->isChecked();
  in.comment = textComment_->text().toStdString();
  // Without a current row the step goes to the first slot.
  const int p = listMacro_->currentRow() < 0 ? 0 : listMacro_->currentRow();
  SetButtons(false);
  const InsertResult r = InsertStep(Cur(), p, in, ctx_.names);
  if (r.refusal != InsertRefusal::None) {
    SetButtons(true);
    Refused(r.refusal);
    return;
  }
  ShowMacroList(p);
  if (p <= 96) {
    // Going to p + 3 first scrolls the list so that the lines after the new step are visible; the
    // cursor then rests on p + 1. Inserting at 10 selects 13, then 11, and repeated inserts run
    // downwards. Near the end the targets are held at slot 99.
    Select(p + 3);
    Select(p + 1);
  } else if (p == 97) {
    Select(99);
    Select(98);
  } else {
    Select(99);
  }
  // The notice comes after the step is stored, so it informs and cannot prevent the insert. A step
  // made from clipped raw codes gets none.
  if (in.recorder && !in.raw)
    if (const char* notice = InsertNotice(r.signal))
      ctx_.ui.Message(kNoticeTitle, notice, MsgIcon::Warning);
  SetButtons(true);
  // Starts the idle time again, so that the time spent reading a notice is not counted.
  RestartIdle();
}

void MacroEditDialog::Delete() {
  if (!coDel_->isEnabled()) return;
  RestartIdle();
  const int p = listMacro_->currentRow();
  // A signal of 0 marks an empty slot. Here it ends the call silently, while Clip and Cut show a
  // message.
  if (p < 0 || p >= kMacroSteps || Cur().steps[p].StepSignal == 0) return;
  SetButtons(false);
  DeleteStep(Cur(), p);
  ShowMacroList(p);
  // Again a look ahead to scroll, then back to p. The later steps have moved up, so pressing
  // Delete repeatedly removes one step after another from the same row.
  if (p < 98) Select(p + 2);
  else if (p == 98) Select(p + 1);
  Select(p);
  SetButtons(true);
}

// Copies the selected step into the input controls and leaves the macro unchanged.
void MacroEditDialog::Clip() {
  if (!coClip_->isEnabled()) return;
  RestartIdle();
  const int p = listMacro_->currentRow();
  if (p < 0 || p >= kMacroSteps || Cur().steps[p].StepSignal == 0) {
    ctx_.ui.Message(kSettingErrorTitle, kCannotClipText, MsgIcon::Warning);
    return;
  }
  SetButtons(false);
  const MacroStep& s = Cur().steps[p];
  textLength_->SetValue(s.StepLength);
  textInterval_->SetValue(s.StepInterval);
  textComment_->setText(Q(s.StepComment));
  const ClipChoice c = ClipFor(s);
  // The list moves below are the program's, so ChoiceChanged has to ignore them; raw_ is decided
  // afterwards from the step itself.
  loading_ = true;
  if (!c.recorder) {
    SetObject(0);
    listSignal_->setCurrentRow(c.signalLine);
    listHard_->setCurrentRow(c.hardLine);
  } else {
    SetObject(1);
    // An unset line leaves that list where it was.
    if (c.mciLine) listMci_->setCurrentRow(*c.mciLine);
    if (c.formatLine) listFormat_->setCurrentRow(*c.formatLine);
  }
  loading_ = false;
  // A step the lists cannot show is kept as it is, until the user chooses another.
  if (IsListedSignal(s.StepDevice, s.StepSignal)) {
    raw_.reset();
    laRaw_->hide();
  } else {
    // The codes are kept after an insert too, so the same step can be inserted several times. The
    // focus then goes to a list of the kind just ticked, which toggles nothing and so does not
    // drop them.
    raw_ = std::make_pair(static_cast<int>(s.StepDevice), static_cast<int>(s.StepSignal));
    laRaw_->setText(QStringLiteral("一覧にない手順：装置 %1 信号 %2（このまま挿入します）")
                        .arg(s.StepDevice)
                        .arg(s.StepSignal));
    laRaw_->show();
  }
  (c.recorder ? listMci_ : listHard_)->setFocus();
  SetButtons(true);
}

void MacroEditDialog::Cut() {
  if (!coCut_->isEnabled()) return;
  RestartIdle();
  const int p = listMacro_->currentRow();
  if (p < 0 || p >= kMacroSteps || Cur().steps[p].StepSignal == 0) {
    ctx_.ui.Message(kSettingErrorTitle, kCannotClipText, MsgIcon::Warning);
    return;
  }
  // Clip must run first, because Delete moves the next step into this slot. Clip keeps the row and
  // enables the buttons again, which Delete needs in order to act.
  Clip();
  Delete();
}

void MacroEditDialog::Copy() {
  RestartIdle();
  const int from = Sys();
  const int to = listCopied_->currentRow();
  // The row is -1 when no target is chosen.
  if (to < 0 || to > ctx_.macros.SysMax()) return;
  // Overwrites both macros of another system: only an explicit Yes does it.
  const Answer a = ctx_.ui.Ask("注意！", CopyQuestion(ctx_.sched, from, to), false);
  if (a == Answer::Yes) {
    // The target is usually not the system on screen, so ShowMacroList has not added it to the
    // hold; that is done here before its macros are overwritten. No redraw follows, since the
    // macro shown is the source.
    hold_.Add(to);
    CopyMacros(ctx_.macros, from, to);
  }
  RestartIdle();
}

// Hands over the files of all systems, changed or not, so that the set on disk stays consistent.
SaveOutcome MacroEditDialog::Save() {
  std::vector<SetFile> files;
  AddMacroFiles(files, ctx_.macros);
  return {"マクロ", SaveFileSet(ctx_.dir, files, ctx_.faults)};
}

void MacroEditDialog::End() {
  if (coEnd_->isEnabled()) SaveAndClose();
}

void MacroEditDialog::keyPressEvent(QKeyEvent* e) {
  // Escape leaves as 戻る does.
  if (e->key() == Qt::Key_Escape) {
    // Goes through End, so Escape also saves, and is ignored while the buttons are locked.
    End();
    return;
  }
  SaveOnCloseDialog::keyPressEvent(e);
}

// Returns true when the key has been used up here, and false to let it go on to the focused
// control.
bool MacroEditDialog::PreviewKey(QKeyEvent& e) {
  // The two text boxes take text; every other control passes its keys to the table.
  if (textMacroComment_->hasFocus() || textComment_->hasFocus()) return false;
  // Combinations with Ctrl or Alt are not commands of this table and pass through.
  if (e.modifiers() & (Qt::ControlModifier | Qt::AltModifier)) return false;
  switch (DialogKeyCode(e)) {
    case 'A': textMacroComment_->setFocus(); return true;
    case 'C': Clip(); return true;
    case 'D': Delete(); return true;
    // Focusing the list normally ticks its kind through eventFilter. The explicit SetObject also
    // covers a list that already has the focus, where no FocusIn arrives.
    case 'F': listFormat_->setFocus(); SetObject(1); return true;
    case 'H': listHard_->setFocus(); SetObject(0); return true;
    case 'I': Insert(); return true;
    case 'K': textComment_->setFocus(); return true;
    case 'L': listMacro_->setFocus(); return true;
    case 'M': listSys_->setFocus(); return true;
    case 'N': textInterval_->setFocus(); return true;
    case 'P': Cut(); return true;
    case 'Q': End(); return true;
    case 'R': listMci_->setFocus(); SetObject(1); return true;
    case 'S': listSignal_->setFocus(); SetObject(0); return true;
    case 'W': textLength_->setFocus(); return true;
    // Digits are not letters, so they still reach the number fields.
    default:
      // Other letters would make a list jump to a line by its first character.
      return IsCharacterKey(e) && e.text().at(0).isLetter();
  }
}

bool MacroEditDialog::eventFilter(QObject* obj, QEvent* e) {
  // The kit filters the whole application while the dialog is shown: every control's events
  // pass here.
  if (e->type() == QEvent::MouseButtonPress)
    for (auto& [from, to] : clickTo_)
      if (obj == from) {
        to->setFocus();
        break;
      }
  // Entering a list of one kind of step chooses that kind.
  if (e->type() == QEvent::FocusIn) {
    // If this changes the kind, codes kept from a clip are dropped, even when the user merely
    // tabbed into the list.
    if (obj == listHard_ || obj == listSignal_) SetObject(0);
    if (obj == listMci_ || obj == listFormat_) SetObject(1);
  }
  // The event is always passed on: the clicks and focus changes handled above still have their
  // usual effect.
  return ZelDialog::eventFilter(obj, e);
}

}  // namespace zel
