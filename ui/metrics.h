#pragma once
// Sizes taken from the font, not from pixels, so that windows follow the user's font size and
// the screen's scale (200 % included); and fixed window colours with a text colour that stays
// readable under a dark theme.

#include <QColor>
#include <QFont>
#include <QSize>

class QWidget;

namespace zel {

// Width of `n` average characters (the digit 0) of `font`, rounded up.
int CharsWidth(const QFont& font, double n);
// Height of `n` lines of `font` (line spacing), rounded up.
int LinesHeight(const QFont& font, double n);
// A size of `cols` characters by `lines` lines of `font`.
QSize TextSize(const QFont& font, double cols, double lines);
// Black or white, whichever reads better on `background`.
QColor TextColorOn(const QColor& background);
// `wanted` (a text colour that carries a meaning, as red for a source and blue for a target),
// made lighter or darker only as far as needed to read on `background` (a contrast of 3.5:1).
QColor ReadableOn(const QColor& wanted, const QColor& background);
// Text of `w` in `wanted`, readable on the window colour of its palette (a dark theme too).
void SetTextColor(QWidget* w, const QColor& wanted);
// `w` keeps `background` in every theme, with text (and its disabled form) readable on it.
void SetFixedColors(QWidget* w, const QColor& background);

}  // namespace zel
