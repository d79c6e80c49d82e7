#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "core/atomic_file.h"
#include "recording/mci.h"

namespace zel {

namespace {

std::vector<std::string> Words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> w;
  for (std::string x; in >> x;) w.push_back(x);
  return w;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The content of `from` as a new file `to` (see AtomicFile).
bool CopyReplacing(const fs::path& from, const fs::path& to, std::string& error) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    error = std::strerror(errno);
    return false;
  }
  AtomicFile out(to);
  FileResult r = out.Open();
  std::vector<char> buf(1 << 20);
  while (r) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) r = FileResult::Errno(from, FileStep::Read, "cannot read");
    // The end of the file leaves r good, so the copy is committed below; a read error has made it
    // bad, so it is not.
    if (n <= 0) break;
    r = out.Write({buf.data(), static_cast<size_t>(n)});
  }
  ::close(in);
  if (r) r = out.Commit();
  if (!r) error = r.reason;
  return r.ok;
}

}  // namespace

bool MoveFileSafely(const fs::path& from, const fs::path& to, std::string& error) {
  // On one file system the rename replaces an existing target in a single step. Only EXDEV, a move
  // between file systems, leads to the copy; other errors are final.
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  if (errno != EXDEV) {
    error = std::strerror(errno);
    return false;
  }
  // Another file system: copy beside the target, flush, then rename into place.
  if (!CopyReplacing(from, to, error)) return false;
  ::unlink(from.c_str());
  // The copy is already in place, so a source that could not be removed does not count as a
  // failure.
  return true;
}

CaptureMci::CaptureMci(std::string device, fs::path dataDir, PcmFactory pcm, CaptureOptions o)
    : device_(std::move(device)), dataDir_(std::move(dataDir)), makePcm_(std::move(pcm)),
      options_(std::move(o)) {
  options_.device = device_;
}

CaptureMci::~CaptureMci() {
  // The capture uses the device by reference and must end while pcm_ still exists. The saves are
  // joined because destroying a joinable std::thread terminates the program.
  StopCapture();
  WaitForSaves();
}

int CaptureMci::Fail(int code, std::string text) {
  // Each code keeps only its latest text. Returning the code lets callers report and leave in one
  // statement.
  texts_.at(code) = std::move(text);
  return code;
}

std::string CaptureMci::ErrorText(int code) {
  if (code == kMciOk) return "";
  if (code < 0 || code >= static_cast<int>(texts_.size())) return "不明なエラーです。";
  return texts_[code];
}

int CaptureMci::Send(const std::string& command) {
  const std::vector<std::string> w = Words(command);
  if (w.size() < 2) return Fail(kMciBadCommand, "コマンドが不正です: " + command);
  const std::string verb = Lower(w[0]);
  if (verb == "open") {
    if (pcm_) return Fail(kMciAlreadyOpen, "録音デバイスは既に開かれています。");
    auto pcm = makePcm_();
    PcmStatus st = pcm->Open(device_);
    if (!st.ok()) return Fail(kMciDevice, PcmFaultText(st, device_));
    pcm_ = std::move(pcm);
    formatSet_ = false;
    return kMciOk;
  }
  // The verb open was handled above with any second word; the others must name wfile. Then save
  // and close come before the check for an open device, so both work without one.
  if (Lower(w[1]) != "wfile") return Fail(kMciBadCommand, "コマンドが不正です: " + command);
  if (verb == "save") return Save(command);
  if (verb == "close") {
    // Stops the threads that read from the device before it is closed and destroyed.
    StopCapture();
    if (pcm_) pcm_->Close();
    pcm_.reset();
    formatSet_ = false;
    return kMciOk;
  }
  if (!pcm_) return Fail(kMciNotOpen, "録音デバイス「" + device_ + "」が開かれていません。");
  if (verb == "set") return Set(w);
  if (verb == "record") {
    if (!formatSet_)
      return Fail(kMciBadFormat, "録音デバイス「" + device_ + "」の録音形式が決まっていません。");
    if (capture_) return Fail(kMciBadCommand, "既に録音中です。");
    auto c = std::make_unique<Capture>(*pcm_, fmt_, options_);
    std::string err;
    if (recordPath_.empty() || !c->Start(recordPath_, err))
      return Fail(kMciFile, err.empty() ? "録音ファイルが決まっていません。" : err);
    // Kept only after a successful start, so a failed one leaves no capture behind and record can
    // be tried again.
    capture_ = std::move(c);
    // Outlives stop and close, so that a later save still finds the file.
    recordedPath_ = recordPath_;
    return kMciOk;
  }
  if (verb == "stop") {
    if (!capture_) return Fail(kMciNotRecorded, "録音していません。");
    StopCapture();
    return kMciOk;
  }
  return Fail(kMciBadCommand, "コマンドが不正です: " + command);
}

