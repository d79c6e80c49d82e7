#pragma once
// The running program: start-up (the main window's load), shutdown (its close), and the objects
// that live from one to the other.

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/file_health.h"
#include "core/file_io.h"
#include "core/file_set.h"
#include "recording/rec_state_file.h"
#include "scheduler/app.h"
#include "scheduler/instance_lock.h"
#include "scheduler/logind_inhibitor.h"
#include "scheduler/power.h"
#include "scheduler/zellomat_window.h"
#include "scheduler/scheduler.h"

namespace zel {

class ZelProgram {
 public:
  ZelProgram(std::filesystem::path dir, const Clock& clock, Ui& ui, EventPump& pump);
  ~ZelProgram();

  // The start-up sequence up to what the first paint shows. False when the program must end at
  // once with `exitCode` (a second instance, a data folder that cannot be written, the user
  // stopped it in the port dialogs, an unexpected serial error).
  bool StartUp(int& exitCode);
  // Shows the window as start-up left it: normal, or minimised (hidden in the tray when there
  // is one); the rest of start-up follows from the event loop once it has painted.
  void ShowWindow();
  // The orderly close (SIGTERM, SIGINT).
  void RequestClose();
  bool started() const { return started_; }
  bool shown() const { return shown_; }
  // Closing the main window: saves, stops a recording, stores the window's state and place.
  void ShutDown();

  App& app() { return app_; }
  MainWindow& window() { return *window_; }
  Scheduler& scheduler() { return *scheduler_; }

 private:
  enum class PortResult { Done, Quit, Fatal, Unanswered };
  // What the first paint does not need: the history, the macros, mail, the scheduler and its
  // timers, power, the recorders, the dialogs, the notices. Once.
  void FinishStartUp();
  // The parts of start-up that read files, in the order the notices of damaged files are told
  // (some files are read while the splash stands, others after the first paint).
  enum class Reads { Maxima, Remote, Tables, Late, Place, Last, Count };
  // The readers' notices so far, kept as those of `step`.
  void KeepNotices(Reads step);
  // The steps of start-up, in their order.
  void CreateWindow();
  void FinishInterruptedSave();
  // The maxima (mended when stored reservations need more), the tables sized, the dial names.
  void LoadMaxima();
  // The reservation files, frying and overrun seconds (no clock needed).
  void ReadReservationFiles();
  // The splash for its time, `work` meanwhile on another thread.
  void ShowSplashWhile(const std::function<void()>& work);
  // The reservations (their files already read), system names and groups.
  void LoadTables();
  // The history with the notes start-up has for it; recordings a killed zel left are moved.
  void LoadHistory();
  void LoadMacros();
  void LoadSignalNames();
  // The lists, the window centred, the clock empty; the signal names.
  void FillWindow();
  void StartMail();
  void StartScheduler();
  // The sleep lock and the wake file.
  void StartPower();
  void StartTimers();
  void LoadRecorderSettings();
  // Title, tray, the stored place and state.
  void PlaceWindow();
  void LoadFixedPhrases();
  // WMA_Enc.DAT and WaveName.DAT.
  void LoadEncoderChoice();
  void StartRecorders();
  // The damaged files and the spelling clashes, told once the scheduler runs.
  void TellStartNotices();
  // Takes the single-instance lock; false (told, with `exitCode`) when another zel holds it or
  // the folder cannot be written.
  bool LockDataFolder(int& exitCode);
  // The start-up decision on PortNo and the repetition of OpenRemotePort.
  bool ChooseRemote(int& exitCode);
  PortResult OpenRemotePort();
  // lircd as the transmitter: its check; zel runs on without it when it fails.
  void UseLircd();
  // Opens PortNo; a stored device that is missing is waited for (an adapter after a power cut).
  SerialStatus OpenPort(bool waitForDevice);
  void LoadWindowPlace();
  void SaveWindowPlace();
  // A save zel made on its own failed: a history line (kept for later before the history is read).
  void NoteSaveFailed(const FileResult& r);
  // Tells what the readers found of damaged or unreadable data files (history and one box).
  void TellFileNotices();
  // The recording's levels into the history, the notice mails and the second start macro.
  void WireLevelHooks();
  // The slot of the reservation running in `sys`, -1 when none runs.
  int RunningSlot(int sys) const;

  App app_;
  std::unique_ptr<InstanceLock> lock_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<MacroRunnerPort> runner_;
  std::unique_ptr<RecordingPort> recording_;
  std::unique_ptr<MailTickPort> mail_;
  std::unique_ptr<Scheduler> scheduler_;
  // The sleep lock and the wake file (the lock outlives the watch that releases it).
  std::unique_ptr<LogindInhibitor> inhibitor_;
  std::unique_ptr<PowerWatch> power_;
  class RecorderSet* recorders_ = nullptr;  // owned by app_.recorder
  bool started_ = false;
  bool closeRequested_ = false;
  bool startMinimised_ = false;
  // The port dialog is to be shown although ComPort.DAT names a port (that one failed).
  bool askPort_ = false;
  // Nobody answered the controller's questions: it is not used in this run.
  bool unanswered_ = false;
  // History lines of start-up saves that failed before the history was read.
  std::vector<std::string> startNotes_;
  // Recordings found again at start-up, for sondrix once the recorder is there.
  std::vector<RecoveredRecording> recovered_;
  bool historyRead_ = false;
  bool shown_ = false;
  bool late_ = false;    // FinishStartUp has run
  bool passed_ = false;  // the scheduler's first pass has come
  std::unique_ptr<QObject> firstPaint_;
  std::array<std::vector<FileNotice>, static_cast<size_t>(Reads::Count)> notices_;
  SetRecovery setRecovery_;
  std::optional<std::string> mendedMaxima_;
  std::vector<SpellingClash> clashes_;
};

// After an unexpected failure inside the macro runner, before the program ends: no bookkeeping
// for the macro that did not run, but the schedule and the history are saved and a recording in
// progress is finished (and handed to post-processing).
void SaveBeforeFatalEnd(App& app);

// How long a stored serial device that is missing at start-up is waited for: 30 s, or
// $ZEL_PORT_WAIT_SEC.
int PortWaitMs();

}  // namespace zel
