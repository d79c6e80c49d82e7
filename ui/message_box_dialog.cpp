/*
 * Shows modal message and question boxes, or only logs them, under two switches read once when the
 * object is made. A call first writes its log line, then either returns at once in automatic mode
 * or builds the box, centres it if it has no parent, and blocks in exec() until it is closed.
 */
#include "ui/message_box_dialog.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <cstdio>
#include <cstdlib>

namespace zel {
namespace {

// Unset, empty and exactly "0" count as off; any other value, "00" included, is on.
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
  // Reached only by a value outside the four cases.
  return QMessageBox::NoIcon;
}

// Boxes belong to the active window; none (start-up, the tray) centres them on the screen.
void Centre(QMessageBox& box) {
  // Sized before it is shown, because the centring below halves the box's width and height.
  box.adjustSize();
  if (box.parentWidget()) return;
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    QRect r = s->availableGeometry();
    box.move(r.center() - QPoint(box.width() / 2, box.height() / 2));
  }
}

}  // namespace

QString BoxText(const std::string& text) {
  QString t = QString::fromStdString(text);
  t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return t;
}

std::string LogLine(const std::string& title, const std::string& text) {
  std::string out = title + "\t";
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // The CR of a pair is dropped and its LF writes the mark, so "a CR LF b" yields one mark, not
    // two; a lone CR gets its own.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (c == '\r' || c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

QtUi::QtUi() : log_(EnvOn("ZEL_UI_LOG")), auto_(EnvOn("ZEL_UI_AUTO")) {}

void QtUi::Message(const std::string& title, const std::string& text, MsgIcon icon) {
  if (log_ || auto_) WriteLog(LogLine(title, text));
  if (auto_) return;
  QMessageBox box(ToQt(icon), QString::fromStdString(title), BoxText(text), QMessageBox::Ok,
                  QApplication::activeWindow());
  box.setObjectName("ZelMessageBox");
  Centre(box);
  box.exec();
}

bool QtUi::AskYesNo(const std::string& title, const std::string& text, bool defaultYes) {
  if (auto_) {
    // Logged even when ZEL_UI_LOG is off, so an automatic answer leaves a trace.
    WriteLog(LogLine(title, text) + (defaultYes ? "\t?Y" : "\t?N"));
    return defaultYes;
  }
  if (log_) WriteLog(LogLine(title, text));
  QMessageBox box(QMessageBox::Question, QString::fromStdString(title), BoxText(text),
                  QMessageBox::Yes | QMessageBox::No, QApplication::activeWindow());
  box.setObjectName("ZelQuestionBox");
  // Y and N answer as in every other dialog of the program.
  box.button(QMessageBox::Yes)->setText(QStringLiteral("はい(&Y)"));
  box.button(QMessageBox::No)->setText(QStringLiteral("いいえ(&N)"));
  box.setDefaultButton(defaultYes ? QMessageBox::Yes : QMessageBox::No);
  // Escape gives No even when Yes is the default button.
  box.setEscapeButton(QMessageBox::No);
  Centre(box);
  return box.exec() == QMessageBox::Yes;
}

void QtUi::Beep() {
  if (log_ || auto_) WriteLog("beep");
  QApplication::beep();
}

}  // namespace zel
