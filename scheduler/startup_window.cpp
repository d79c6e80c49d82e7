#include "scheduler/startup_window.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include "core/data_files.h"
#include "scheduler/dialog_hooks.h"
#include "scheduler/splash_window.h"
#include "ui/zel_dialog.h"

namespace zel {

namespace {

// Until the macro runner is wired in: the bookkeeping runs, no device is driven.
class NoRunner final : public MacroRunnerPort {
 public:
  void RunMacro(Schedule&) override {}
};

}  // namespace

ZelProgram::ZelProgram(std::filesystem::path dir, const Clock& clock, Ui& ui, EventPump& pump)
    : app_(std::move(dir), clock, ui, pump) {}

ZelProgram::~ZelProgram() {
  scheduler_.reset();
  window_.reset();
}

bool ZelProgram::StartUp(int& exitCode) {
  window_ = std::make_unique<MainWindow>(app_);
  MainWindow& w = *window_;
  w.onShutDown = [this] { ShutDown(); };

  // 1-3: timers off, the maxima, the tables sized from them.
  w.PauseTimers();
  const int pgmMax = LoadPgmMax(app_.dir);
  const int sysMax = LoadSysMax(app_.dir);
  app_.sched.Resize(sysMax, pgmMax);

  // 4: one program per data folder.
  lock_ = std::make_unique<QLockFile>(QString::fromStdString((app_.dir / kLockFileName).string()));
  lock_->setStaleLockTime(0);
  if (!lock_->tryLock(0)) {
    app_.ui.Message("注意！", "ＺＥＬは既に動いています");
    lock_.reset();
    exitCode = 1;
    return false;
  }

  // 5: the splash.
  {
    SplashWindow splash;
    splash.exec();
  }

  // 6: the remote controller.
  if (!ChooseRemote(exitCode)) return false;

  // 7-9: the schedule, names, groups, history; the lists.
  LoadSchedule(app_.dir, app_.sched, app_.now);
  LoadSystemNames(app_.dir, app_.sched);
  LoadGroups(app_.dir, app_.sched);
  LoadRireki(app_.dir, app_.rireki);
  w.ShowSysList();
  w.SelectSystem(app_.sched.SelSys);

  // 10: centred; the clock empty until its first event.
  w.adjustSize();
  CentreOnScreen(w);
  w.ClearClock();

  // 12: the scheduler (its first pass comes once start-up has returned to the event loop).
  runner_ = std::make_unique<NoRunner>();
  recording_ = std::make_unique<NoRecording>();
  mail_ = std::make_unique<NoMail>();
  scheduler_ = std::make_unique<Scheduler>(app_.sched, app_.rireki, app_.dir, app_.clock, app_.now,
                                           w, *runner_, *recording_, *mail_);
  w.SetScheduler(scheduler_.get());
  w.ResumeTimers();
  w.freeSpaceTimer().start(kFreeSpaceTimerMs);

  // 13, 15, 22: the recorder's files.
  LoadFilePath(app_.dir, app_.recorder);
  LoadMp3Opt(app_.dir, app_.recorder);
  LoadWma8Opt(app_.dir, app_.recorder);
  LoadBuffer(app_.dir, app_.recorder);
  LoadRecorder(app_.dir, app_.recorder);
  LoadRecShow(app_.dir, app_.recorder);

  // 16: the title; 19: the tray; 20: place and state; 21: fixed phrases.
  w.setWindowTitle("Zellomat");
  w.AddTrayIcon();
  LoadWindowPlace();
  LoadFixed(app_.dir, app_.fixed);
  LoadWmaEnc(app_.dir, app_.recorder);
  LoadWaveName(app_.dir, app_.recorder);

  // The dialogs of the other subsystems.
  InstallDialogs(w, app_);

  started_ = true;
  if (closeRequested_) QTimer::singleShot(0, &w, &MainWindow::RequestClose);
  return true;
}

bool ZelProgram::ChooseRemote(int& exitCode) {
  LoadPortNo(app_.dir, app_.PortNo);
  if (app_.PortNo == -1) {
    SavePortNo(app_.dir, app_.PortNo);
    app_.RemoteInUse = false;
    return true;
  }
  // The controller check comes with the serial port; until then the controller is not driven.
  app_.RemoteInUse = false;
  (void)exitCode;
  return true;
}

double ZelProgram::TwipsPerPixel() const {
  QScreen* s = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
  const double dpi = s ? s->logicalDotsPerInchX() : 96.0;
  return 1440.0 / (dpi > 0 ? dpi : 96.0);
}

void ZelProgram::LoadWindowPlace() {
  MainWindow& w = *window_;
  WindowPos pos;
  if (LoadWindowPos(app_.dir, pos)) {
    QScreen* s = w.screen() ? w.screen() : QGuiApplication::primaryScreen();
    const QRect screen = s ? s->geometry() : QRect(0, 0, 1024, 768);
    const QSize size = w.frameGeometry().size();
    const double tpp = TwipsPerPixel();
    const int left = ClampWindowCoord(static_cast<int>(pos.left / tpp), size.width(), screen.width());
    const int top = ClampWindowCoord(static_cast<int>(pos.top / tpp), size.height(), screen.height());
    w.move(screen.x() + left, screen.y() + top);
  }
  int state = 0;
  startMinimised_ = LoadWindowState(app_.dir, state) && state == 1;
}

void ZelProgram::ShowWindow() {
  MainWindow& w = *window_;
  if (!startMinimised_) {
    w.show();
    return;
  }
  // Minimised with a tray: only the tray icon shows. Without one the window is minimised in
  // the task bar, never unreachable.
  w.setWindowState(Qt::WindowMinimized);
  if (!w.HasTray()) w.showMinimized();
}

void ZelProgram::SaveWindowPlace() {
  MainWindow& w = *window_;
  SaveWindowState(app_.dir, w.isMinimized() || (w.HasTray() && !w.isVisible()) ? 1 : 0);
  w.showNormal();
  const double tpp = TwipsPerPixel();
  QScreen* s = w.screen() ? w.screen() : QGuiApplication::primaryScreen();
  const QPoint origin = s ? s->geometry().topLeft() : QPoint();
  const QPoint p = w.frameGeometry().topLeft() - origin;
  WindowPos pos{static_cast<int>(p.x() * tpp + 0.5), static_cast<int>(p.y() * tpp + 0.5)};
  SaveWindowPos(app_.dir, pos);
}

void ZelProgram::RequestClose() {
  closeRequested_ = true;
  if (started_ && window_) window_->RequestClose();
}

void ZelProgram::ShutDown() {
  SavePgmFiles(app_.dir, app_.sched);
  SaveRireki(app_.dir, app_.rireki);
  if (recording_ && recording_->Recording()) recording_->StopRecording();
  window_->RemoveTrayIcon();
  SaveWindowPlace();
}

}  // namespace zel
