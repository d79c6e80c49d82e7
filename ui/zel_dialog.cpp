#include "ui/zel_dialog.h"

#include <algorithm>

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QMessageBox>
#include <QScreen>
#include <cstdlib>

#include "core/list_lines.h"

namespace zel {

int VirtualKeyCode(const QKeyEvent& e) {
  int k = e.key();
  if (k >= Qt::Key_0 && k <= Qt::Key_9)
    return (e.modifiers() & Qt::KeypadModifier) ? 96 + (k - Qt::Key_0) : 48 + (k - Qt::Key_0);
  if (k >= Qt::Key_A && k <= Qt::Key_Z) return 65 + (k - Qt::Key_A);
  switch (k) {
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Tab: return 9;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 13;
    case Qt::Key_Escape: return 27;
    case Qt::Key_Space: return 32;
    default: return 0;
  }
}

int KitIdleMs(int ms) {
  if (ms <= 0) return ms;
  const char* v = std::getenv("ZEL_IDLE_MS");
  if (!v || !*v) return ms;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  return (*end == 0 && n > 0 && n <= 24L * 3600 * 1000) ? static_cast<int>(n) : ms;
}

int DialogKeyCode(const QKeyEvent& e) { return NormalizeKeyCode(VirtualKeyCode(e)); }

bool IsCharacterKey(const QKeyEvent& e) {
  if (e.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  const QString t = e.text();
  return !t.isEmpty() && t.at(0).isPrint();
}

void CentreOnScreen(QWidget& w) {
  QScreen* s = w.screen() ? w.screen() : QGuiApplication::primaryScreen();
  if (!s) return;
  QRect r = s->availableGeometry();
  QSize size = w.frameGeometry().size().expandedTo(w.size());
  if (size.isEmpty()) size = w.sizeHint();
  // A window larger than the screen (a small screen at 200 %) keeps its title bar and top-left
  // corner on it.
  w.move(std::max(r.left(), r.center().x() - size.width() / 2),
         std::max(r.top(), r.center().y() - size.height() / 2));
}

ZelDialog::ZelDialog(QWidget* parent) : QDialog(parent) {
  setModal(true);
  // No help button, no close box: dialogs end by their own buttons or by the idle close.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  idle_.setSingleShot(true);
  connect(&idle_, &QTimer::timeout, this, &ZelDialog::IdleTimeout);
}

ZelDialog::~ZelDialog() {
  if (filtering_) qApp->removeEventFilter(this);
}

void ZelDialog::SetIdleCloseMs(int ms) {
  idleMs_ = ms;
  if (ms <= 0)
    idle_.stop();
  else if (isVisible())
    RestartIdle();
}

void ZelDialog::RestartIdle() {
  if (idleMs_ > 0) idle_.start(KitIdleMs(idleMs_));
}

void ZelDialog::BindKey(int code, std::function<void()> action) { keys_[code] = std::move(action); }

bool ZelDialog::PreviewKey(QKeyEvent& e) {
  auto it = keys_.find(DialogKeyCode(e));
  if (it == keys_.end() || (e.modifiers() & (Qt::ControlModifier | Qt::AltModifier))) return false;
  it->second();
  return true;
}

bool ZelDialog::IsActivity(QObject*, QEvent* e) { return e->type() == QEvent::FocusIn; }

bool ZelDialog::Owns(QObject* obj) const {
  if (!obj->isWidgetType()) return false;
  auto* w = static_cast<QWidget*>(obj);
  return w == this || w->window() == this;
}

bool ZelDialog::eventFilter(QObject* obj, QEvent* e) {
  // The application filter sees a key first at the focused control (and again at each parent
  // it propagates to, where an unbound key simply passes again).
  if (!Owns(obj)) return false;
  switch (e->type()) {
    case QEvent::KeyPress: {
      RestartIdle();
      return PreviewKey(*static_cast<QKeyEvent*>(e));
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
      RestartIdle();
      return false;
    case QEvent::FocusIn: {
      // The focus coming back with the window (after the macro runner's window or a box) is
      // nobody's doing: only a move inside the dialog counts.
      const Qt::FocusReason why = static_cast<QFocusEvent*>(e)->reason();
      if (why != Qt::ActiveWindowFocusReason && why != Qt::PopupFocusReason && IsActivity(obj, e))
        RestartIdle();
      return false;
    }
    default:
      if (IsActivity(obj, e)) RestartIdle();
      return false;
  }
}

void ZelDialog::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // The layout sets the final size first; the frame comes once the window is mapped.
  if (layout()) layout()->activate();
  CentreOnScreen(*this);
  if (!centred_) {
    centred_ = true;
    QTimer::singleShot(0, this, [this] { CentreOnScreen(*this); });
  }
  if (!filtering_) {
    qApp->installEventFilter(this);
    filtering_ = true;
  }
  // A dialog shown now has its own idle time: boxes over it wait theirs again.
  ScreenHold::Resumed();
  RestartIdle();
}

void ZelDialog::hideEvent(QHideEvent* e) {
  idle_.stop();
  if (filtering_) {
    qApp->removeEventFilter(this);
    filtering_ = false;
  }
  QDialog::hideEvent(e);
}

namespace {

struct HoldState {
  std::function<bool()> held;
  bool idleExpired = false;
  bool closing = false;
};

HoldState& Hold() {
  static HoldState h;
  return h;
}

}  // namespace

void ScreenHold::SetHeld(std::function<bool()> held) {
  Hold().held = std::move(held);
  Hold().idleExpired = false;
}

bool ScreenHold::Held() { return Hold().held ? Hold().held() : true; }

void ScreenHold::Resumed() { Hold().idleExpired = false; }

void ScreenHold::NoteIdleClose() { Hold().idleExpired = true; }

void ScreenHold::SetClosing(bool closing) {
  Hold().closing = closing;
  if (closing) CloseBoxes();
}

bool ScreenHold::CloseAtOnce() { return Hold().closing || (Hold().idleExpired && Held()); }

void ScreenHold::CloseBoxes() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
      box->setProperty(kUnansweredProperty, true);
      box->close();
    }
}

void ZelDialog::IdleTimeout() {
  ScreenHold::NoteIdleClose();
  // Boxes and dialogs opened over this one go first (a question left unanswered counts as No).
  for (int guard = 0; guard < 16; ++guard) {
    QWidget* top = QApplication::activeModalWidget();
    if (!top || top == this || !isVisible()) break;
    top->setProperty(kUnansweredProperty, true);
    top->close();
  }
  emit idleClosed();
  reject();
}

}  // namespace zel
