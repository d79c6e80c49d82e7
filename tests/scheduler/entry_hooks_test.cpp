// 新規予約(N) and 詳細予約(Y) of the main window open the real entry forms.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "editing/entry_form_dialog.h"
#include "core/system_holds.h"
#include "scheduler/dialog_hooks.h"
#include "support/fakes.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using test::Later;

class NoPump final : public EventPump {
 public:
  void ProcessFor(int) override {}
};

// Member order matters: the application object must exist before the first widget, and the window
// refers to app, which refers to the clock, ui and pump above it. Destruction runs the other way
// round.
class EntryHooks : public ::testing::Test {
 protected:
  EntryHooks() {
    app.sched.Resize(2, 3);
    app.sched.SelSys = 1;
    window.ShowSysList();
    window.SelectSystem(1);
    InstallDialogs(window, app);
    window.show();
    window.activateWindow();
    // An EXPECT, because GoogleTest's ASSERT macros return from the function and cannot be used in
    // a constructor.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
  }


  QApplication& qapp = test::QtApp();
  test::FakeClock clock{20240315190000};
  test::FakeUi ui;
  NoPump pump;
  test::TempDir tmp;
  App app{tmp.path(), clock, ui, pump};
  MainWindow window{app};
};

// Each row opens a form by its key, fills it and registers with T. With three slots per system,
// two rows plus one more entry fill system 1.
TEST_F(EntryHooks, KeysOpenTheFormsHoldingTheirSystemOnly) {
  EXPECT_TRUE(window.findChild<QPushButton*>("CoNew")->isEnabled());
  EXPECT_TRUE(window.findChild<QPushButton*>("CoNenyoyaku")->isEnabled());
  window.ResumeTimers();
  struct Case {
    Qt::Key key;
    const char* form;
  } cases[] = {{Qt::Key_N, "YoyakuNw"}, {Qt::Key_Y, "YoyakuNen"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "row " << (&c - &cases[0]));
    std::string opened;
    bool heldOwnOnly = false;
    // Queued before the key press, because the key click below does not return until the modal
    // form has closed; this code runs inside the form's event loop.
    Later([&] {
      QWidget* w = QApplication::activeModalWidget();
      ASSERT_NE(w, nullptr);
      opened = w->objectName().toStdString();
      // SelSys is 1, so system 1 must be held and system 2 free while the scheduler timer keeps
      // running.
      heldOwnOnly = window.schedulerTimer().isActive() &&
                    SystemHolds::Held(app.sched.SelSys) && !SystemHolds::Held(app.sched.SelSys + 1);
      auto* form = static_cast<EntryFormDialog*>(w);
      form->findChild<QLineEdit*>("TeCount")->setText("01");
      form->findChild<QLineEdit*>("TeStartHour")->setText("21");
      // T goes to the hour field, so this also shows that the shortcut works while an edit field
      // receives the key.
      QTest::keyClick(form->findChild<QLineEdit*>("TeStartHour"), Qt::Key_T);
    });
    QTest::keyClick(&window, c.key);
    EXPECT_EQ(opened, c.form);
    EXPECT_TRUE(heldOwnOnly);
    EXPECT_FALSE(SystemHolds::AnyHeld());
    EXPECT_TRUE(window.schedulerTimer().isActive());
  }
  // Both are in the table, the newer first, and in the list.
  EXPECT_EQ(app.sched.at(1, 1).PgmStart, 20240315210000);
  EXPECT_EQ(app.sched.at(1, 2).PgmStart, 20240315210000);
  EXPECT_NE(window.pgmList()->item(0)->text().indexOf("21:00"), -1);
  EXPECT_TRUE(fs::exists(app.dir / "PGM1.DAT"));

  // Two equal reservations overlap: the second registration warned about the first.
  ASSERT_FALSE(ui.boxes.empty());
  EXPECT_EQ(ui.boxes.back().title, "オーバーラップの警告");

  // The third fills the system; then both buttons refuse before any form opens.
  Later([&] {
    auto* form = static_cast<EntryFormDialog*>(QApplication::activeModalWidget());
    form->findChild<QLineEdit*>("TeCount")->setText("01");
    form->Decide();
  });
  QTest::keyClick(&window, Qt::Key_N);
  // Must be fatal: with a slot still free, the keys below would open a modal form that nothing
  // here closes, and the test would hang.
  ASSERT_EQ(app.sched.at(1, 3).PgmCount, 1);
  for (Qt::Key k : {Qt::Key_N, Qt::Key_Y}) {
    // Cleared for each key, so the size check below counts only the box this key raised.
    ui.boxes.clear();
    QTest::keyClick(&window, k);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, "予約が満杯です！");
  }
  window.hide();
}

}  // namespace
}  // namespace zel
