#include "recording/recorder_set.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

namespace zel {

std::string AudioDevice() {
  const char* d = std::getenv("ZEL_AUDIO_DEVICE");
  return d && *d ? d : "default";
}

RecorderSet::RecorderSet(RecState& rec, RecorderSettings& settings, fs::path dataDir, Ui& ui,
                         const Clock& clock, EventPump& pump, Hooks hooks)
    : ui_(ui), pump_(pump), hooks_(std::move(hooks)) {
  mci_ = std::make_unique<CaptureMci>(AudioDevice(), dataDir);
  link_ = std::make_unique<RecorderLink>(clock, pump, hooks_.history, StartRecordProcess(),
                                         ProcessRunning);
  link_->onShow = hooks_.showLink;
  pc_ = std::make_unique<PcRecorder>(rec, settings, dataDir, ui, *mci_, processes_, hooks_.history,
                                     link_.get());
  // Link_Setup, then ResetLinkText.
  link_->Setup();
  link_->ResetLinkText();
  QObject::connect(&poll_, &QTimer::timeout, [this] { Poll(); });
  poll_.start(250);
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
  std::error_code ec;
  std::vector<fs::path> files;
  for (fs::directory_iterator it(pc_->ReportDir(), ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec) && it->path().extension() == ".txt") files.push_back(it->path());
  if (files.empty()) return;
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    std::error_code e;
    return fs::last_write_time(a, e) < fs::last_write_time(b, e);
  });
  std::vector<fs::path> taken;
  for (const fs::path& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string line = ss.str();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!line.empty() && hooks_.historyLine) hooks_.historyLine(line);
    taken.push_back(f);
  }
  // The history is saved by the hook; only then are the reports gone.
  for (const fs::path& f : taken) fs::remove(f, ec);
}

void RecorderSet::ShutDown() {
  poll_.stop();
  while (pc_->Pending()) {
    pump_.ProcessFor(100);
    pc_->Poll();
  }
  link_->Close();
  if (link_->Busy()) ui_.Message("警告", kLinkBusyWarning, MsgIcon::Warning);
}

}  // namespace zel
