/*
 * Lets the user move a reservation's next start on by a one-digit count and see the result before
 * it is stored. The constructor copies the reservation from (SelSys, slot) into the two work
 * records; a digit key recomputes the preview record from the untouched scratch copy and redraws
 * the right-hand frame. Only Decide writes back, by handing the preview to ApplySkip, so leaving
 * with "キャンセル" changes nothing but the work records. SelSys must stay the same while the window is
 * open, because ApplySkip uses it again.
 */
#include "editing/skip_dialog.h"

#include <QFontInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "core/list_lines.h"
#include "ui/list_font.h"
#include "ui/metrics.h"

namespace zel {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

QLabel* ListLabel(const QString& text, const char* name, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(name);
  l->setFont(ListFont());
  // The skip line holds the reservation's comment, so QLabel must not take text with tags in it
  // for rich text.
  l->setTextFormat(Qt::PlainText);
  return l;
}

// One of the two frames: date, weekday row, marker row above it.
QGroupBox* DateFrame(const char* title, const Pgm& g, int n, QLabel** date, QLabel** marker,
                     QWidget* parent) {
  auto* box = new QGroupBox(QString::fromUtf8(title), parent);
  auto* lay = new QVBoxLayout(box);
  *date = ListLabel(Q(DateText(DatePart(g.PgmStart))), n == 1 ? "LaDate1" : "LaDate2", box);
  *marker = ListLabel(Q(StartDayMarker(g)), n == 1 ? "LaStartDay1" : "LaStartDay2", box);
  // Keeps its height when empty, so the weekday row does not jump.
  (*marker)->setMinimumHeight((*marker)->fontMetrics().height());
  auto* week = ListLabel(Q(WeekMarks(g.PgmWeek)), n == 1 ? "LaWeek1" : "LaWeek2", box);
  lay->addWidget(*date);
  lay->addWidget(*marker);
  lay->addWidget(week);
  return box;
}

}  // namespace

SkipDialog::SkipDialog(EditContext& ctx, int slot, QWidget* parent)
    : ZelDialog(parent), ctx_(ctx), slot_(slot) {
  setObjectName("Skip");
  setWindowTitle("スキップ設定");
  Schedule& s = ctx_.sched;
  s.CopyPgm(0, 0, s.SelSys, slot_);
  // The preview starts as a plain copy, so "決定" before any digit key hands over a record moved by
  // nothing.
  s.CopyPgm(1, 0, 0, 0);
  const Pgm& g = s.ScratchPgm();

  auto* count = new QGroupBox("回数(K)", this);
  count->setObjectName("FrameSkip");
  auto* countLay = new QVBoxLayout(count);
  teSkip_ = new QLineEdit("0", count);
  teSkip_->setObjectName("TeSkip");
  QFont big = teSkip_->font();
  // QFontInfo gives the pixel size really in use, since a font set in points reports -1 itself. 13
  // pixels become 32.
  big.setPixelSize(QFontInfo(big).pixelSize() * 5 / 2);
  teSkip_->setFont(big);
  teSkip_->setAlignment(Qt::AlignCenter);
  teSkip_->setMaximumWidth(CharsWidth(big, 2) + CharsWidth(font(), 3));
  // Two digits are let in so that a new digit can be typed beside the old one; SkipEdited then
  // cuts back to one.
  teSkip_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,2}"), teSkip_));
  countLay->addWidget(teSkip_);
  connect(teSkip_, &QLineEdit::textEdited, this, &SkipDialog::SkipEdited);

  QLabel *date1 = nullptr, *marker1 = nullptr;
  auto* before = DateFrame("変更前", g, 1, &date1, &marker1, this);
  auto* after = DateFrame("変更後", s.PreviewPgm(), 2, &laDate2_, &laStartDay2_, this);

  auto* head = ListLabel("開始時間  終了時間   CH  残   コメント", "LaSonotaHead", this);
  auto* line = ListLabel(Q(SkipLine(g)), "LaSonotaHyouji", this);

  auto* coEnd = new QPushButton("  決定(T)  ", this);
  coEnd->setObjectName("CoEnd");
  coEnd->setAutoDefault(false);
  auto* coCancel = new QPushButton("キャンセル(C)", this);
  coCancel->setObjectName("CoCancel");
  coCancel->setAutoDefault(false);
  connect(coEnd, &QPushButton::clicked, this, &SkipDialog::Decide);
  connect(coCancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* top = new QHBoxLayout;
  top->addWidget(count);
  top->addWidget(before);
  top->addWidget(after);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(coEnd);
  buttons->addWidget(coCancel);
  auto* lay = new QVBoxLayout(this);
  lay->addLayout(top);
  lay->addWidget(head);
  lay->addWidget(line);
  lay->addLayout(buttons);

  for (int d = 0; d <= 9; ++d) BindKey('0' + d, [this, d] { SetSkip(d); });
  BindKey('K', [this] { teSkip_->setFocus(); });
  BindKey('T', [this] { Decide(); });
  BindKey('C', [this] { reject(); });
  teSkip_->setFocus();
}

void SkipDialog::SetSkip(int n) {
  teSkip_->setText(QString::number(n));
  teSkip_->setCursorPosition(1);
  Schedule& s = ctx_.sched;
  // Counted from the scratch copy, not from the last preview: 3 followed by 2 moves on by two
  // occurrences, not five.
  s.PreviewPgm() = SkipPreview(s.ScratchPgm(), n);
  ShowPreview();
}

void SkipDialog::SkipEdited() {
  // One digit: of two, the first stays when the caret stands after it, else the last. The
  // preview follows the digit keys only.
  QString t = teSkip_->text();
  if (t.size() < 2) return;
  const int caret = teSkip_->cursorPosition();
  // The digit just typed wins: 5 typed after 3 gives "35" with the caret at 2 and leaves 5; typed
  // before it, "53" with the caret at 1 leaves 5 too.
  t = caret == 1 ? t.left(1) : t.right(1);
  teSkip_->setText(t);
  teSkip_->setCursorPosition(1);
}

void SkipDialog::ShowPreview() {
  const Pgm& p = ctx_.sched.PreviewPgm();
  laDate2_->setText(Q(DateText(DatePart(p.PgmStart))));
  laStartDay2_->setText(Q(StartDayMarker(p)));
}

void SkipDialog::Decide() {
  ApplySkip(ctx_, slot_, ctx_.sched.PreviewPgm());
  accept();
}

bool SkipDialog::eventFilter(QObject* obj, QEvent* e) {
  // A click in the count frame goes to the field; the event is still passed on below.
  if (e->type() == QEvent::MouseButtonPress && obj->objectName() == "FrameSkip" &&
      obj->parent() == this)
    teSkip_->setFocus();
  return ZelDialog::eventFilter(obj, e);
}

}  // namespace zel
