#pragma once
// A fixed-width digit box (widths 2, 3, 5) edited in overtype mode: it takes only the digits
// and Backspace (keypad digits count), and a digit typed into a full box replaces the one after
// the caret, or scrolls the box when typed at its end.

#include <QLineEdit>

namespace zel {

class DigitBox : public QLineEdit {
  Q_OBJECT
 public:
  DigitBox(int width, QWidget* parent = nullptr);
  int width() const = delete;
  // The number in the box (0 when empty).
  int Value() const { return text().toInt(); }
  // Fills the box with `v` in `Width` digits, leading zeros.
  void SetValue(int v);
  // The caret moves to the end whenever the box gets the focus (the COM port box).
  void SetCaretToEndOnFocus(bool on) { caretToEnd_ = on; }

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;

 private:
  void Overtype();

  int width_;
  bool caretToEnd_ = false;
};

}  // namespace zel