int CaptureMci::Set(const std::vector<std::string>& w) {
  if (w.size() == 5 && Lower(w[2]) == "format" && Lower(w[3]) == "tag") {
    if (Lower(w[4]) != "pcm") return Fail(kMciBadFormat, "PCM 以外の形式では録音できません。");
    return kMciOk;
  }
  long rate = 0, bits = 0, channels = 0, align = 0, bps = 0;
  // Words from the third on are pairs of name and value, in any order.
  for (size_t i = 2; i + 1 < w.size(); i += 2) {
    const std::string k = Lower(w[i]);
    long v = std::strtol(w[i + 1].c_str(), nullptr, 10);
    if (k == "samplespersec") rate = v;
    else if (k == "bitspersample") bits = v;
    else if (k == "channels") channels = v;
    else if (k == "alignment") align = v;
    else if (k == "bytespersec") bps = v;
    else return Fail(kMciBadCommand, "不明な設定です: " + w[i]);
  }
  const CaptureFormat f{static_cast<unsigned>(rate), static_cast<unsigned>(channels),
                        static_cast<unsigned>(bits)};
  // The values must agree with each other: 2 channels of 16 bits need alignment 4, and at 44100
  // samples per second bytespersec must be 176400.
  if (rate <= 0 || (bits != 8 && bits != 16) || (channels != 1 && channels != 2) ||
      align != channels * bits / 8 || bps != align * rate)
    return Fail(kMciBadFormat, "録音形式が不正です（" + FormatText(f) + "）。");
  PcmStatus st = pcm_->SetFormat(f);
  if (!st.ok()) return Fail(kMciDevice, PcmFaultText(st, device_));
  // Stored only once the device has accepted it.
  fmt_ = f;
  formatSet_ = true;
  return kMciOk;
}

void CaptureMci::StopCapture() {
  if (!capture_) return;
  capture_->Stop();
  for (const LevelSecond& l : capture_->TakeLevels()) lastLevels_.push_back(l);
  loudness_ = capture_->Loudness();
  const CaptureStats s = capture_->Stats();
  report_.clear();
  if (s.endedEarly)
    report_ = s.error;
  else if (s.xrunFrames + s.overflowFrames > 0)
    report_ = "録音中に " + std::to_string(s.xrunFrames + s.overflowFrames) + " フレームが欠けました。";
  capture_.reset();
}

std::vector<LevelSecond> CaptureMci::TakeLevels() {
  std::vector<LevelSecond> out;
  out.swap(lastLevels_);
  if (capture_)
    for (const LevelSecond& l : capture_->TakeLevels()) out.push_back(l);
  return out;
}

std::optional<LiveLevels> CaptureMci::Live() const {
  if (!capture_) return std::nullopt;
  return capture_->Live();
}

std::optional<LoudnessSummary> CaptureMci::TakeLoudness() {
  std::optional<LoudnessSummary> out;
  out.swap(loudness_);
  return out;
}

std::string CaptureMci::TakeReport() {
  std::string r;
  // The swap empties report_, so each report is handed out once.
  r.swap(report_);
  return r;
}

int CaptureMci::Save(const std::string& command) {
  // The path runs from the first double quote to the last.
  const size_t a = command.find('"'), b = command.rfind('"');
  // The raw command is searched, not its words, because splitting would break a path with spaces.
  // A single quote mark gives b equal to a and is refused.
  if (a == std::string::npos || b <= a) return Fail(kMciBadCommand, "保存先が不正です: " + command);
  // A save during a recording ends it first, so that the file is complete before it is moved.
  if (capture_) StopCapture();
  if (recordedPath_.empty()) return Fail(kMciNotRecorded, "保存する録音がありません。");
  const fs::path from = recordedPath_, to = command.substr(a + 1, b - a - 1);
  // A recording can be saved once; a second save gets kMciNotRecorded.
  recordedPath_.clear();
  auto result = std::make_shared<SaveResult>();
  auto done = std::make_shared<std::atomic<bool>>(false);
  result->target = to.string();
  const fs::path fallback = dataDir_ / to.filename();
  // The thread works on copies and shared pointers and never on this object, so it may outlive it
  // once detached.
  std::thread t([from, to, fallback, result, done] {
    std::string err;
    if (MoveFileSafely(from, to, err)) {
      result->ok = true;
      result->keptAt = to.string();
    } else {
      result->error = err;
      std::string err2;
      // If the target fails, the file goes to the data folder under the same name; if that fails
      // too or is the same path, it stays where it was recorded. keptAt names the place in each
      // case.
      result->keptAt = fallback != to && MoveFileSafely(from, fallback, err2) ? fallback.string()
                                                                               : from.string();
    }
    // Set last, so whoever sees true can read the finished result.
    done->store(true);
  });
  saves_.push_back({std::move(t), result, done});
  return kMciOk;
}

std::vector<SaveResult> CaptureMci::TakeFinishedSaves() {
  std::vector<SaveResult> out;
  for (auto it = saves_.begin(); it != saves_.end();) {
    if (it->done->load()) {
      // The flag is the thread's last act, so this join hardly waits.
      if (it->thread.joinable()) it->thread.join();
      out.push_back(*it->result);
      it = saves_.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

bool CaptureMci::SaveInProgress() {
  for (auto& s : saves_)
    if (!s.done->load()) return true;
  // A finished save still counts until TakeFinishedSaves has collected it, so its result is not
  // overlooked.
  return !saves_.empty();
}

void CaptureMci::AbandonSaves() {
  // Detached threads are no longer joinable, so WaitForSaves and the destructor pass over them.
  for (auto& s : saves_)
    if (!s.done->load() && s.thread.joinable()) s.thread.detach();
}

void CaptureMci::WaitForSaves() {
  for (auto& s : saves_)
    if (s.thread.joinable()) s.thread.join();
}

}  // namespace zel
