#include "ui/digit_box_widget.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QRegularExpressionValidator>
#include <QTimer>

namespace zel {

namespace {
// Overtype of a box one character too long (same rule as the core's OvertypeField).
struct Over {
  std::string text;
  int caret;
};
Over OvertypeField(const std::string& text, int caret, int width) {
  if (static_cast<int>(text.size()) != width + 1) return {text, caret};
  if (caret <= width) return {text.substr(0, caret) + text.substr(text.size() - (width - caret)), caret};
  return {text.substr(1), width};
}
}  // namespace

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
