#pragma once
// The recorder of the running zel: StartRecording by RecType (0 the command-string recorder over
// the capture engine into a temporary WAV in WavFolder, 1 the external recorder `record` through the link),
// StopRecording with the hand-over to sondrix once the file is in its folder.

#include <filesystem>
#include <functional>
#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "core/recorder_port.h"
#include "core/ui_port.h"
#include "recording/disk_space.h"
#include "recording/level_watch.h"
#include "recording/mci.h"
#include "recording/processes.h"
#include "recording/rec_state_file.h"
#include "recording/recorder_settings.h"

namespace zel {

namespace fs = std::filesystem;

// The external recorder as the recorder sees it (recording/link.h has the real one).
class LinkPort {
 public:
  virtual ~LinkPort() = default;
  // Starts `record` and sends it the format, buffer and file; true when "Start" was acknowledged.
  virtual bool StartLinkRecording(int rate, int channels, int bits, int bufferMs, int recShow,
                                  const std::string& filePath) = 0;
  virtual void StopLinkRecording() = 0;
  // Called when a stop comes while StartLinkRecording runs (its waits let other work in).
  virtual void CancelStart() {}
};

// Titles of the start boxes.
inline constexpr const char* kMciOpenTitle =
    "このパソコンにはサウンドデバイスが用意されていないようです。(open waveaudio)";
inline constexpr const char* kMciTagTitle =
    "このパソコンはＰＣＭ録音に対応していないようです。(format tag pcm)";
inline constexpr const char* kMciFormatTitle = "このパソコンでは希望のフォーマットが使えません。";
inline constexpr const char* kMciRecordTitle = "録音を開始できません。(record)";
inline constexpr const char* kSondrixFailTitle = "Wave処理でエラー";
inline constexpr const char* kSondrixFailText = "「Sondrix Processor」を利用できる状態ではありません。";

struct SondrixInput {
  std::string RecFileName, RecOutputForm, Fs44Opt, EmphOpt, GainOpt;
  int RecFs = 0, RecCh = 0, RecBits = 0;
};

// The command line of sondrix for a finished recording (folders as given: the caller checks them).
std::string SondrixCommandLine(const SondrixInput& in, const RecorderSettings& s);

class PcRecorder final : public Recorder {
 public:
  using History = std::function<void(const std::string& event)>;
  PcRecorder(RecState& rec, RecorderSettings& settings, fs::path dataDir, Ui& ui, Mci& mci,
             ProcessStarter& processes, History history, LinkPort* link = nullptr,
             FreeBytesFn freeBytes = FreeBytes);

  bool StartRecording(int rate, int channels, int bits) override;
  void StopRecording() override;

  bool StartMciRecording(int rate, int channels, int bits);
  void StopMciRecording();

  // The free-space test for the recorder in use.
  bool HasFreeSpace() const;
  // A recording found again at start-up goes to sondrix as its form asked.
  void PostProcessRecovered(const RecoveredRecording& r);
  // A recording a crash cut short inside its window records on, for the rest of the window, into
  // the next free name ("_2"); true when it runs (the caller stops it at the window's end).
  bool ResumeRecovered(const RecoveredRecording& r, int64_t now);
  // Hands finished saves to sondrix; run often (a timer) and at shutdown.
  void Poll();
  // Saves still running or not yet handed over.
  bool Pending();
  // The report folder sondrix writes its failures into.
  fs::path ReportDir() const { return dataDir_ / "reports"; }

  int RecFs = 0, RecCh = 0, RecBits = 0;

  // What the levels of the recording tell, on zel's thread. `sys` is the system whose start
  // macro started it (-1: started by hand).
  struct LevelHooks {
    std::function<void(const std::string& event, int sys)> history;
    // Silence at the start: the start-notice address of the reservation is told.
    std::function<void(const LevelEvent& e, int sys)> notice;
    // Runs the start macro of the system's running reservation once more, recording steps
    // skipped; the caller then calls Retried (or nothing when it could not run).
    std::function<void(int sys)> retry;
  };
  void SetLevelHooks(LevelHooks h) { levelHooks_ = std::move(h); }
  // The settings of the silence watch (read at start-up, changed by the settings window).
  LevelWatchSettings& levelWatch() { return watchSettings_; }
  // A "Level=" or "Loudness=" text from `record`.
  void TakeLevelText(const std::string& text);
  // The start macro has run once more.
  void Retried();
  bool RetryWanted() const { return watch_ && watch_->WantsRetry(); }
  // The latest tenth (RecType 0) or second (1) of the recording in progress.
  std::optional<LiveLevels> Live() const;
  // Seconds since the recording in progress began (0 when none runs).
  double ElapsedSeconds() const;

 private:
  void BeginLevels();
  void WriteLoudness(const fs::path& wav, const LoudnessSummary& l);
  void PollLevels();
  // The end of the recording's levels: the last findings and the loudness line.
  void EndLevels(const std::optional<LoudnessSummary>& end);
  void StartBox(int code, const char* title);
  void LaunchSondrix(const std::string& commandLine);
  std::string TempPath() const;
  // `s`, the settings of a recording as they stood at its start, with its folders checked again
  // (`form` says which): changes made meanwhile wait for the next recording.
  RecorderSettings InForce(RecorderSettings s, const std::string& form);
  // Runs a folder check on the settings; a folder whose drive is gone goes to the history.
  void Checked(bool (*checkFolder)(RecorderSettings&, const fs::path&, std::string*));

  RecState& rec_;
  RecorderSettings& s_;
  fs::path dataDir_;
  Ui& ui_;
  Mci& mci_;
  ProcessStarter& processes_;
  History history_;
  LinkPort* link_;
  FreeBytesFn freeBytes_;
  bool boxesThisStart_ = false;
  // A start is in progress; a stop came meanwhile (the start then ends cleanly and fails).
  bool starting_ = false, stopDuringStart_ = false;
  // Ends a start that succeeded after a stop came: nothing is left recording.
  void CancelStartedRecording();
  std::string recId_;  // the state record of the recording last started
  RecorderSettings atStart_;
  struct PendingSave {
    SondrixInput in;
    RecorderSettings s;
    std::string id;  // its state record
    std::optional<LoudnessSummary> loudness;  // written beside the WAV once it is in place
  };
  LevelHooks levelHooks_;
  LevelWatchSettings watchSettings_;
  std::optional<SilenceWatch> watch_;
  int levelSys_ = -1;
  std::string linkWav_;  // the file `record` writes
  std::vector<LevelSecond> linkLevels_;
  std::optional<LoudnessSummary> linkLoudness_;
  std::optional<LiveLevels> linkLive_;
  std::optional<std::chrono::steady_clock::time_point> startedAt_;
  // Saves in flight: their target path, the sondrix input and settings of their recording.
  std::map<std::string, PendingSave> pending_;
};

}  // namespace zel
