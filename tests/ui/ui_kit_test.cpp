// The dialog kit: idle close, key routing, digit boxes, the list font, the message boxes.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "support/env_guard.h"
#include "support/qt_app.h"
#include "ui/digit_box_widget.h"
#include "ui/event_pump.h"
#include "ui/line_breaks.h"
#include "ui/list_font.h"
#include "ui/qt_ui.h"
#include "ui/zel_dialog.h"

namespace zel {
namespace {

using test::Later;
using test::QtApp;

class UiKit : public ::testing::Test {
 protected:
  void SetUp() override {
    QtApp();
    ScreenHold::Resumed();  // an idle close of an earlier test counts for nothing here
  }
};

TEST_F(UiKit, IdleCloseEndsTheDialogAndActivityPostponesIt) {
  ZelDialog d;
  d.SetIdleCloseMs(600);
  auto* box = new DigitBox(3, &d);
  box->setObjectName("box");
  // Keys at 100 ms and 400 ms keep it open past 600 ms; then it closes 600 ms after the last.
  Later([&] { QTest::keyClick(box, Qt::Key_1); }, 100);
  Later([&] { QTest::keyClick(box, Qt::Key_2); }, 400);
  bool closedByIdle = false;
  QObject::connect(&d, &ZelDialog::idleClosed, [&] { closedByIdle = true; });
  QElapsedTimer t;
  t.start();
  int r = d.exec();
  EXPECT_EQ(r, QDialog::Rejected);
  EXPECT_TRUE(closedByIdle);
  EXPECT_GE(t.elapsed(), 950);  // coarse timers may fire 5% early
  EXPECT_LT(t.elapsed(), 3000);
}

TEST_F(UiKit, NoIdleCloseWhenSwitchedOff) {
  ZelDialog d;
  d.SetIdleCloseMs(0);
  bool stillOpen = false;
  Later([&] {
    stillOpen = d.isVisible();
    d.accept();
  }, 400);
  d.exec();
  EXPECT_TRUE(stillOpen);
}

TEST_F(UiKit, IdleCloseAlsoClosesABoxLeftOpenOverTheDialog) {
  ZelDialog d;
  d.SetIdleCloseMs(300);
  QtUi ui;
  bool answer = true;
  auto* b = new QPushButton("ask", &d);
  QObject::connect(b, &QPushButton::clicked, [&] { answer = ui.AskYesNo("注意！", "消去しますか？"); });
  Later([&] { b->click(); }, 0);
  d.exec();
  EXPECT_FALSE(answer);  // a question nobody answered counts as No
  EXPECT_FALSE(d.isVisible());
}

TEST_F(UiKit, BoundKeysRunFirstAndKeypadDigitsCountAsDigits) {
  ZelDialog d;
  d.SetIdleCloseMs(0);
  auto* box = new DigitBox(3, &d);
  std::vector<int> seen;
  d.BindKey('T', [&] { seen.push_back('T'); });
  d.BindKey('5', [&] { seen.push_back(5); });
  d.show();
  box->setFocus();
  QTest::keyClick(box, Qt::Key_T);                       // bound letter: the action, not the box
  QTest::keyClick(box, Qt::Key_5, Qt::KeypadModifier);   // keypad 5 (code 101) is the digit 5
  QTest::keyClick(box, Qt::Key_7);                       // unbound digit reaches the box
  d.hide();
  EXPECT_EQ(seen, (std::vector<int>{'T', 5}));
  EXPECT_EQ(box->text(), "007");
}

TEST_F(UiKit, DigitBoxOvertypesAndRefusesOtherCharacters) {
  struct Case {
    int width;
    const char* start;
    int caret;
    Qt::Key key;
    const char* text;
    int caretAfter;
  } cases[] = {
      {3, "045", 1, Qt::Key_7, "075", 2},  // replaces the digit after the caret
      {3, "045", 3, Qt::Key_7, "457", 3},  // at the end the box scrolls
      {2, "00", 0, Qt::Key_1, "10", 1},
      {5, "12345", 5, Qt::Key_6, "23456", 5},
      {3, "045", 1, Qt::Key_A, "045", 1},  // letters go nowhere
      {3, "045", 1, Qt::Key_Minus, "045", 1},
      {3, "045", 3, Qt::Key_Backspace, "04", 2},  // Backspace works as in any box
  };
  for (const auto& c : cases) {
    DigitBox box(c.width);
    box.setText(c.start);
    box.setCursorPosition(c.caret);
    QTest::keyClick(&box, c.key);
    EXPECT_EQ(box.text().toStdString(), c.text) << c.start << " caret " << c.caret;
    EXPECT_EQ(box.cursorPosition(), c.caretAfter) << c.start;
  }
}

TEST_F(UiKit, CentringKeepsAWindowLargerThanTheScreenOnItsTopLeft) {
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_TRUE(screen);
  const QRect avail = screen->availableGeometry();
  QWidget small, large;
  small.resize(avail.width() / 2, avail.height() / 2);
  large.resize(avail.width() + 400, avail.height() + 300);
  CentreOnScreen(small);
  EXPECT_EQ(small.pos(), QPoint(avail.center().x() - small.width() / 2,
                                avail.center().y() - small.height() / 2));
  CentreOnScreen(large);
  EXPECT_EQ(large.pos(), avail.topLeft());
}

TEST_F(UiKit, ListFontKeepsFullWidthAtTwoColumns) {
  QFont f = ListFont();
  EXPECT_TRUE(KeepsTwoColumns(f)) << f.family().toStdString();
  EXPECT_EQ(ColumnsWidth(f, 10) % 10, 0);  // whole pixels per column
}

TEST_F(UiKit, MessageBoxShowsTitleAndTextAndAnswersYesNo) {
  QtUi ui;
  ASSERT_FALSE(ui.automatic());
  std::string seenTitle, seenText;
  Later([&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    seenTitle = box->windowTitle().toStdString();
    seenText = box->text().toStdString();
    QTest::keyClick(box, Qt::Key_Y);
  });
  EXPECT_TRUE(ui.AskYesNo("注意！", "履歴を消去しますか？", false));
  EXPECT_EQ(seenTitle, "注意！");
  EXPECT_EQ(seenText, "履歴を消去しますか？");

  Later([&] { QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_N); });
  EXPECT_FALSE(ui.AskYesNo("注意！", "消去しますか？", true));

