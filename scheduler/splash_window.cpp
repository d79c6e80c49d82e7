/*
 * Shows a modal splash for a given number of milliseconds; showing it starts the timer that
 * accepts the dialog, so a caller's exec returns by itself.
 */
#include "scheduler/splash_window.h"

#include <QCloseEvent>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/zel_dialog.h"

namespace zel {

SplashWindow::SplashWindow(int ms, QWidget* parent)
    : QDialog(parent, Qt::SplashScreen | Qt::FramelessWindowHint), ms_(ms) {
  setObjectName("Splash");
  setModal(true);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(255, 255, 0));
  pal.setColor(QPalette::WindowText, Qt::black);
  setPalette(pal);
  auto* title = new QLabel("ZEL TORVAN", this);
  QFont f = title->font();
  f.setPointSize(32);
  f.setBold(true);
  title->setFont(f);
  auto* line1 = new QLabel("Zellomat for TORVAN2/2+/2+USB", this);
  auto* line2 = new QLabel("Ver20.00 Windows9x/Me/NT4.0/2000/XP", this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(40, 30, 40, 30);
  for (QLabel* l : {title, line1, line2}) {
    l->setAlignment(Qt::AlignCenter);
    layout->addWidget(l);
  }
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

void SplashWindow::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Applies the layout's fixed size now, so that centring works with the final size and not an
  // earlier one.
  if (layout()) layout()->activate();
  CentreOnScreen(*this);
  QTimer::singleShot(ms_, this, [this] {
    // Set before accept, because closing the dialog may send a close event, which closeEvent
    // refuses while this is false.
    done_ = true;
    accept();
  });
}

void SplashWindow::closeEvent(QCloseEvent* e) {
  // Only its own timer closes it (a window manager's close is refused).
  if (!done_) e->ignore();
}

}  // namespace zel
