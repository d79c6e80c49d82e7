/*
 * Puts an entry form on the screen and keeps its text in step with the rules, which live outside
 * the widgets. Fields gathers the boxes into an EntryFields, a rule changes that copy, and
 * SetFields writes back what differs; Decide, Shift, InsertFixed and FocusEntered all work this
 * way. The event filter watches focus and clicks for prompts, defaults and captions, while
 * PreviewKey handles the letter keys. The idle time may close the form under a message box or the
 * insert dialog, so Decide and InsertFixed check visibility afterwards.
 */
#include "editing/entry_form_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QFocusEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "editing/date_shift.h"
#include "editing/fixed_phrases.h"
#include "editing/fixed_phrases_dialog.h"
#include "ui/digit_box_widget.h"
#include "ui/line_breaks.h"

namespace zel {

namespace {

QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }
std::string S(const QString& s) { return s.toStdString(); }

const char* const kWeekNames[8] = {"", "日", "月", "火", "水", "木", "金", "土"};

}  // namespace

QString CommentToBox(const std::string& stored) { return ToLineFeeds(stored); }

std::string CommentFromBox(const QString& box) { return ToCrLf(box); }

// ---- CountBox

CountBox::CountBox(QWidget* parent) : QLineEdit(parent) {
  // Leaves room for one character beyond the two that are kept; Fix trims it off again.
  setMaxLength(3);
  setText(QStringLiteral("00"));
  // Whatever reaches the box another way (a paste) is put right at once.
  connect(this, &QLineEdit::textEdited, this, &CountBox::Fix);
}

void CountBox::Fix() {
  std::string t = CountFixup(S(text()));
  // Leaves "EL" alone and otherwise keeps the last two digits: "1a2" becomes "12" and "123"
  // becomes "23".
  if (t != kCountEndlessText) {
    std::string digits;
    for (char c : t)
      if (c >= '0' && c <= '9') digits += c;
    if (digits.size() > 2) digits.erase(0, digits.size() - 2);
    t = digits;
  }
  if (Q(t) != text()) {
    const QSignalBlocker block(this);
    setText(Q(t));
  }
  setCursorPosition(text().size());
}

// Digits and Backspace go through CountTyped and act at the end of the text, wherever the cursor
// stands. Keys with Ctrl, Alt or Meta, and those without printable text such as the arrows, are
// left to QLineEdit, so copy and paste still work.
void CountBox::keyPressEvent(QKeyEvent* e) {
  const QString t = e->text();
  const bool plain = !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
  char key = 0;
  if (plain && e->key() == Qt::Key_Backspace)
    key = '\b';
  else if (plain && t.size() == 1 && t.at(0) >= QLatin1Char('0') && t.at(0) <= QLatin1Char('9'))
    key = static_cast<char>(t.at(0).unicode());
  if (key) {
    setText(Q(CountTyped(S(text()), key)));
    setCursorPosition(text().size());
    // setText does not emit textEdited, so it is emitted by hand to tell listeners of the typed
    // change; Fix runs on it too.
    emit textEdited(text());
    e->accept();
    return;
  }
  if (plain && !t.isEmpty() && t.at(0).isPrint()) {
    e->accept();  // letters and blanks go nowhere (E is the dialog's)
    return;
  }
  QLineEdit::keyPressEvent(e);
}

void CountBox::focusInEvent(QFocusEvent* e) {
  QLineEdit::focusInEvent(e);
  // QLineEdit selects its text on Tab and places the cursor on a click; the zero timer waits until
  // that is over.
  QTimer::singleShot(0, this, [this] {
    deselect();
    setCursorPosition(text().size());
  });
}

// ---- EntryFormDialog

