// マクロ編集(M), ダイヤル名称と信号名称の設定(D), the names (N), groups (G) and frying/overrun (F)
// windows as the running program opens them: a save they make on their own that fails (here: at
// the idle close) becomes a history line.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <cstdlib>

#include "scheduler/dialog_hooks.h"
#include "support/env_guard.h"
#include "support/fakes.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"

namespace zel {
namespace {

using test::Later;

class NoPump final : public EventPump {
 public:
  void ProcessFor(int) override {}
};

TEST(DeviceDialogHooks, AFailedSaveAtTheIdleCloseIsAHistoryLine) {
  QApplication& qapp = test::QtApp();
  (void)qapp;
  // Every idle time 100 ms, for this test only.
  test::EnvGuard idleMs("ZEL_IDLE_MS", "100");
  test::FakeClock clock{20240315190000};
  test::FakeUi ui;
  NoPump pump;
  test::TempDir tmp;
  App app{tmp / "missing", clock, ui, pump};  // a folder that cannot be written
  app.sched.Resize(2, 3);
  SizeMacroTable(app.macros, 2);
  MainWindow window{app};
  InstallDialogs(window, app);
  window.ShowSysList();
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  struct Case {
    Qt::Key key;
    const char* opens;
    const char* note;
  } cases[] = {{Qt::Key_M, "MacroEdit", "マクロを保存できませんでした"},
               {Qt::Key_D, "DialName", "SigName.DAT"},
               {Qt::Key_N, "Sysname", "設定を保存できませんでした"},
               {Qt::Key_G, "Group", "Groups.DAT"},
               {Qt::Key_F, "FryOver", "Frying.DAT"}};
  for (const auto& c : cases) {
    QString opened;
    Later([&] {
      QWidget* menu = QApplication::activeModalWidget();
      ASSERT_TRUE(menu);
      Later([&] {
        if (QWidget* w = QApplication::activeModalWidget()) opened = w->objectName();
      }, 20);
      QTest::keyClick(menu, c.key);
    });
    QTest::keyClick(&window, Qt::Key_O);
    EXPECT_EQ(opened, c.opens);
    bool found = false;
    for (const auto& line : app.rireki) found = found || line.find(c.note) != std::string::npos;
    EXPECT_TRUE(found) << c.note;
  }
  EXPECT_TRUE(ui.boxes.empty());
}

}  // namespace
}  // namespace zel
