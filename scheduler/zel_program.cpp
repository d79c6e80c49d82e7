#include "scheduler/zel_program.h"

#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>
#include <iostream>
#include <thread>

#include "core/data_files.h"
#include "core/file_health.h"
#include "core/file_io.h"
#include "device/macro_runner.h"
#include "device/rs232c_window.h"
#include "device/com_port_dialog.h"
#include "recording/rec_state_file.h"
#include "recording/recorder_set.h"
#include "recording/short_name.h"
#include "scheduler/dialog_hooks.h"
#include "scheduler/mail_loader.h"
#include "device/syokika_dialog.h"
#include "scheduler/splash_window.h"
#include "scheduler/startup_trace.h"
#include "scheduler/wake.h"
#include "scheduler/window_place.h"
#include "ui/zel_dialog.h"

namespace zel {

namespace {

// The macro runner with its window Rs232c.
class WindowRunner final : public MacroRunnerPort {
 public:
  WindowRunner(App& app, MainWindow& w) : app_(app), window_(w) {}
  void RunMacro(Schedule& sched) override { Run(sched, false); }
  void RunMacroAgain(Schedule& sched) override { Run(sched, true); }

  void Run(Schedule& sched, bool again) {
    // A macro whose file did not read whole still runs what it has, but not as if it were whole.
    if (sched.CurSys <= app_.macros.SysMax() && app_.macros.at(sched.CurSys, sched.MacroKind).damaged)
      PushRireki(app_.rireki,
                 NoteRirekiLine(sched.NowDT, "マクロのファイルが壊れています：" +
                                                 MacroFileName(sched.CurSys, sched.MacroKind)));
    RunnerContext ctx{sched,
                      app_.macros,
                      app_.rec,
                      *app_.recorder,
                      *app_.notice,
                      *app_.transmitter,
                      app_.ui,
                      RirekiWriter(app_.rireki, sched, [this] { return window_.View(); }),
                      app_.RemoteInUse,
                      [this, &sched](const std::string& text) {
                        PushRireki(app_.rireki, NoteRirekiLine(sched.NowDT, text));
                      },
                      again};
    RunMacroWindow(ctx, window_.isVisible() ? &window_ : nullptr, [this] { FatalEnd(); });
  }

  void FatalEnd() {
    SaveBeforeFatalEnd(app_);
    std::_Exit(1);
  }

 private:
  App& app_;
  MainWindow& window_;
};

// Calls `then` from the event loop once `w` has painted itself for the first time.
class FirstPaintWatch final : public QObject {
 public:
  FirstPaintWatch(QWidget& w, std::function<void()> then) : w_(w), then_(std::move(then)) {
    w.installEventFilter(this);
  }
  ~FirstPaintWatch() override { w_.removeEventFilter(this); }
  bool eventFilter(QObject* obj, QEvent* e) override {
    if (obj == &w_ && e->type() == QEvent::Paint && then_) {
      QTimer::singleShot(0, &w_, std::exchange(then_, nullptr));
    }
    return false;
  }

 private:
  QWidget& w_;
  std::function<void()> then_;
};

// How long the rest of start-up waits for the window's first paint at most.
constexpr int kLateStartFallbackMs = 100;

// The recording as the free-space watch and the shutdown see it.
class AppRecording final : public RecordingPort {
 public:
  explicit AppRecording(App& app) : app_(app) {}
  bool Recording() const override { return app_.rec.Recording(); }
  // The disk test comes with the recorder; until then a recording is never cut short.
  bool HasFreeSpace() override { return app_.hasFreeSpace ? app_.hasFreeSpace() : true; }
  void StopRecording() override {
    app_.recorder->StopRecording();
    app_.rec.RecFileName.clear();
  }

 private:
  App& app_;
};

// The tick's mail work through App::mail, whenever that is set.
class AppMail final : public MailTickPort {
 public:
  explicit AppMail(App& app) : app_(app) {}
  MailTickSettings Settings() const override {
    return app_.mail ? app_.mail->Settings() : MailTickSettings{};
  }
  bool SendPendingMail() override { return app_.mail ? app_.mail->SendPendingMail() : true; }
  bool MailQuietAhead(int minutes) override {
    return app_.mail ? app_.mail->MailQuietAhead(minutes) : true;
  }
  void PollMailbox() override {
    if (app_.mail) app_.mail->PollMailbox();
  }
  bool Busy() const override { return app_.mail && app_.mail->Busy(); }
  void BetweenPasses() override {
    if (app_.mail) app_.mail->BetweenPasses();
  }

