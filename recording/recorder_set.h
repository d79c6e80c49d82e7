#pragma once
// Everything zel records with, made at start-up and kept until exit: the command-string layer
// over the capture engine, the link to `record`, the recorder that switches between them, the
// hand-over to sondrix and the intake of sondrix's failure reports.

#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/clock.h"
#include "core/recorder_port.h"
#include "core/ui_port.h"
#include "recording/link.h"
#include "recording/mci.h"
#include "recording/pc_recorder.h"
#include "recording/processes.h"
#include "recording/recorder_settings.h"

namespace zel {

namespace fs = std::filesystem;

inline constexpr const char* kLinkBusyWarning =
    "録音の終了を確認できませんでした。\r録音機器の接続を確認してください。\rPCを再起動してください。";

// How long shutdown waits for a save in flight.
inline constexpr std::chrono::seconds kShutdownSaveWait{30};

// The sound device: $ZEL_AUDIO_DEVICE, else "default".
std::string AudioDevice();

class RecorderSet final : public Recorder {
 public:
  struct Hooks {
    std::function<void(const std::string& event)> history;  // AddRireki and save
    std::function<void(const std::string& line)> historyLine;  // a whole line (sondrix's reports)
    std::function<bool()> saveHistory;                         // RIREKI.DAT
    std::function<void(const std::string& cmd, const std::string& reply)> showLink;
  };
  RecorderSet(RecState& rec, RecorderSettings& settings, fs::path dataDir, Ui& ui,
              const Clock& clock, EventPump& pump, Hooks hooks);
  ~RecorderSet() override;

  bool StartRecording(int rate, int channels, int bits) override;
  void StopRecording() override;
  void Finish() override { ShutDown(); }
  bool HasFreeSpace() const { return pc_->HasFreeSpace(); }

  // Finished saves to sondrix, sondrix's reports into the history (a timer runs it).
  void Poll();
  // Shutdown: waits for the saves in flight, closes the link, warns when the external recorder
  // never confirmed the end of a recording.
  void ShutDown();

  RecorderLink& link() { return *link_; }
  void PostProcessRecovered(const RecoveredRecording& r) { pc_->PostProcessRecovered(r); }
  bool ResumeRecovered(const RecoveredRecording& r, int64_t now) {
    return pc_->ResumeRecovered(r, now);
  }
  PcRecorder& pc() { return *pc_; }

 private:
  void TakeReports();

  Ui& ui_;
  EventPump& pump_;
  Hooks hooks_;
  std::unique_ptr<CaptureMci> mci_;
  QtProcessStarter processes_;
  std::unique_ptr<RecorderLink> link_;
  std::unique_ptr<PcRecorder> pc_;
  QTimer poll_;
};

}  // namespace zel
