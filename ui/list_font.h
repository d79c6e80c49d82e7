#pragma once
// The list font: a monospaced Japanese font in which a full-width character takes exactly two
// half-width columns, so list lines line up under their headings.

#include <QFont>
#include <QString>

class QWidget;

namespace zel {

// "Noto Sans Mono CJK JP", else "IPAGothic" (both keep the 1:2 ratio; the generic "monospace"
// does not). Noto at 14 px measures 6.98/13.98, so even sizes from 16 px (8/16) up. Without a
// size: 16 px, or more when the user's font is larger (ListPixelSize).
QFont ListFont(int pixelSize = 0);
// The even pixel size of the list font for a user font of `uiPixelSize` pixels: 16 for the usual
// 12..13 px, growing with larger fonts.
int ListPixelSize(int uiPixelSize);
// True when, in `font`, `fullWidth` characters measure exactly twice as many half-width ones.
bool KeepsTwoColumns(const QFont& font);
// Width in pixels of `columns` half-width columns of the font.
int ColumnsWidth(const QFont& font, int columns);

}  // namespace zel