 private:
  App& app_;
};

// Start notices through the mail module while there is one.
class AppNotice final : public StartNotice {
 public:
  explicit AppNotice(App& app) : app_(app) {}
  void SendStartNotice(const std::string& comment) override {
    if (app_.mailModule) app_.mailModule->SendStartNotice(comment);
  }
  void SendMissedNotice(const Schedule& sched, int sys, const Pgm& g, int times,
                        const std::string& why) override {
    if (app_.mailModule) app_.mailModule->SendMissedNotice(sched, sys, g, times, why);
  }
  void SendRecordingNotice(const Schedule& sched, int sys, int pgm, const std::string& mark,
                           const std::string& body) override {
    if (app_.mailModule) app_.mailModule->SendRecordingNotice(sched, sys, pgm, mark, body);
  }

 private:
  App& app_;
};

std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : "、") + n;
  return out;
}

std::string SpellingClashNote(const SpellingClash& c) {
  return "同じ名前のファイル " + c.used + " を使います（" + Joined(c.others) + " は使いません）";
}

std::string SpellingClashText(const std::vector<SpellingClash>& clashes) {
  std::string text =
      "データフォルダに、大文字と小文字だけが違う同じ名前のファイルがあります。\r"
      "ＺＥＬは左のファイルを読み書きし、右のファイルは使いません（消してもいません）。";
  for (const SpellingClash& c : clashes) text += "\r" + c.used + "　（" + Joined(c.others) + "）";
  return text;
}

}  // namespace

void SaveBeforeFatalEnd(App& app) {
  if (const SetResult r = app.saver.Save(app.dir, app.sched, {RirekiFile(app.rireki)}); r.Unsaved())
    std::fprintf(stderr, "zel: not every file of the reservations and the history was saved: %s\n",
                 r.why.Text().c_str());
  if (app.rec.Recording()) {
    app.recorder->StopRecording();
    app.rec.RecFileName.clear();
  }
  app.recorder->Finish();
  app.port.Close();
}

ZelProgram::ZelProgram(std::filesystem::path dir, const Clock& clock, Ui& ui, EventPump& pump)
    : app_(std::move(dir), clock, ui, pump) {}

ZelProgram::~ZelProgram() {
  power_.reset();
  inhibitor_.reset();
  scheduler_.reset();
  window_.reset();
}

bool ZelProgram::StartUp(int& exitCode) {
  CreateWindow();
  // One program per data folder, checked before any file is read or written (a second
  // instance must not touch a save the first is making).
  if (!LockDataFolder(exitCode)) return false;
  FinishInterruptedSave();
  window_->PauseTimers();
  // The maxima and the reservation files are read while the splash stands its time.
  ShowSplashWhile([this] {
    LoadMaxima();
    ReadReservationFiles();
  });
  if (!ChooseRemote(exitCode)) return false;
  KeepNotices(Reads::Remote);
  StartupMark("remote-chosen");
  LoadTables();
  FillWindow();
  PlaceWindow();
  return true;
}

void ZelProgram::ShowWindow() {
  MainWindow& w = *window_;
  shown_ = true;
  if (!startMinimised_) {
    w.show();
    // The rest once the window has painted itself; a paint that does not come in time (no
    // expose from the display) does not hold it.
    firstPaint_ = std::make_unique<FirstPaintWatch>(w, [this] { FinishStartUp(); });
    QTimer::singleShot(kLateStartFallbackMs, window_.get(), [this] { FinishStartUp(); });
    return;
  }
  // Minimised with a tray: only the tray icon shows. Without one the window is minimised in
  // the task bar, never unreachable.
  w.setWindowState(Qt::WindowMinimized);
  if (!w.HasTray()) w.showMinimized();
  QTimer::singleShot(0, window_.get(), [this] { FinishStartUp(); });
}

void ZelProgram::FinishStartUp() {
  if (late_) return;
  late_ = true;
  firstPaint_.reset();
  LoadHistory();
  LoadMacros();
  LoadSignalNames();
  StartMail();
  StartScheduler();
  StartPower();
  StartTimers();
  LoadRecorderSettings();
  KeepNotices(Reads::Late);
  LoadFixedPhrases();
  LoadEncoderChoice();
  StartRecorders();
  InstallDialogs(*window_, app_);
  TellStartNotices();
  StartupMark("startup-finished");
}

