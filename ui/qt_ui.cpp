/*
 * Shows message, notice and question boxes and logs them to standard error. Message and Ask build
 * a modal box and run it through Exec, which can close it after an idle time and then reports it
 * as unanswered. Notify instead leaves a non-modal box open that closes and deletes itself. In
 * automatic mode no box appears: the text is logged and Ask returns its default answer.
 */
#include "ui/qt_ui.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "ui/line_breaks.h"
#include "ui/zel_dialog.h"

namespace zel {
namespace {

// Unset, empty and "0" mean off; any other value, "no" included, means on.
bool EnvOn(const char* name) {
  const char* v = std::getenv(name);
  return v && *v && std::string(v) != "0";
}

void WriteLog(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

QMessageBox::Icon ToQt(MsgIcon icon) {
  switch (icon) {
    case MsgIcon::Information: return QMessageBox::Information;
    case MsgIcon::Warning: return QMessageBox::Warning;
    case MsgIcon::Critical: return QMessageBox::Critical;
    case MsgIcon::Question: return QMessageBox::Question;
  }
  return QMessageBox::NoIcon;
}

// Boxes belong to the active window; none (start-up, the tray) centres them on the screen.
void Centre(QMessageBox& box) {
  box.adjustSize();
  if (!box.parentWidget()) CentreOnScreen(box);
}

// Keys and clicks in a box restart its idle time.
class BoxActivity final : public QObject {
 public:
  BoxActivity(QMessageBox& box, QTimer& idle) : box_(box), idle_(idle) {}
  bool eventFilter(QObject* obj, QEvent* e) override {
    const auto t = e->type();
    // The filter sits on the application and sees the events of other windows too, hence the
    // comparison with the box. A timer that is not running must not be started here.
    if ((t == QEvent::KeyPress || t == QEvent::MouseButtonPress) && idle_.isActive() &&
        obj->isWidgetType() && static_cast<QWidget*>(obj)->window() == &box_)
      idle_.start();
    return false;
  }

 private:
  QMessageBox& box_;
  QTimer& idle_;
};

}  // namespace

QString BoxText(const std::string& text) { return ToLineFeeds(text); }

// The CR of a CR LF is dropped so that the pair gives one mark: a CR LF b CR c becomes a\nb\nc
// after the title and TAB.
std::string LogLine(const std::string& title, const std::string& text) {
  std::string out = title + "\t";
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (c == '\r' || c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

QtUi::QtUi()
    : log_(EnvOn("ZEL_UI_LOG")), auto_(EnvOn("ZEL_UI_AUTO")), boxIdleMs_(kIdleCloseMs) {}

// Returns false when nobody answered, with result untouched if the box was never run. An idleMs of
// 0 takes the usual time, boxIdleMs_, and the timer runs only if the screen is held when the box
// opens.
bool QtUi::Exec(QMessageBox& box, const std::string& title, int idleMs, int& result) {
  bool answered = true;
  if (ScreenHold::CloseAtOnce()) {
    answered = false;
  } else {
    QTimer idle;
    idle.setSingleShot(true);
    BoxActivity activity(box, idle);
    if (ScreenHold::Held()) {
      QObject::connect(&idle, &QTimer::timeout, &box, [&box] {
        // Set before closing, since exec() returns a result for an idle close as well.
        box.setProperty(kUnansweredProperty, true);
        box.close();
      });
      idle.start(KitIdleMs(idleMs > 0 ? idleMs : boxIdleMs_));
      qApp->installEventFilter(&activity);
    }
    result = box.exec();
    qApp->removeEventFilter(&activity);
    answered = !box.property(kUnansweredProperty).toBool();
  }
  if (!answered && log_) WriteLog("(idle close)\t" + title);
  return answered;
}

void QtUi::Message(const std::string& title, const std::string& text, MsgIcon icon) {
  if (log_ || auto_) WriteLog(LogLine(title, text));
  if (auto_) return;
  QMessageBox box(ToQt(icon), QString::fromStdString(title), BoxText(text), QMessageBox::Ok,
                  QApplication::activeWindow());
  box.setObjectName("ZelMessageBox");
  Centre(box);
  int result = 0;
  Exec(box, title, 0, result);
}

void QtUi::Notify(const std::string& title, const std::string& text, MsgIcon icon) {
  if (log_ || auto_) WriteLog(LogLine(title, text));
  if (auto_ || ScreenHold::CloseAtOnce()) return;
  const QString qTitle = QString::fromStdString(title), qText = BoxText(text);
  // The same notice still on screen is not stacked up; the open box keeps its own running time.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* open = qobject_cast<QMessageBox*>(w);
        open && open->objectName() == QLatin1String("ZelNoticeBox") && open->isVisible() &&
        open->windowTitle() == qTitle && open->text() == qText)
      return;
  // No parent: the box outlives the window that was active (the runner's).
  auto* box = new QMessageBox(ToQt(icon), qTitle, qText, QMessageBox::Ok);
  box->setObjectName("ZelNoticeBox");
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::NonModal);
  auto* idle = new QTimer(box);
  idle->setSingleShot(true);
  // Runs after Notify has returned, so title and log_ are captured as copies.
  QObject::connect(idle, &QTimer::timeout, box, [box, log = log_, title] {
    box->setProperty(kUnansweredProperty, true);
    if (log) WriteLog("(idle close)\t" + title);
    box->close();
  });
  // Started whether or not the screen is held, unlike the timer in Exec, and input does not
  // restart it.
  idle->start(KitIdleMs(boxIdleMs_));
  Centre(*box);
  box->show();
}

Answer QtUi::Ask(const std::string& title, const std::string& text, bool defaultYes, int idleMs) {
  if (auto_) {
    WriteLog(LogLine(title, text) + (defaultYes ? "\t?Y" : "\t?N"));
    return defaultYes ? Answer::Yes : Answer::No;
  }
  if (log_) WriteLog(LogLine(title, text));
  QMessageBox box(QMessageBox::Question, QString::fromStdString(title), BoxText(text),
                  QMessageBox::Yes | QMessageBox::No, QApplication::activeWindow());
  box.setObjectName("ZelQuestionBox");
  // Y and N answer as in every other dialog of the program.
  box.button(QMessageBox::Yes)->setText(QStringLiteral("はい(&Y)"));
  box.button(QMessageBox::No)->setText(QStringLiteral("いいえ(&N)"));
  box.setDefaultButton(defaultYes ? QMessageBox::Yes : QMessageBox::No);
  box.setEscapeButton(QMessageBox::No);
  Centre(box);
  int result = QMessageBox::No;
  // Closing the box by the timer gives the escape button's No in result, so only the return value
  // of Exec tells it from an answered No.
  if (!Exec(box, title, idleMs, result)) return Answer::Unanswered;
  return result == QMessageBox::Yes ? Answer::Yes : Answer::No;
}

// The sound is made in automatic mode too.
void QtUi::Beep() {
  if (log_ || auto_) WriteLog("beep");
  QApplication::beep();
}

}  // namespace zel
