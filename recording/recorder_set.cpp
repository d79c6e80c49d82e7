/*
 * Builds the recording parts in the order they depend on each other and drives them from a 250 ms
 * timer. Each tick polls the recorder and then passes sondrix's reports to the history hooks.
 * Shutdown stops the timer and polls by itself until the saves are done or the wait is over, then
 * closes the link.
 */
#include "recording/recorder_set.h"

#include <chrono>

#include "recording/sondrix_reports.h"

namespace zel {

std::string AudioDevice() {
  const char* d = std::getenv("ZEL_AUDIO_DEVICE");
  // A variable that is set but empty counts as unset.
  return d && *d ? d : "default";
}

RecorderSet::RecorderSet(RecState& rec, RecorderSettings& settings, fs::path dataDir, Ui& ui,
                         const Clock& clock, EventPump& pump, Hooks hooks)
    : ui_(ui), pump_(pump), hooks_(std::move(hooks)) {
  mci_ = std::make_unique<CaptureMci>(AudioDevice(), dataDir);
  const std::string recorder = LinkSocketFolder() + "/" + RecorderSocketName(dataDir.string());
  link_ = std::make_unique<RecorderLink>(clock, pump, hooks_.history, StartRecordProcess(recorder),
                                         ProcessRunning, EndProcessNow);
  link_->SetRecorderPath(recorder);
  link_->onShow = hooks_.showLink;
  // Needs mci_ and link_ to exist already. It is declared after both, so it is also destroyed
  // before them.
  pc_ = std::make_unique<PcRecorder>(rec, settings, dataDir, ui, *mci_, processes_, hooks_.history,
                                     link_.get());
  pc_->levelWatch() = LoadLevelWatchSettings(dataDir);
  link_->onLevelText = [this](const std::string& t) { pc_->TakeLevelText(t); };
  // Link_Setup, then ResetLinkText.
  link_->Setup();
  link_->ResetLinkText();
  QObject::connect(&poll_, &QTimer::timeout, [this] { Poll(); });
  poll_.start(250);
  // Takes waiting reports at once instead of at the first tick.
  TakeReports();
}

RecorderSet::~RecorderSet() { poll_.stop(); }

bool RecorderSet::StartRecording(int rate, int channels, int bits) {
  return pc_->StartRecording(rate, channels, bits);
}

void RecorderSet::StopRecording() { pc_->StopRecording(); }

void RecorderSet::Poll() {
  pc_->Poll();
  TakeReports();
}

void RecorderSet::TakeReports() {
  TakeSondrixReports(pc_->ReportDir(), hooks_.historyLine, hooks_.saveHistory);
}

void RecorderSet::ShutDown() {
  // The pump below handles events, so a running timer could call Poll in the middle of this loop.
  poll_.stop();
  // A save that cannot finish in time is left to the next start: its state file and temporary
  // WAV stay, and its thread no longer holds up the exit.
  const auto deadline = std::chrono::steady_clock::now() + kShutdownSaveWait;
  while (pc_->Pending() && std::chrono::steady_clock::now() < deadline) {
    pump_.ProcessFor(100);
    pc_->Poll();
  }
  if (pc_->Pending()) {
    if (hooks_.history) hooks_.history("録音の保存が終わらないまま終了します。次回の起動時に移します");
    mci_->AbandonSaves();
  }
  link_->Close();
  // Asked after Close, so the warning reflects the state the link ended in.
  if (link_->Busy()) ui_.Message("警告", kLinkBusyWarning, MsgIcon::Warning);
}

}  // namespace zel