void ZelProgram::KeepNotices(Reads step) {
  std::vector<FileNotice>& kept = notices_[static_cast<size_t>(step)];
  for (FileNotice& n : FileHealth::Instance().TakeNotices()) kept.push_back(std::move(n));
}

void ZelProgram::CreateWindow() {
  window_ = std::make_unique<MainWindow>(app_);
  window_->onShutDown = [this] {
    ShutDown();
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
  };
  StartupMark("window-created");
}

void ZelProgram::FinishInterruptedSave() {
  // A save of several files cut short by a crash is finished (or its leftovers removed) before
  // any of its files is read.
  setRecovery_ = RecoverFileSets(app_.dir);
  StartupMark("interrupted-save-finished");
}

void ZelProgram::LoadMaxima() {
  FileResult maxSaved;
  int pgmMax = LoadPgmMax(app_.dir, &maxSaved);
  if (!maxSaved) NoteSaveFailed(maxSaved);
  maxSaved = {};
  int sysMax = LoadSysMax(app_.dir, &maxSaved);
  if (!maxSaved) NoteSaveFailed(maxSaved);
  maxSaved = {};
  // Maxima lowered below what stored reservations need are raised again: none vanishes.
  mendedMaxima_ = MendMaxima(app_.dir, sysMax, pgmMax, &maxSaved);
  if (!maxSaved) NoteSaveFailed(maxSaved);
  app_.sched.Resize(sysMax, pgmMax);
  SizeMacroTable(app_.macros, sysMax);
  ReadDialNames(app_.dir, app_.names);
  KeepNotices(Reads::Maxima);
  StartupMark("maxima-loaded");
}

void ZelProgram::ReadReservationFiles() {
  ReadScheduleFiles(app_.dir, app_.sched);
  KeepNotices(Reads::Tables);
  StartupMark("schedule-files-read");
}

void ZelProgram::ShowSplashWhile(const std::function<void()>& work) {
  SplashWindow splash;
  StartupMark("splash-shown");
  // On its own thread, touching nothing the splash's event loop does; joined before anything
  // else reads what it made.
  std::thread worker(work);
  splash.exec();
  StartupMark("splash-closed");  // a wait for the work below counts as start-up's own
  worker.join();
}

void ZelProgram::LoadTables() {
  // The reservation files were read while the splash stood: their dates settle at the time now.
  SettleSchedule(app_.sched, app_.now);
  DeleteFilesBeyondSysMax(app_.dir, app_.sched);
  LoadSystemNames(app_.dir, app_.sched);
  LoadGroups(app_.dir, app_.sched);
  StartupMark("tables-loaded");
}

void ZelProgram::LoadHistory() {
  LoadRireki(app_.dir, app_.rireki);
  // Two spellings of one file: zel uses one and leaves the other alone; the user decides.
  clashes_ = SpellingClashes(app_.dir);
  for (const SpellingClash& c : clashes_) startNotes_.push_back(SpellingClashNote(c));
  // Notes, not boxes: an unattended restart must not wait for an answer.
  const bool setFinished = setRecovery_.ok;
  if (!setFinished)
    PushRireki(app_.rireki, NoteRirekiLine(app_.sched.NowDT, SaveFailedNote(setRecovery_.why)));
  if (mendedMaxima_) PushRireki(app_.rireki, NoteRirekiLine(app_.sched.NowDT, *mendedMaxima_));
  if (unanswered_) {
    app_.now.RefreshNow(app_.sched);
    PushRireki(app_.rireki, NoteRirekiLine(app_.sched.NowDT, kRirekiNoControllerNote));
  }
  for (const std::string& note : startNotes_) PushRireki(app_.rireki, NoteRirekiLine(app_.sched.NowDT, note));
  if (mendedMaxima_ || !setFinished || unanswered_ || !startNotes_.empty())
    SaveRireki(app_.dir, app_.rireki);
  startNotes_.clear();
  historyRead_ = true;
  // The recordings left by a killed zel move into their folders.
  recovered_ = RecoverRecordings(app_.dir, [this](const std::string& text) {
    app_.now.RefreshNow(app_.sched);
    PushRireki(app_.rireki, NoteRirekiLine(app_.sched.NowDT, text));
    SaveRireki(app_.dir, app_.rireki);
  });
  StartupMark("history-loaded");
}

void ZelProgram::LoadMacros() {
  ReadMacros(app_.dir, app_.macros);
  StartupMark("macros-loaded");
}

