// zel: the timer program.
#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QSocketNotifier>
#include <csignal>
#include <iostream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/app_dir.h"
#include "scheduler/zel_options.h"
#include "core/signal_pipe.h"
#include "scheduler/startup_trace.h"
#include "scheduler/zel_program.h"
#include "ui/event_pump.h"
#include "ui/qt_ui.h"

namespace {

// Marks "window-painted" at the first paint of `w` (and, started minimised, at its show).
class FirstPaint final : public QObject {
 public:
  explicit FirstPaint(QWidget& w) : w_(w) {
    w.installEventFilter(this);
    if (!w.isVisible() || w.isMinimized()) zel::StartupMark("window-minimised");
  }
  bool eventFilter(QObject* obj, QEvent* e) override {
    if (obj == &w_ && e->type() == QEvent::Paint && !done_) {
      done_ = true;
      zel::StartupMark("window-painted");
    }
    return false;
  }

 private:
  QWidget& w_;
  bool done_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  zel::StartupMark("process");
  // A recording that reaches a file-size limit fails its write instead of killing zel.
  std::signal(SIGXFSZ, SIG_IGN);
  {
    // --help, --version, --autostart, --next-wake: answered without a display.
    zel::SystemClock clock;
    const auto done = zel::RunCommandLineOption(std::vector<std::string>(argv + 1, argv + argc),
                                                clock, std::cout, std::cerr);
    if (done) return *done;
  }
  QApplication qapp(argc, argv);
  QApplication::setApplicationName("zellomat");
  // Ties the windows to zellomat.desktop (its name and icon in docks and task bars).
  QGuiApplication::setDesktopFileName("zellomat");
  // The main window hides while the history or the settings menu is open, and lives in the tray
  // when minimised: the program ends only through the main window's close.
  QApplication::setQuitOnLastWindowClosed(false);

  std::vector<std::string> args(argv + 1, argv + argc);
  zel::QtUi ui;
  zel::SystemClock clock;
  zel::QtEventPump pump;

  std::string error;
  auto dir = zel::PrepareAppDir(args, &error);
  if (!dir) {
    ui.Message("エラー発生", "データフォルダを作成できません。\n" + error, zel::MsgIcon::Critical);
    return 1;
  }

  zel::ZelProgram program(*dir, clock, ui, pump);

  // SIGTERM and SIGINT close the main window the orderly way.
  auto signalRoute = zel::RouteSignals({SIGTERM, SIGINT}, [&program](int) {
    // Before the window shows nothing needs saving (a second instance's box, the splash, the
    // port dialogs): end at once. Once shown, start-up finishes first.
    if (!program.shown()) ::_exit(1);
    program.RequestClose();
  });

  int exitCode = 0;
  zel::StartupMark("main");
  if (!program.StartUp(exitCode)) return exitCode;
  program.ShowWindow();
  // The window counts as usable once it has painted itself.
  std::unique_ptr<QObject> painted;
  if (zel::StartupTraceOn()) painted = std::make_unique<FirstPaint>(program.window());
  return qapp.exec();
}