EntryFormDialog::EntryFormDialog(FormKind kind, EditContext& ctx, const Fixed& fixed,
                                 int editSlot, QWidget* parent)
    : ZelDialog(parent), kind_(kind), ctx_(ctx), fixed_(fixed), editSlot_(editSlot) {
  setObjectName(Q(FormName(kind)));
  Build();
  Schedule& s = ctx_.sched;
  laSysName_->setText(QString::fromStdString(
      s.SelSys >= 0 && s.SelSys < static_cast<int>(s.SystemName.size()) ? s.SystemName[s.SelSys]
                                                                         : std::string()));
  if (kind_ == FormKind::Ed) {
    // The edit form reads from a scratch copy; the reservation itself is not written until
    // Register has accepted the input.
    s.CopyPgm(0, 0, s.SelSys, editSlot_);
    SetFields(FieldsFromPgm(s.ScratchPgm()));
  } else {
    // A new reservation starts without ticked weekdays, so none may linger from the last form.
    s.ScratchPgm().PgmWeek = {};
    SetFields(EntryFields{});
  }
  // The message line is empty until a control takes the focus.
  setWindowTitle(QString());
  (kind_ == FormKind::Nw ? teStartDay_ : teStartMonth_)->setFocus();
}

void EntryFormDialog::Build() {
  // The day-only form gets no month and no seconds boxes. Their pointers stay null, and the code
  // that walks the fields has to allow for it.
  const bool full = HasMonthAndSeconds(kind_);
  auto digits = [this](int width, const char* name) {
    auto* b = new DigitBox(width, this);
    b->setObjectName(name);
    b->SetCaretToEndOnFocus(true);
    b->setAlignment(Qt::AlignCenter);
    b->setFixedWidth(b->fontMetrics().horizontalAdvance(QString(width + 1, QLatin1Char('0'))) + 16);
    return b;
  };
  auto label = [this](const char* text) {
    auto* l = new QLabel(QString::fromUtf8(text), this);
    l->setCursor(Qt::PointingHandCursor);
    return l;
  };

  auto* top = new QVBoxLayout(this);

  auto* sysFrame = new QGroupBox(Q(FormCaption(kind_)), this);
  auto* sysRow = new QHBoxLayout(sysFrame);
  laSysName_ = new QLabel(sysFrame);
  laSysName_->setObjectName("LaSysName");
  sysRow->addWidget(laSysName_);
  top->addWidget(sysFrame);

  auto* middle = new QHBoxLayout;
  top->addLayout(middle);
  auto* left = new QVBoxLayout;
  middle->addLayout(left);

  // 開始日
  auto* dateFrame = new QGroupBox(QStringLiteral("開始日"), this);
  auto* dateRow = new QHBoxLayout(dateFrame);
  QLabel *laMonth = nullptr, *laDay;
  if (full) {
    teStartMonth_ = digits(2, "TeStartMonth");
    laMonth = label("月");
    dateRow->addWidget(teStartMonth_);
    dateRow->addWidget(laMonth);
  }
  teStartDay_ = digits(2, "TeStartDay");
  laDay = label("日");
  dateRow->addWidget(teStartDay_);
  dateRow->addWidget(laDay);
  dateRow->addStretch();
  left->addWidget(dateFrame);

  // 開始時間, 終了時間
  auto timeFrame = [&](const char* title, DigitBox*& h, DigitBox*& m, DigitBox*& sec,
                       const char* hn, const char* mn, const char* sn) {
    auto* frame = new QGroupBox(QString::fromUtf8(title), this);
    auto* row = new QHBoxLayout(frame);
    h = digits(2, hn);
    m = digits(2, mn);
    QLabel* lh = label("時");
    QLabel* lm = label("分");
    row->addWidget(h);
    row->addWidget(lh);
    row->addWidget(m);
    row->addWidget(lm);
    // h refers to the caller's member, and the capture copies the pointer it holds now. The box
    // must therefore exist before this line.
    ClickTo(lh, [h] { return h; });
    ClickTo(lm, [m] { return m; });
    if (full) {
      sec = digits(2, sn);
      QLabel* ls = label("秒");
      row->addWidget(sec);
      row->addWidget(ls);
      ClickTo(ls, [sec] { return sec; });
    }
    row->addStretch();
    left->addWidget(frame);
    ClickTo(frame, [h] { return h; });
  };
  timeFrame("開始時間", teStartHour_, teStartMin_, teStartSec_, "TeStartHour", "TeStartMin",
            "TeStartSec");
  timeFrame("終了時間", teEndHour_, teEndMin_, teEndSec_, "TeEndHour", "TeEndMin", "TeEndSec");

  // ＣＨ, 回数
  auto* chRow = new QHBoxLayout;
  QLabel* laCh = label("ＣＨ");
  teCh_ = digits(3, "TeCh");
  QLabel* laCount = label("回数");
  teCount_ = new CountBox(this);
  teCount_->setObjectName("TeCount");
  teCount_->setAlignment(Qt::AlignCenter);
  teCount_->setFixedWidth(teCh_->minimumWidth());
  chRow->addWidget(laCh);
  chRow->addWidget(teCh_);
  chRow->addSpacing(16);
  chRow->addWidget(laCount);
  chRow->addWidget(teCount_);
  chRow->addStretch();
  left->addLayout(chRow);
  left->addStretch();

  // 曜日: one column, 日 at the top.
  auto* weekFrame = new QGroupBox(QStringLiteral("曜日"), this);
  weekFrame->setObjectName("FrameWeek");
  auto* weekCol = new QVBoxLayout(weekFrame);
  for (int n = 1; n <= 7; ++n) {
    // The index is the one used by EntryFields::week, which lets Fields and SetFields copy by
    // number.
    weekCheck_[n] = new QCheckBox(QString::fromUtf8(kWeekNames[n]), weekFrame);
    weekCheck_[n]->setObjectName(QStringLiteral("WeekCheck%1").arg(n));
    weekCol->addWidget(weekCheck_[n]);
  }
  middle->addWidget(weekFrame);

  // コメント
  QLabel* laComment = label("コメント");
  top->addWidget(laComment);
  teComment_ = new QPlainTextEdit(this);
  teComment_->setObjectName("TeComment");
  teComment_->setTabChangesFocus(true);  // Tab moves on; the box holds no tabs
  teComment_->setLineWrapMode(QPlainTextEdit::NoWrap);
  teComment_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  teComment_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  teComment_->setMinimumHeight(90);
  connect(teComment_, &QPlainTextEdit::textChanged, this, &EntryFormDialog::CommentChanged);
  top->addWidget(teComment_);

  // Buttons.
  auto button = [this](const char* text, const char* name) {
    auto* b = new QPushButton(QString::fromUtf8(text), this);
    b->setObjectName(name);
    // Without this Enter could press a button, as QDialog buttons are auto-default.
    b->setAutoDefault(false);
    return b;
  };
  coShiftDec_ = button("≪ 前日シフト", "CoShiftDec");
  coSiftInc_ = button("翌日(深夜)シフト ≫", "CoSiftInc");
  coInsFixedShape_ = button("定型文挿入", "CoInsFixedShape");
  // The letters in brackets are plain text, not Qt mnemonics; PreviewKey acts on T and C.
  coEnd_ = button("決定(T)", "CoEnd");
  coCancel_ = button("キャンセル(C)", "CoCancel");
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(coShiftDec_);
  buttons->addWidget(coSiftInc_);
  buttons->addWidget(coInsFixedShape_);
  buttons->addStretch();
  buttons->addWidget(coEnd_);
  buttons->addWidget(coCancel_);
  top->addLayout(buttons);

  connect(coEnd_, &QPushButton::clicked, this, &EntryFormDialog::Decide);
  connect(coCancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(coShiftDec_, &QPushButton::clicked, this, [this] { Shift(false); });
  connect(coSiftInc_, &QPushButton::clicked, this, [this] { Shift(true); });
  connect(coInsFixedShape_, &QPushButton::clicked, this, &EntryFormDialog::InsertFixed);

  // Captions and unit labels move the focus to their field.
  QWidget* firstDate = full ? static_cast<QWidget*>(teStartMonth_) : teStartDay_;
  ClickTo(dateFrame, [firstDate] { return firstDate; });
  if (laMonth) ClickTo(laMonth, [this] { return teStartMonth_; });
  ClickTo(laDay, [this] { return teStartDay_; });
  ClickTo(laCh, [this] { return teCh_; });
  ClickTo(laCount, [this] { return teCount_; });
  ClickTo(laComment, [this] { return teComment_; });
  ClickTo(weekFrame, [this]() -> QWidget* {
    // Goes to the first ticked day. With none ticked the result is null and the focus stays where
    // it is.
    for (int n = 1; n <= 7; ++n)
      if (weekCheck_[n]->isChecked()) return weekCheck_[n];
    return nullptr;
  });

  // Tab order follows the layout.
  std::vector<QWidget*> order;
  if (teStartMonth_) order.push_back(teStartMonth_);
  order.push_back(teStartDay_);
  for (QWidget* w : {teStartHour_, teStartMin_, teStartSec_, teEndHour_, teEndMin_, teEndSec_})
    if (w) order.push_back(w);
  order.push_back(teCh_);
  order.push_back(teCount_);
  for (int n = 1; n <= 7; ++n) order.push_back(weekCheck_[n]);
  for (QWidget* w : std::initializer_list<QWidget*>{teComment_, coShiftDec_, coSiftInc_,
                                                    coInsFixedShape_, coEnd_, coCancel_})
    order.push_back(w);
  // Linked from front to back: each call puts the second widget right after the first, so another
  // order would break the chain.
  for (size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

void EntryFormDialog::ClickTo(QWidget* caption, std::function<QWidget*()> target) {
  // The target is a function and not a widget because the weekday frame decides only at the click.
  clicks_[caption] = std::move(target);
}

std::optional<Field> EntryFormDialog::FieldOf(const QObject* w) const {
  // Must come first: boxes the form lacks are null, and a null w would otherwise match
  // teStartMonth_ in the day-only form.
  if (!w) return std::nullopt;
  if (w == teStartMonth_) return Field::Month;
  if (w == teStartDay_) return Field::Day;
  if (w == teStartHour_) return Field::StartHour;
  if (w == teStartMin_) return Field::StartMin;
  if (w == teStartSec_) return Field::StartSec;
  if (w == teEndHour_) return Field::EndHour;
  if (w == teEndMin_) return Field::EndMin;
  if (w == teEndSec_) return Field::EndSec;
  if (w == teCh_) return Field::Ch;
  if (w == teCount_) return Field::Count;
  if (WeekIndex(w)) return Field::Week;
  if (w == teComment_) return Field::Comment;
  if (w == coEnd_) return Field::CoEnd;
  if (w == coCancel_) return Field::CoCancel;
  if (w == coInsFixedShape_) return Field::CoInsFixedShape;
  if (w == coShiftDec_) return Field::CoShiftDec;
  if (w == coSiftInc_) return Field::CoShiftInc;
  return std::nullopt;
}

int EntryFormDialog::WeekIndex(const QObject* w) const {
  for (int n = 1; n <= 7; ++n)
    if (w == weekCheck_[n]) return n;
  return 0;
}

QWidget* EntryFormDialog::FieldWidget(Field f, int box) const {
  switch (f) {
    case Field::Month: return teStartMonth_;
    case Field::Day: return teStartDay_;
    case Field::StartHour: return teStartHour_;
    case Field::StartMin: return teStartMin_;
    case Field::StartSec: return teStartSec_;
    case Field::EndHour: return teEndHour_;
    case Field::EndMin: return teEndMin_;
    case Field::EndSec: return teEndSec_;
    case Field::Ch: return teCh_;
    case Field::Count: return teCount_;
    // box only counts here. The result can be null, here for a number outside 1 to 7 and above for
    // a box the form lacks, so callers must test it.
    case Field::Week: return box >= 1 && box <= 7 ? weekCheck_[box] : nullptr;
    case Field::Comment: return teComment_;
    case Field::CoEnd: return coEnd_;
    case Field::CoCancel: return coCancel_;
    case Field::CoInsFixedShape: return coInsFixedShape_;
    case Field::CoShiftDec: return coShiftDec_;
    case Field::CoShiftInc: return coSiftInc_;
  }
  return nullptr;
}

EntryFields EntryFormDialog::Fields() const {
  EntryFields f;
  auto get = [](const QLineEdit* b, std::string& out) {
    // A missing box leaves the default "00", so the seconds of the day-only form read as 0.
    if (b) out = S(b->text());
  };
  get(teStartMonth_, f.month);
  get(teStartDay_, f.day);
  get(teStartHour_, f.startHour);
  get(teStartMin_, f.startMin);
  get(teStartSec_, f.startSec);
  get(teEndHour_, f.endHour);
  get(teEndMin_, f.endMin);
  get(teEndSec_, f.endSec);
  get(teCh_, f.ch);
  get(teCount_, f.count);
  for (int n = 1; n <= 7; ++n) f.week[n] = weekCheck_[n]->isChecked();
  f.comment = CommentFromBox(teComment_->toPlainText());
  return f;
}

void EntryFormDialog::SetFields(const EntryFields& f) {
  auto put = [](QLineEdit* b, const std::string& v) {
    // Only changed text is written, since setText moves the cursor and drops the selection.
    if (b && S(b->text()) != v) b->setText(Q(v));
  };
  put(teStartMonth_, f.month);
  put(teStartDay_, f.day);
  put(teStartHour_, f.startHour);
  put(teStartMin_, f.startMin);
  put(teStartSec_, f.startSec);
  put(teEndHour_, f.endHour);
  put(teEndMin_, f.endMin);
  put(teEndSec_, f.endSec);
  put(teCh_, f.ch);
  put(teCount_, f.count);
  for (int n = 1; n <= 7; ++n) weekCheck_[n]->setChecked(f.week[n]);
  // Compared in the stored form, with CR LF, so that an unchanged comment keeps its cursor. A
  // changed one goes through setPlainText, which triggers CommentChanged, so the length limit
  // applies to text set here too.
  if (CommentFromBox(teComment_->toPlainText()) != f.comment) {
    teComment_->setPlainText(CommentToBox(f.comment));
    teComment_->moveCursor(QTextCursor::End);
  }
}

void EntryFormDialog::FocusEntered(QWidget* w) {
  std::optional<Field> f = FieldOf(w);
  if (!f) return;
  setWindowTitle(Q(Prompt(*f)));
  // Moving from the date boxes to another control settles the defaults. On Tuesday 2024-03-05 the
  // day-only form with day 00 gets 05 and, if no weekday is ticked and the focus did not go to a
  // weekday box, a tick at 火. The date goes first because the weekday is derived from it.
  if (!IsDateField(*f)) {
    EntryFields fields = Fields();
    ctx_.now.RefreshNow(ctx_.sched);
    FillDefaultDate(fields, kind_, ctx_.sched);
    if (*f != Field::Week) FillDefaultWeek(fields, kind_, ctx_.sched);
    SetFields(fields);
  }
  if (w == teComment_) teComment_->moveCursor(QTextCursor::End);
}

void EntryFormDialog::CommentChanged() {
  // setPlainText below emits textChanged again; the flag stops that second pass.
  if (settingComment_) return;
  RestartIdle();
  // At most 1024 characters (a line break counts as two, as stored), and no tabs (a paste).
  const QString text = teComment_->toPlainText();
  QString fixedText = text;
  fixedText.remove(QLatin1Char('\t'));
  std::string stored = LimitComment(CommentFromBox(fixedText));
  if (CommentToBox(stored) != fixedText) {
    // A cut never leaves half a CR LF behind.
    while (!stored.empty() && stored.back() == '\r') stored.pop_back();
    fixedText = CommentToBox(stored);
  }
  if (fixedText != text) {
    settingComment_ = true;
    QTextCursor c = teComment_->textCursor();
    // setPlainText sends the cursor to the start, so its position is kept and held within the
    // shortened text.
    int pos = std::min<int>(c.position(), fixedText.size());
    teComment_->setPlainText(fixedText);
    c = teComment_->textCursor();
    c.setPosition(pos);
    teComment_->setTextCursor(c);
    settingComment_ = false;
  }
}

bool EntryFormDialog::PreviewKey(QKeyEvent& e) {
  if (e.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  QWidget* focus = QApplication::focusWidget();
  // In the comment box letters are text, so T, C and the digits must reach it.
  if (focus == teComment_) return false;
  const int code = DialogKeyCode(e);
  if (code == 'T') {
    Decide();
    return true;
  }
  if (code == 'C') {
    reject();
    return true;
  }
  // E is taken only in the count box, where it enters "EL" in one stroke; CountBox itself drops
  // letters.
  if (code == 'E' && focus == teCount_) {
    teCount_->setText(Q(kCountEndlessText));
    teCount_->setCursorPosition(2);
    return true;
  }
  // With the focus on a weekday box a digit picks the day: 3 toggles 火 and moves the focus there.
  if (WeekIndex(focus) && code >= '1' && code <= '7') {
    QCheckBox* box = weekCheck_[code - '0'];
    box->toggle();
    box->setFocus();
    return true;
  }
  return false;
}

bool EntryFormDialog::eventFilter(QObject* obj, QEvent* e) {
  switch (e->type()) {
    case QEvent::FocusIn:
      // The filter may see widgets of other windows, such as a message box; those must not change
      // this form's prompt.
      if (obj->isWidgetType() && static_cast<QWidget*>(obj)->window() == this)
        FocusEntered(static_cast<QWidget*>(obj));
      break;
    case QEvent::FocusOut:
      if (obj == teComment_) {
        // Blanks are trimmed on leaving, not while typing, where they would vanish between two
        // words. Only the very end is trimmed; a final line break shields the blanks before it.
        std::string c = CommentFromBox(teComment_->toPlainText());
        std::string t = TrimTrailingBlanks(c);
        if (t != c) teComment_->setPlainText(CommentToBox(t));
      }
      break;
    case QEvent::MouseButtonPress: {
      auto it = clicks_.find(obj);
      if (it != clicks_.end()) {
        if (QWidget* target = it->second()) target->setFocus(Qt::MouseFocusReason);
      }
      break;
    }
    default:
      break;
  }
  return ZelDialog::eventFilter(obj, e);
}

void EntryFormDialog::Decide() {
  RestartIdle();
  EntryFields f = Fields();
  RegisterResult r = Register(ctx_, kind_, f, editSlot_);
  // An idle close under one of Register's boxes leaves nothing to show. A registered result goes
  // on even then, so that registered_ is set.
  if (!isVisible() && r.kind != RegisterResult::Registered) return;  // closed under a box
  // Shows the defaults Register filled in, also when the input was refused.
  SetFields(f);
  switch (r.kind) {
    case RegisterResult::Registered:
      registered_ = true;
      accept();
      break;
    case RegisterResult::Invalid:
      if (QWidget* w = FieldWidget(*r.focus)) {
        w->setFocus(Qt::OtherFocusReason);
        // Set by hand as well, because no FocusIn arrives when the field already has the focus.
        setWindowTitle(Q(Prompt(*r.focus)));
      }
      break;
    case RegisterResult::Full:
      reject();
      break;
    case RegisterResult::Declined:
      // The form stays open, so the user can shift the date and decide again.
      break;
  }
}

void EntryFormDialog::Shift(bool later) {
  RestartIdle();
  EntryFields f = Fields();
  // The result is not needed: a refusal has shown its message and left f alone, so SetFields
  // changes nothing.
  ShiftStartDate(f, kind_, later, ctx_.sched, ctx_.now, ctx_.ui);
  SetFields(f);
}

void EntryFormDialog::InsertFixed() {
  InsFixedShapeDialog dlg(fixed_, std::string(FormName(kind_)), this);
  const int r = dlg.exec();
  // The idle close may have ended this form under the insert dialog.
  if (!isVisible()) return;
  if (r == QDialog::Accepted) {
    // Read after the insert dialog has closed; the limit is applied again because the phrase
    // lengthens the comment.
    EntryFields f = Fields();
    f.comment = LimitComment(AppendFixed(fixed_, dlg.chosenRow(), f.comment));
    SetFields(f);
  }
  // Starts this form's idle time afresh after the stay in the insert dialog.
  RestartIdle();
}

}  // namespace zel
