/*
 * Builds a small fixed-size status window with two labels and shows the job's messages as modal
 * boxes. Two environment switches are read once, at construction; every box goes through one
 * function that consults them to log, to show or to return at once. A request to close is refused
 * until the program has allowed it.
 */
#include "postproc/sondrix_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>

namespace zel::postproc {
namespace {

// On means set, not empty and not exactly "0", so "false" or "00" also switches it on.
bool EnvOn(const char* name) {
  const char* v = std::getenv(name);
  return v && *v && std::string(v) != "0";
}

}  // namespace

SondrixWindow::SondrixWindow()
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint |
                           Qt::CustomizeWindowHint),
      log_(EnvOn("ZEL_UI_LOG")),
      auto_(EnvOn("ZEL_UI_AUTO")) {
  setObjectName("SondrixWindow");
  setWindowTitle(QStringLiteral("変換中"));
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(255, 192, 255));
  // Dark text on the pink window in every theme.
  pal.setColor(QPalette::WindowText, Qt::black);
  pal.setColor(QPalette::Text, Qt::black);
  setPalette(pal);
  setAutoFillBackground(true);

  line1_ = new QLabel(QStringLiteral("ＷＡＶＥファイルの処理中"), this);
  line1_->setObjectName("Line1");
  line2_ = new QLabel(this);
  line2_->setObjectName("Line2");
  line2_->setWordWrap(true);
  line2_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  line2_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  const int lineHeight = fontMetrics().lineSpacing();
  line2_->setFixedHeight(lineHeight * 3);
  auto* lay = new QVBoxLayout(this);
  lay->addWidget(line1_);
  lay->addWidget(line2_);
  setFixedSize(fontMetrics().horizontalAdvance(QLatin1Char('M')) * 48, lineHeight * 4 + 40);

  // Without a primary screen the window system chooses the position.
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    QRect r = s->availableGeometry();
    move(r.center() - QPoint(width() / 2, height() / 2));
  }
}

void SondrixWindow::ShowStatus(const std::string& line1, const std::string& line2) {
  line1_->setText(QString::fromStdString(line1));
  line2_->setText(QString::fromStdString(line2));
}

void SondrixWindow::Box(const std::string& title, const std::string& text, bool warning) {
  if (log_ || auto_) {
    std::string line = title + "\t";
    // Line breaks in the text become a literal \n, which keeps it on one log line; "a\r\nb" gets
    // two marks.
    for (char c : text) line += (c == '\n' || c == '\r') ? std::string("\\n") : std::string(1, c);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  }
  if (auto_) return;
  QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::NoIcon, QString::fromStdString(title),
                  QString::fromStdString(text), QMessageBox::Ok, this);
  box.setObjectName("ZelMessageBox");
  // Blocks the caller in a nested event loop until the box is answered, so other events can still
  // be handled meanwhile.
  box.exec();
}

void SondrixWindow::Warn(const std::string& title, const std::string& text) { Box(title, text, true); }

void SondrixWindow::Plain(const std::string& text) { Box("", text, false); }

void SondrixWindow::closeEvent(QCloseEvent* e) {
  // An ignored close event leaves the window open, and this holds for a close() made by the
  // program too.
  if (closable_) e->accept();
  else e->ignore();
}

}  // namespace zel::postproc