void ZelProgram::FillWindow() {
  MainWindow& w = *window_;
  w.ShowSysList();
  w.SelectSystem(app_.sched.SelSys);
  // Centred; the clock empty until its first event.
  w.adjustSize();
  CentreOnScreen(w);
  w.ClearClock();
  KeepNotices(Reads::Tables);
  StartupMark("window-filled");
}

void ZelProgram::LoadSignalNames() { ReadSigNames(app_.dir, app_.names); }

void ZelProgram::StartMail() {
  // The mail module, whose libraries come only now, and its worker (before the scheduler and
  // the runner use them).
  MailModuleArgs args;
  args.dir = app_.dir;
  args.saver = &app_.saver;
  args.clock = &app_.clock;
  args.sched = &app_.sched;
  args.rireki = &app_.rireki;
  args.showRegistered = [this](int sys) { window_->SelectSystem(sys); };
  // Crash tests: killed at one point of handling a mail.
  if (const char* at = std::getenv("ZEL_MAIL_KILL_AT"); at && *at)
    args.at = [point = std::string(at)](std::string_view p) {
      if (p == point) ::raise(SIGKILL);
    };
  app_.notice = std::make_unique<AppNotice>(app_);
  std::string why;
  std::unique_ptr<MailModule> module = LoadMailModule(ProgramFolder(), args, &why);
  if (!module) {
    // Without mail the schedule still runs; the history says why mail does not.
    std::fprintf(stderr, "zel: mail is not available: %s\n", why.c_str());
    app_.now.RefreshNow(app_.sched);
    PushRireki(app_.rireki,
               NoteRirekiLine(app_.sched.NowDT, std::string(kMailModuleMissingNote) + "（" + why + "）"));
    if (FileResult r = SaveRireki(app_.dir, app_.rireki); !r) NoteSaveFailed(r);
    StartupMark("mail-started");
    return;
  }
  app_.mailModule = module.get();
  app_.mail = std::move(module);
  // メール設定 of the settings menu.
  app_.mailSettings = [this] {
    if (app_.mailModule) app_.mailModule->OpenSettings(app_.ui, window_.get());
  };
  StartupMark("mail-started");
}

void ZelProgram::StartScheduler() {
  // Its first pass comes once start-up has returned to the event loop.
  MainWindow& w = *window_;
  runner_ = std::make_unique<WindowRunner>(app_, w);
  recording_ = std::make_unique<AppRecording>(app_);
  app_.rec.RecFileName.clear();
  mail_ = std::make_unique<AppMail>(app_);
  scheduler_ = std::make_unique<Scheduler>(app_.sched, app_.rireki, app_.dir, app_.saver,
                                           app_.clock, app_.now, w, *runner_, *recording_, *mail_);
  w.SetScheduler(scheduler_.get());
  StartupMark("scheduler-made");
}

void ZelProgram::StartPower() {
  // No sleep while a reservation is near or running; the next wake time for a suspend hook; a
  // pass at once after a resume.
  MainWindow& w = *window_;
  inhibitor_ = std::make_unique<LogindInhibitor>(QDBusConnection::systemBus(), std::cerr);
  power_ = std::make_unique<PowerWatch>(PowerWatch::Parts{
      app_.sched, *scheduler_, *inhibitor_,
      [this] {
        return scheduler_->InMacro() || app_.rec.Recording() ||
               (recorders_ && recorders_->pc().Pending());
      },
      [this](int sys) {
        return kSleepLeadSec + (sys <= app_.macros.SysMax()
                                    ? MacroSeconds(app_.macros.at(sys, kMacroStart))
                                    : 0);
      },
      [&w] { return w.schedulerTimer().isActive(); }, NextWakeFile(app_.dir)});
  inhibitor_->onResumed = [this] { if (power_) power_->Resumed(); };
  scheduler_->SetAfterPass([this] {
    if (!passed_) StartupMark("first-pass");
    passed_ = true;
    if (power_) power_->AfterPass();
  });
  scheduler_->SetMissedNotice([this](const Schedule& s, const MissedRun& m, MissReason why) {
    app_.notice->SendMissedNotice(s, m.sys, m.before, m.times, MissReasonText(why));
  });
  // The scheduler's timer is off while a macro runs: the lock and the wake file still follow
  // the clock meanwhile.
  auto* powerTimer = new QTimer(&w);
  QObject::connect(powerTimer, &QTimer::timeout, [this, &w] {
    if (!power_ || w.schedulerTimer().isActive() || scheduler_->InMacro()) return;
    app_.now.RefreshNow(app_.sched);
    power_->AfterPass();
  });
  powerTimer->start(1000);
  StartupMark("power-started");
}

