// The least a Qt Widgets window like zel's costs to show: one window with the same fonts (the
// list font, the bold clock) and the same widgets as zel's main window, the lists empty, and
// nothing else. It marks "main" and "window-painted" as zel does (ZEL_STARTUP_TRACE=1), so
// scripts/startup-time gives zel's first paint as a ratio to it.

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "scheduler/startup_trace.h"
#include "ui/list_font.h"

namespace {

class Window final : public QWidget {
 protected:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::Paint && !painted_) {
      painted_ = true;
      zel::StartupMark("window-painted");
    }
    return QWidget::event(e);
  }

 private:
  bool painted_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  zel::StartupMark("main");
  QApplication app(argc, argv);
  Window w;
  const QFont listFont = zel::ListFont();
  auto* top = new QHBoxLayout;
  auto* sysCol = new QVBoxLayout;
  auto* sysHead = new QLabel(QStringLiteral("No システム名"), &w);
  sysHead->setFont(listFont);
  auto* listSys = new QListWidget(&w);
  listSys->setFont(listFont);
  sysCol->addWidget(sysHead);
  sysCol->addWidget(listSys);
  auto* clock = new QFrame(&w);
  clock->setFrameShape(QFrame::StyledPanel);
  auto* date = new QLabel(QStringLiteral("2027/01/01 (金)"), clock);
  auto* time = new QLabel(QStringLiteral("00:00:00"), clock);
  QFont big = w.font();
  big.setPointSize(big.pointSize() + 8);
  big.setBold(true);
  time->setFont(big);
  auto* clockLayout = new QVBoxLayout(clock);
  clockLayout->addWidget(date);
  clockLayout->addWidget(time);
  auto* buttons = new QGridLayout;
  int i = 0;
  for (const char* t : {"新規予約(N)", "詳細予約(Y)", "スリープ(S)", "履歴(R)", "その他(O)"})
    buttons->addWidget(new QPushButton(QString::fromUtf8(t), &w), i / 2, i % 2), ++i;
  auto* right = new QVBoxLayout;
  right->addWidget(clock);
  right->addLayout(buttons);
  top->addLayout(sysCol);
  top->addLayout(right);
  auto* pgmHead = new QLabel(QStringLiteral("No 開始日時 終了 CH 回数 曜日 コメント"), &w);
  pgmHead->setFont(listFont);
  auto* listPgm = new QListWidget(&w);
  listPgm->setFont(listFont);
  const int rowH = QFontMetrics(listFont).height() + 2;
  listSys->setFixedSize(QFontMetrics(listFont).horizontalAdvance(QString(36, QLatin1Char('0'))) + 30, rowH * 9 + 6);
  listPgm->setFixedSize(QFontMetrics(listFont).horizontalAdvance(QString(76, QLatin1Char('0'))) + 30, rowH * 12 + 6);
  auto* main = new QVBoxLayout(&w);
  main->addLayout(top);
  main->addWidget(pgmHead);
  main->addWidget(listPgm);
  main->addWidget(new QLineEdit(&w));
  main->addWidget(new QLineEdit(&w));
  w.setWindowTitle(QStringLiteral("Zellomat"));
  w.show();
  return app.exec();
}
