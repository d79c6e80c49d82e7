#include "ui/digit_box_widget.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QRegularExpressionValidator>
#include <QTimer>

#include "core/list_lines.h"

namespace zel {


DigitBox::DigitBox(int width, QWidget* parent) : QLineEdit(parent), width_(width) {
  // One character more than the width: the keystroke lands, then Overtype trims it back.
  setMaxLength(width + 1);
  setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), this));
  setText(QString(width, QLatin1Char('0')));
  connect(this, &QLineEdit::textEdited, this, &DigitBox::Overtype);
}

void DigitBox::SetValue(int v) {
  setText(QString::number(v).rightJustified(width_, QLatin1Char('0'), true));
}

void DigitBox::keyPressEvent(QKeyEvent* e) {
  const QString t = e->text();
  if (!t.isEmpty() && t.at(0).isPrint() && !(t.size() == 1 && t.at(0).isDigit() &&
                                             t.at(0).unicode() < 128)) {
    e->accept();  // letters, blanks and signs go nowhere
    return;
  }
  QLineEdit::keyPressEvent(e);
}

void DigitBox::focusInEvent(QFocusEvent* e) {
  QLineEdit::focusInEvent(e);
  if (caretToEnd_) {
    // After Qt has placed the caret for the click or the Tab.
    QTimer::singleShot(0, this, [this] {
      deselect();
      setCursorPosition(text().size());
    });
  }
}

void DigitBox::Overtype() {
  const std::string before = text().toStdString();
  int caret = cursorPosition();
  auto out = OvertypeField(before, caret, width_);
  if (out.text != before) {
    const QSignalBlocker block(this);
    setText(QString::fromStdString(out.text));
    setCursorPosition(out.caret);
  }
}

}  // namespace zel