void ZelProgram::StartTimers() {
  window_->ResumeTimers();
  window_->freeSpaceTimer().start(kFreeSpaceTimerMs);
}

void ZelProgram::LoadRecorderSettings() {
  LoadFilePath(app_.dir, app_.recorderSettings);
  LoadMp3Opt(app_.dir, app_.recorderSettings);
  LoadWma8Opt(app_.dir, app_.recorderSettings);
  LoadBuffer(app_.dir, app_.recorderSettings);
  LoadRecorder(app_.dir, app_.recorderSettings);
  LoadRecShow(app_.dir, app_.recorderSettings);
  StartupMark("recorder-settings-loaded");
}

void ZelProgram::PlaceWindow() {
  window_->setWindowTitle("Zellomat");
  window_->AddTrayIcon();
  LoadWindowPlace();
  KeepNotices(Reads::Place);
  StartupMark("window-placed");
}

void ZelProgram::LoadFixedPhrases() { LoadFixed(app_.dir, app_.fixed); }

void ZelProgram::LoadEncoderChoice() {
  LoadWmaEnc(app_.dir, app_.recorderSettings);
  LoadWaveName(app_.dir, app_.recorderSettings);
  StartupMark("encoder-choice-loaded");
}

void ZelProgram::StartRecorders() {
  // The recorder by RecType, the link to `record` (its two fields at the window's foot).
  RecorderSet::Hooks hooks;
  hooks.history = [this](const std::string& event) {
    AddRireki(app_.rireki, app_.sched, window_->View(), event);
    SaveRireki(app_.dir, app_.rireki);
  };
  hooks.historyLine = [this](const std::string& line) { PushRireki(app_.rireki, line); };
  hooks.saveHistory = [this] { return SaveRireki(app_.dir, app_.rireki).ok; };
  hooks.showLink = [this](const std::string& cmd, const std::string& reply) {
    const QSignalBlocker block(window_->sendCommandField());
    window_->sendCommandField()->setText(QString::fromStdString(cmd));
    window_->recCommandField()->setText(QString::fromStdString(reply));
  };
  auto recorders = std::make_unique<RecorderSet>(app_.rec, app_.recorderSettings, app_.dir,
                                                 app_.ui, app_.clock, app_.pump, std::move(hooks));
  recorders_ = recorders.get();
  WireLevelHooks();
  // Each recording a crash interrupted is post-processed as its form asked; one whose window
  // still runs records on into its next free name until the window's end.
  app_.now.RefreshNow(app_.sched);
  for (const RecoveredRecording& r : recovered_) recorders_->PostProcessRecovered(r);
  for (auto it = recovered_.rbegin(); it != recovered_.rend(); ++it) {
    if (!recorders_->ResumeRecovered(*it, app_.sched.NowDT)) continue;
    auto seconds = [](DTNum t) {
      return DaysSinceEpoch(DatePart(t)) * 86400 + TimePart(t) / 10000 * 3600 +
             TimePart(t) / 100 % 100 * 60 + TimePart(t) % 100;
    };
    const int64_t left = seconds(it->record.until) - seconds(app_.sched.NowDT);
    QTimer::singleShot(std::chrono::seconds(std::max<int64_t>(left, 1)), window_.get(),
                       [this, name = app_.rec.RecFileName] {
                         if (app_.rec.RecFileName != name) return;  // stopped meanwhile
                         app_.recorder->StopRecording();
                         app_.rec.RecFileName.clear();
                       });
    break;
  }
  recovered_.clear();
  app_.hasFreeSpace = [this] { return recorders_->HasFreeSpace(); };
  app_.liveLevels = [this] { return recorders_->pc().Live(); };
  app_.recordingSeconds = [this] { return recorders_->pc().ElapsedSeconds(); };
  app_.levelWatch = &recorders_->pc().levelWatch();
  app_.recorder = std::move(recorders);
  StartupMark("recorders-started");
}

void ZelProgram::TellStartNotices() {
  TellFileNotices();
  started_ = true;
  // Once the scheduler runs: the box does not hold it.
  if (!clashes_.empty())
    QTimer::singleShot(0, window_.get(), [this, text = SpellingClashText(clashes_)] {
      app_.ui.Message("注意", text);
    });
  clashes_.clear();
  if (closeRequested_) QTimer::singleShot(0, window_.get(), &MainWindow::RequestClose);
}