  Later([&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    seenText = box->text().toStdString();
    box->accept();
  });
  ui.Message("注意", "一行目\r\n二行目");
  EXPECT_EQ(seenText, "一行目\n二行目");
}

// A notice box returns at once, is shown once while it stays, and closes after its idle time.
TEST_F(UiKit, NoticeBoxesDoNotWaitAndCloseThemselves) {
  QtUi ui;
  ui.SetBoxIdleMs(300);
  auto open = [] {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "ZelNoticeBox" && w->isVisible()) ++n;
    return n;
  };
  QElapsedTimer t;
  t.start();
  ui.Notify("エラー発生", "ＣＯＭポートが異常です！");
  ui.Notify("エラー発生", "ＣＯＭポートが異常です！");
  ui.Notify("エラー発生", "トルバン２の応答がありません");
  EXPECT_LT(t.elapsed(), 200);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(open(), 2) << "the same box is not shown twice";
  EXPECT_TRUE(QTest::qWaitFor([&] { return open() == 0; }, 5000));
  EXPECT_GE(t.elapsed(), 250);
}

TEST_F(UiKit, BoxesCloseThemselvesOnlyWhileTheScheduleWaits) {
  QtUi ui;
  ui.SetBoxIdleMs(300);
  bool held = true;
  ScreenHold::SetHeld([&] { return held; });
  QElapsedTimer t;

  // Left alone while the schedule waits: closed after the idle time, the question unanswered.
  t.start();
  EXPECT_EQ(ui.Ask("注意！", "消去しますか？"), Answer::Unanswered);
  EXPECT_GE(t.elapsed(), 250);
  EXPECT_FALSE(ui.AskYesNo("注意！", "消去しますか？"));  // unanswered counts as No here
  t.start();
  ui.Message("注意", "誰もいない");
  EXPECT_LT(t.elapsed(), 3000);

  // Activity in the box restarts its idle time; an answer is an answer.
  Later([&] { QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Left); }, 200);
  Later([&] { QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Y); }, 400);
  EXPECT_EQ(ui.Ask("注意！", "消去しますか？", false), Answer::Yes);

  // After a dialog closed by idle time the boxes that follow close at once.
  {
    ZelDialog d;
    d.SetIdleCloseMs(100);
    d.exec();
  }
  t.start();
  EXPECT_EQ(ui.Ask("注意！", "消去しますか？"), Answer::Unanswered);
  ui.Message("注意", "続きの箱");
  EXPECT_LT(t.elapsed(), 200);
  ScreenHold::Resumed();

  // The schedule running: a box waits for its answer.
  held = false;
  bool open = false;
  Later([&] {
    open = QApplication::activeModalWidget() != nullptr;
    QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_N);
  }, 800);
  EXPECT_EQ(ui.Ask("注意！", "消去しますか？"), Answer::No);
  EXPECT_TRUE(open);

  // Closing: open boxes close, later ones are not shown.
  Later([] { ScreenHold::SetClosing(true); }, 100);
  EXPECT_EQ(ui.Ask("注意！", "消去しますか？"), Answer::Unanswered);
  t.start();
  ui.Message("注意", "閉じる途中");
  EXPECT_LT(t.elapsed(), 200);
  ScreenHold::SetClosing(false);
  ScreenHold::SetHeld({});
}

