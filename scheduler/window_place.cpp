/*
 * Turns the window's place into stored twips and back. Both directions take the screen from
 * ScreenOf and the scale from TwipsPerPixel, so a place saved and restored on the same screen
 * comes back to the same pixel.
 */
#include "scheduler/window_place.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

#include "core/data_files.h"

namespace zel {
namespace {

QScreen* ScreenOf(const QWidget& w) {
  return w.screen() ? w.screen() : QGuiApplication::primaryScreen();
}

}  // namespace

double TwipsPerPixel(const QWidget& w) {
  QScreen* s = ScreenOf(w);
  const double dpi = s ? s->logicalDotsPerInchX() : 96.0;
  // There are 1440 twips to the inch, so 96 dpi gives 15 per pixel. A density of zero or less
  // counts as 96, which keeps the divisions in RestoreWindowPlace finite.
  return 1440.0 / (dpi > 0 ? dpi : 96.0);
}

void RestoreWindowPlace(QWidget& w, const std::filesystem::path& dir) {
  WindowPos pos;
  if (!LoadWindowPos(dir, pos)) return;
  QScreen* s = ScreenOf(w);
  const QRect screen = s ? s->geometry() : QRect(0, 0, 1024, 768);
  const QSize size = w.frameGeometry().size();
  const double tpp = TwipsPerPixel(w);
  // A window larger than the screen keeps its title bar on the screen.
  const int left = std::max(
      0, ClampWindowCoord(static_cast<int>(pos.left / tpp), size.width(), screen.width()));
  const int top = std::max(
      0, ClampWindowCoord(static_cast<int>(pos.top / tpp), size.height(), screen.height()));
  w.move(screen.x() + left, screen.y() + top);
}

FileResult SaveWindowPlace(const QWidget& w, const std::filesystem::path& dir) {
  const double tpp = TwipsPerPixel(w);
  QScreen* s = ScreenOf(w);
  const QPoint origin = s ? s->geometry().topLeft() : QPoint();
  const QPoint p = w.frameGeometry().topLeft() - origin;
  // Adding 0.5 before the cast rounds: 100 pixels at 15 twips are stored as 1500.
  WindowPos pos{static_cast<int>(p.x() * tpp + 0.5), static_cast<int>(p.y() * tpp + 0.5)};
  return SaveWindowPos(dir, pos);
}

}  // namespace zel