int ZelProgram::RunningSlot(int sys) const {
  if (sys < 0 || sys > app_.sched.SysMax) return -1;
  for (int p = 1; p <= app_.sched.PgmMax; ++p)
    if (app_.sched.at(sys, p).PgmRunning == 1) return p;
  return -1;
}

void ZelProgram::WireLevelHooks() {
  PcRecorder::LevelHooks h;
  // The line names the recording's reservation, whichever macro ran last.
  h.history = [this](const std::string& event, int sys) {
    app_.now.RefreshNow(app_.sched);
    const int pgm = RunningSlot(sys);
    if (pgm < 0) {
      PushRireki(app_.rireki, NoteRirekiLine(app_.sched.NowDT, event));
    } else {
      const int cs = app_.sched.CurSys, cp = app_.sched.CurPgm;
      app_.sched.CurSys = sys;
      app_.sched.CurPgm = pgm;
      AddRireki(app_.rireki, app_.sched, window_->View(), event);
      app_.sched.CurSys = cs;
      app_.sched.CurPgm = cp;
    }
    if (FileResult r = SaveRireki(app_.dir, app_.rireki); !r) NoteSaveFailed(r);
  };
  h.notice = [this](const LevelEvent& e, int sys) {
    const int pgm = RunningSlot(sys);
    if (pgm < 0) return;
    std::string what = LevelEventText(e);
    if (what.rfind("◆無音 ", 0) == 0) what.erase(0, std::string("◆無音 ").size());
    const std::string body =
        what + "。\r\n録音ファイル：" + app_.rec.RecFileName +
        (e.finding == LevelFinding::StartSilent && recorders_->pc().RetryWanted()
             ? "\r\n開始マクロをもう一度実行します（録音は続けています）。"
             : "") +
        "\r\n";
    app_.notice->SendRecordingNotice(app_.sched, sys, pgm, "【無音】", body);
  };
  h.retry = [this](int sys) {
    if (scheduler_) scheduler_->RunStartAgain(sys, [this] { recorders_->pc().Retried(); });
  };
  recorders_->pc().SetLevelHooks(std::move(h));
}

bool ZelProgram::LockDataFolder(int& exitCode) {
  // The lock is also the first write: a read-only or full folder is told as what it is.
  lock_ = std::make_unique<InstanceLock>();
  FileResult why;
  const InstanceLock::Outcome o = lock_->Take(app_.dir, &why);
  if (o == InstanceLock::Outcome::Taken) return true;
  lock_.reset();
  if (o == InstanceLock::Outcome::Running) {
    app_.ui.Message("注意！", "ＺＥＬは既に動いています");
    exitCode = 1;
    return false;
  }
  const std::string text = FolderRefusedText(o, why);
  std::string line = text;
  std::replace(line.begin(), line.end(), '\r', ' ');
  std::fprintf(stderr, "zel: %s\n", line.c_str());
  app_.ui.Message("エラー発生", text, MsgIcon::Critical);
  exitCode = o == InstanceLock::Outcome::Full ? kExitFolderFull : kExitFolderNotWritable;
  return false;
}

void ZelProgram::TellFileNotices() {
  KeepNotices(Reads::Last);
  std::vector<FileNotice> notices;
  for (std::vector<FileNotice>& kept : notices_) {
    for (FileNotice& n : kept) notices.push_back(std::move(n));
    kept.clear();
  }
  if (notices.empty()) return;
  app_.now.RefreshNow(app_.sched);
  std::string text;
  for (const FileNotice& n : notices) {
    const std::string line = FileNoticeText(n);
    PushRireki(app_.rireki, NoteRirekiLine(app_.sched.NowDT, line));
    text += (text.empty() ? "" : "\r") + line;
  }
  if (FileResult r = SaveRireki(app_.dir, app_.rireki); !r) NoteSaveFailed(r);
  // From the event loop, so that the first scheduler pass does not wait for the box.
  QTimer::singleShot(0, window_.get(), [this, text] { app_.ui.Message("注意！", text); });
}

void ZelProgram::NoteSaveFailed(const FileResult& r) {
  if (!historyRead_) {
    startNotes_.push_back(SaveFailedNote(r));
    return;
  }
  app_.now.RefreshNow(app_.sched);
  PushRireki(app_.rireki, NoteRirekiLine(app_.sched.NowDT, SaveFailedNote(r)));
  SaveRireki(app_.dir, app_.rireki);
}

