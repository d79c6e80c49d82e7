// The fixed-phrase editor: the list, 更新 and 戻る, the heading's length, saving on close.
#include "editing/fixed_phrases_dialog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "support/fakes.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"

namespace zel {
namespace {

using test::Later;
using test::QtApp;

// Each row gets its own heading and text, so a test can tell which row is shown. The texts are
// stored with \r\n, while the edit box returns \n.
class FixedDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    // Qt needs an application object before the first widget is built.
    QtApp();
    dir_ = tmp_.path();
    for (int i = 0; i < kFixedMax; ++i) {
      fixed_.FixedTitle[i] = "見出し" + std::to_string(i);
      fixed_.FixedText[i] = "本文" + std::to_string(i) + "\r\n二行目";
    }
  }
  test::TempDir tmp_;
  std::filesystem::path dir_;
  test::FakeUi ui_;
  Fixed fixed_;
};

TEST_F(FixedDialog, OpensOnRowZeroAndShowsTheRowReleasedOver) {
  FixedShapeDialog d(fixed_, dir_, ui_);
  d.show();
  EXPECT_EQ(d.windowTitle(), "定型文の編集");
  EXPECT_EQ(d.list()->count(), 10);
  EXPECT_EQ(d.list()->currentRow(), 0);
  EXPECT_EQ(d.title()->text(), "見出し0");
  EXPECT_EQ(d.text()->toPlainText(), "本文0\n二行目");
  EXPECT_FALSE(d.IdleRunning());

  // Typed but not stored with 更新: lost when another row is shown.
  d.title()->setText("捨てる");
  d.list()->setFocus();
  QTest::keyClick(d.list(), Qt::Key_Down);
  EXPECT_EQ(d.title()->text(), "見出し1");
  // The item's rectangle is in viewport coordinates, so the click goes to the viewport and not to
  // the list itself.
  QRect r = d.list()->visualItemRect(d.list()->item(4));
  QTest::mouseClick(d.list()->viewport(), Qt::LeftButton, {}, r.center());
  EXPECT_EQ(d.text()->toPlainText(), "本文4\n二行目");
  EXPECT_EQ(fixed_.FixedTitle[0], "見出し0");
}

TEST_F(FixedDialog, RefreshStoresAndKeepsTheRowSelected) {
  FixedShapeDialog d(fixed_, dir_, ui_);
  d.resize(560, 200);  // a short list, so scrolling shows
  d.show();
  // The last and the first row are the two ends of the scrolling list.
  for (int row : {9, 0}) {
    d.list()->setCurrentRow(row);
    // Setting the row from code sends no key or mouse release, so RefreshText is called directly
    // before typing.
    d.RefreshText();
    d.title()->setText(QString("新%1").arg(row));
    d.text()->setPlainText("一\n二");
    d.findChild<QPushButton*>("Command_Refresh")->click();
    EXPECT_EQ(d.list()->currentRow(), row);
    EXPECT_EQ(d.list()->item(row)->text(), QString("新%1").arg(row));
    EXPECT_EQ(fixed_.FixedText[row], "一\r\n二");
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Fixed.DAT")) << "nothing written before 戻る";

  // A heading holds at most 25 characters.
  d.title()->clear();
  d.title()->setFocus();
  QTest::keyClicks(d.title(), QString(24, QLatin1Char('a')));
  // With 24 letters in place, the first あ is the 25th character and the second must be dropped.
  // The events are built by hand because keyClicks cannot turn あ into a key.
  for (int i = 0; i < 2; ++i) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QStringLiteral("あ"));
    QApplication::sendEvent(d.title(), &press);
  }
  EXPECT_EQ(d.title()->text(), QString(24, QLatin1Char('a')) + QStringLiteral("あ"));

  d.findChild<QPushButton*>("Command_End")->click();
  EXPECT_FALSE(d.isVisible());
  Fixed back;
  LoadFixed(dir_, back);
  EXPECT_EQ(back.FixedTitle, fixed_.FixedTitle);
  EXPECT_EQ(back.FixedText, fixed_.FixedText);
  // A check against fixed text, since two empty tables would also compare equal.
  EXPECT_EQ(back.FixedTitle[9], "新9");
}

TEST_F(FixedDialog, InsertDialogCancelChoosesNothing) {
  InsFixedShapeDialog d(fixed_, "YoyakuNw");
  // exec() returns only when the dialog has closed, so the click is queued first and runs inside
  // the dialog's event loop. The same dialog is then opened again to show that a cancel does not
  // prevent a later choice.
  Later([&] { d.findChild<QPushButton*>("CoCancel")->click(); });
  EXPECT_EQ(d.exec(), QDialog::Rejected);
  EXPECT_EQ(d.fixedCaller(), "YoyakuNw");
  EXPECT_EQ(d.list()->item(3)->text(), "見出し3");
  Later([&] {
    d.list()->setCurrentRow(3);
    QTest::keyClick(d.list(), Qt::Key_Return);
  });
  EXPECT_EQ(d.exec(), QDialog::Accepted);
  EXPECT_EQ(d.chosenRow(), 3);
}

}  // namespace
}  // namespace zel