TEST_F(UiKit, LogLineIsOneLine) {
  EXPECT_EQ(LogLine("エラー発生", "a\r\nb\rc\nd"), "エラー発生\ta\\nb\\nc\\nd");
}

TEST_F(UiKit, StoredLineBreaksBecomeLineFeedsAndGoBackAsCrLf) {
  EXPECT_EQ(ToLineFeeds("a\r\nb\rc\nd\r\n"), QString("a\nb\nc\nd\n"));
  EXPECT_EQ(ToCrLf(ToLineFeeds("一行目\r\n二行目")), "一行目\r\n二行目");
  EXPECT_EQ(BoxText("a\r\nb"), ToLineFeeds("a\r\nb"));
}

TEST_F(UiKit, AutoModeAnswersWithTheDefaultAndShowsNothing) {
  test::EnvGuard autoUi("ZEL_UI_AUTO", "1");
  QtUi ui;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(ui.AskYesNo("選択して下さい！", "学習リモコンで外部機器を制御しますか？", true));
  EXPECT_FALSE(ui.AskYesNo("注意！", "消去しますか？", false));
  ui.Message("注意！", "ＺＥＬは既に動いています");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("選択して下さい！\t学習リモコンで外部機器を制御しますか？\t?Y\n"), std::string::npos);
  EXPECT_NE(err.find("注意！\t消去しますか？\t?N\n"), std::string::npos);
  EXPECT_NE(err.find("注意！\tＺＥＬは既に動いています\n"), std::string::npos);
}

TEST_F(UiKit, EventPumpWaitsWithoutBlockingTimers) {
  QtEventPump pump;
  bool fired = false;
  Later([&] { fired = true; }, 50);
  QElapsedTimer t;
  t.start();
  pump.ProcessFor(200);
  EXPECT_TRUE(fired);
  EXPECT_GE(t.elapsed(), 190);
}

}  // namespace
}  // namespace zel