bool ZelProgram::ChooseRemote(int& exitCode) {
  LoadPortNo(app_.dir, app_.PortNo);
  app_.txSettings = LoadTransmitterSettings(app_.dir);
  if (app_.PortNo != -1 && app_.txSettings.kind == TransmitterKind::Lircd) {
    UseLircd();
    return true;
  }
  if (app_.PortNo == -1) {
    if (FileResult r = SavePortNo(app_.dir, app_.PortNo); !r) NoteSaveFailed(r);
    app_.RemoteInUse = false;
    return true;
  }
  if (app_.PortNo == 0) {
    const Answer a = app_.ui.Ask("選択して下さい！", "学習リモコンで外部機器を制御しますか？", true,
                                 kUnansweredStartMs);
    if (a == Answer::Unanswered) {
      // Nobody there: this run goes on without the controller and asks again next time.
      unanswered_ = true;
      app_.RemoteInUse = false;
      return true;
    }
    if (a == Answer::No) {
      app_.PortNo = -1;
      if (FileResult r = SavePortNo(app_.dir, app_.PortNo); !r) TellSaveFailed(app_.ui, r);
      app_.RemoteInUse = false;
      return true;
    }
    // The serial controller unless lircd is chosen (nobody there: the serial controller).
    if (app_.ui.Ask("選択して下さい！", kAskLircdText, false, kUnansweredStartMs) == Answer::Yes) {
      app_.txSettings.kind = TransmitterKind::Lircd;
      if (FileResult r = SaveTransmitterSettings(app_.dir, app_.txSettings); !r) NoteSaveFailed(r);
      UseLircd();
      return true;
    }
  }
  app_.RemoteInUse = true;
  do {
    switch (OpenRemotePort()) {
      case PortResult::Done: break;
      case PortResult::Quit: exitCode = 0; return false;
      case PortResult::Fatal: exitCode = 1; return false;
      case PortResult::Unanswered:
        unanswered_ = true;
        app_.RemoteInUse = false;
        LoadPortNo(app_.dir, app_.PortNo);
        return true;
    }
  } while (app_.PortNo == 0);
  return true;
}

void ZelProgram::UseLircd() {
  app_.lircMap = LoadLircMap(app_.dir);
  app_.transmitter = &app_.lircTx;
  // lircd may come up after us at boot: a socket that is not there yet is waited for.
  const int64_t until = app_.clock.MonotonicMs() + PortWaitMs();
  LircCheckResult c = app_.lircTx.Check();
  while (!c.ok && LircSocketMissing(app_.txSettings) && app_.clock.MonotonicMs() < until) {
    app_.pump.ProcessFor(500);
    c = app_.lircTx.Check();
  }
  app_.RemoteInUse = c.ok;
  if (c.ok) return;
  TellLircdFailed(app_.ui, c.why);
  startNotes_.push_back(std::string(kLircdNotUsedNote) + "（" + c.why + "）");
}

int PortWaitMs() {
  const char* v = std::getenv("ZEL_PORT_WAIT_SEC");
  if (v && *v) {
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    if (*end == 0 && n >= 0 && n <= 3600) return static_cast<int>(n * 1000);
  }
  return 30000;
}

SerialStatus ZelProgram::OpenPort(bool waitForDevice) {
  const KnownDevice known = LoadKnownDevice(app_.dir);
  app_.port.SetKnownDevice(known.portNo == app_.PortNo ? known : KnownDevice{});
  const int64_t until = app_.clock.MonotonicMs() + (waitForDevice ? PortWaitMs() : 0);
  for (;;) {
    SerialStatus s = app_.port.Open(app_.PortNo);
    if (!DeviceMissing(s) || app_.clock.MonotonicMs() >= until) return s;
    app_.pump.ProcessFor(500);
  }
}

ZelProgram::PortResult ZelProgram::OpenRemotePort() {
  LoadPortNo(app_.dir, app_.PortNo);
  bool chosenNow = false;
  if (app_.PortNo == 0 || askPort_) {
    const KnownDevice known = LoadKnownDevice(app_.dir);
    ComPortDialog d(app_.dir, app_.PortNo, known.portNo == app_.PortNo ? known : KnownDevice{});
    d.onSaveFailed = [this](const FileResult& r) { TellSaveFailed(app_.ui, r); };
    d.exec();
    if (d.aborted()) return PortResult::Quit;
    if (d.unanswered()) return PortResult::Unanswered;
    app_.PortNo = d.portNo();
    askPort_ = false;
    chosenNow = true;
  }
  if (app_.port.IsOpen()) app_.port.Close();
  SerialStatus status = OpenPort(!chosenNow);
  if (status.ok()) {
    // The number keeps the device it means now, whatever order the kernel lists it in later.
    const std::string var = "ZEL_COM" + std::to_string(app_.PortNo);
    const KnownDevice known = LoadKnownDevice(app_.dir);
    if (!std::getenv(var.c_str()) && known.portNo != app_.PortNo)
      if (FileResult r = SaveKnownDevice(app_.dir, {app_.PortNo, StableDevicePath(app_.port.device())}); !r)
        NoteSaveFailed(r);
    SyokikaDialog d(app_.torvan, app_.ui, app_.dir);
    app_.RemoteInUse = true;
    d.exec();
    switch (d.result()) {
      case SyokikaDialog::Result::Passed: return PortResult::Done;
      case SyokikaDialog::Result::NoController: app_.RemoteInUse = false; return PortResult::Done;
      case SyokikaDialog::Result::Unanswered: return PortResult::Unanswered;
      case SyokikaDialog::Result::ChangePort: app_.PortNo = 0; return PortResult::Done;
      case SyokikaDialog::Result::Quit: return PortResult::Quit;
      case SyokikaDialog::Result::Failed: status = d.check().failure(); break;
    }
  }
  if (status.fault == SerialFault::Unavailable) {
    std::string text = "指定のＣＯＭポートは、他のソフトが使用中か存在しません。";
    if (!status.detail.empty()) text += "\r\n" + status.detail;
    app_.ui.Message("エラー発生", text, MsgIcon::Warning);
    // The stored number stays until the user chooses another one in the port dialog.
    app_.PortNo = 0;
    askPort_ = true;
    return PortResult::Done;
  }
  app_.ui.Message("未知のエラー発生",
                  "ERROR CODE =" + std::to_string(status.code) + ":" + status.message,
                  MsgIcon::Critical);
  return PortResult::Fatal;
}

void ZelProgram::LoadWindowPlace() {
  RestoreWindowPlace(*window_, app_.dir);
  int state = 0;
  startMinimised_ = LoadWindowState(app_.dir, state) && state == 1;
}

void ZelProgram::SaveWindowPlace() {
  MainWindow& w = *window_;
  // At exit the history is already saved: standard error tells of a failure.
  const FileResult state =
      SaveWindowState(app_.dir, w.isMinimized() || (w.HasTray() && !w.isVisible()) ? 1 : 0);
  w.showNormal();
  const FileResult place = zel::SaveWindowPlace(w, app_.dir);
  for (const FileResult* r : {&state, &place})
    if (!*r) std::fprintf(stderr, "zel: the window's place was not saved: %s\n", r->Text().c_str());
}

void ZelProgram::RequestClose() {
  closeRequested_ = true;
  if (started_ && window_) window_->RequestClose();
}

void ZelProgram::ShutDown() {
  // A close in the moment between the first paint and the rest of start-up: the history is
  // read (and the rest started) before anything is saved over it.
  FinishStartUp();
  // A close before the first pass: the windows start-up rolled forward are saved so, and would
  // never be told.
  if (scheduler_) scheduler_->TellMissed();
  // The mail worker first: a hung server must not hold the exit.
  if (app_.mailModule) {
    app_.mailModule->Shutdown();
    app_.mailModule = nullptr;
    app_.mail.reset();
  }
  // The reservations and the history as one set.
  // Nothing is left to show it in: standard error (the session's journal) tells.
  if (const SetResult r = app_.saver.Save(app_.dir, app_.sched, {RirekiFile(app_.rireki)});
      r.Unsaved())
    std::fprintf(stderr, "zel: not every file of the reservations and the history was saved: %s\n",
                 r.why.Text().c_str());
  if (recording_ && recording_->Recording()) recording_->StopRecording();
  app_.recorder->Finish();
  app_.port.Close();
  // The recording is saved: sleep may come; nothing is due to wake for without zel. A resume
  // or a pass arriving after this finds no hook.
  if (inhibitor_) inhibitor_->onResumed = nullptr;
  if (scheduler_) scheduler_->SetAfterPass(nullptr);
  power_.reset();
  window_->RemoveTrayIcon();
  SaveWindowPlace();
}

}  // namespace zel
