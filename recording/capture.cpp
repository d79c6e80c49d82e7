#include "recording/capture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zel {

namespace {

using Steady = std::chrono::steady_clock;

constexpr size_t kKeptLevels = 3600;

long RealWrite(int fd, const void* data, size_t size) {
  ssize_t n;
  // Only an interrupted call is repeated. A short count goes back to the writer loop, which
  // continues from there.
  do n = ::write(fd, data, size);
  while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

std::string WriteErrorText(const std::string& path, int err) {
  std::string why = err == ENOSPC ? "ディスクの空きがありません" : std::strerror(err);
  return "録音ファイル「" + path + "」に書き込めません（" + why + "）。";
}

}  // namespace

std::string PcmFaultText(const PcmStatus& s, const std::string& device) {
  const std::string dev = "録音デバイス「" + device + "」";
  switch (s.fault) {
    case PcmFault::None: return "";
    case PcmFault::Missing: return dev + "が見つかりません。";
    case PcmFault::Busy: return dev + "は他のプログラムが使用中です。";
    case PcmFault::NotPermitted:
      return dev + "を使う権限がありません（ユーザーを audio グループに加えてください）。";
    case PcmFault::FormatRefused: return dev + "は " + s.detail + " の録音に対応していません。";
    case PcmFault::Lost: return dev + "が使えなくなりました（" + s.detail + "）。";
    case PcmFault::Other: return dev + "を開けません（" + s.detail + "）。";
  }
  return dev;
}

Capture::Capture(Pcm& pcm, const CaptureFormat& f, CaptureOptions o)
    : pcm_(pcm), fmt_(f), opt_(std::move(o)) {
  if (!opt_.write) opt_.write = RealWrite;
  if (opt_.speed <= 0) opt_.speed = 1.0;
  const uint64_t seconds = std::max(10u, opt_.ringSeconds);
  // At 176400 bytes per second, ten seconds make a ring of 1764000 bytes.
  ring_.resize(static_cast<size_t>(seconds * f.BytesPerSec()));
}

Capture::~Capture() { Stop(); }

bool Capture::Start(const std::string& path, std::string& error) {
  if (running_) return false;
  path_ = path;
  // The file is made anew, never followed through a link: the temporary folder is shared. A stale
  // file of ours by the same name is removed; anything else there is an error.
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  fd_ = ::open(path.c_str(), flags, 0644);
  struct stat old{};
  if (fd_ < 0 && errno == EEXIST && ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) &&
      old.st_uid == ::geteuid() && ::unlink(path.c_str()) == 0)
    fd_ = ::open(path.c_str(), flags, 0644);
  if (fd_ < 0) {
    error = WriteErrorText(path, errno);
    return false;
  }
  if (!WriteHeader() || ::lseek(fd_, kWavHeaderBytes, SEEK_SET) < 0) {
    error = WriteErrorText(path, errno);
    ::close(fd_);
    fd_ = -1;
    ::unlink(path.c_str());
    return false;
  }
  PcmStatus st = pcm_.Start();
  if (!st.ok()) {
    error = st.detail;
    ::close(fd_);
    fd_ = -1;
    ::unlink(path.c_str());
    return false;
  }
  meter_ = std::make_unique<LevelMeter>(fmt_);
  levels_.clear();
  live_ = {};
  stop_ = false;
  ended_ = false;
  captureDone_ = false;
  running_ = true;
  writer_ = std::thread([this] { WriterLoop(); });
  capture_ = std::thread([this] { CaptureLoop(); });
  return true;
}

void Capture::Fail(const std::string& why) {
  {
    std::lock_guard<std::mutex> lock(errMutex_);
    // The first reason wins; later failures are often only its consequences. Either thread may
    // call this, hence the lock.
    if (error_.empty()) error_ = why;
  }
  ended_ = true;
}

void Capture::CaptureLoop() {
  const long period = std::max(1L, pcm_.PeriodFrames());
  const unsigned fb = fmt_.BlockAlign();
  std::vector<uint8_t> buf(static_cast<size_t>(period) * fb);
  const bool paced = pcm_.Clockless();
  const auto start = Steady::now();
  auto lastData = start;
  uint64_t framesRead = 0;
  const uint64_t cap = ring_.size();
  while (!stop_ && !ended_) {
    if (paced) {
      // A device without a clock hands out data at once: take it at the pace of the sound.
      const double due = double(framesRead + period) / (fmt_.rate * opt_.speed);
      // Due times count from the start over all frames read, so late wake-ups do not add up. At
      // 44100 Hz, speed 1 and full periods of 2205 frames, reads fall due at 0.05 s, 0.10 s and so
      // on; speed 2 halves these times.
      const auto dueAt = start + std::chrono::duration_cast<Steady::duration>(
                                     std::chrono::duration<double>(due));
      if (Steady::now() < dueAt) {
        // Sleeps at most 50 ms at a stretch, so that a stop is noticed soon.
        std::this_thread::sleep_until(std::min(dueAt, Steady::now() + std::chrono::milliseconds(50)));
        continue;
      }
    }
    PcmStatus st;
    const long n = pcm_.Read(buf.data(), period, 100, st);
    const auto now = Steady::now();
    if (n == Pcm::kLost) {
      st.fault = PcmFault::Lost;
      Fail(PcmFaultText(st, opt_.device));
      break;
    }
    if (n == Pcm::kXrun) {
      ++xruns_;
      const auto gap = std::chrono::duration<double>(now - lastData).count();
      // The loss is estimated from the time since data last came: 0.2 s at 44100 Hz counts as 8820
      // frames.
      xrunFrames_ += static_cast<uint64_t>(gap * fmt_.rate * (paced ? opt_.speed : 1.0));
      lastData = now;
      continue;
    }
    if (n == 0) {
      if (now - lastData > std::chrono::milliseconds(opt_.silentLimitMs)) {
        Fail("録音デバイス「" + opt_.device + "」から音が届かなくなりました。");
        break;
      }
      continue;
    }
    lastData = now;
    framesRead += static_cast<uint64_t>(n);
    const uint64_t bytes = static_cast<uint64_t>(n) * fb;
    const uint64_t head = head_.load(std::memory_order_relaxed);
    // Acquire pairs with the writer's release of tail_, so space is reused only after the writer
    // has finished with it.
    const uint64_t tail = tail_.load(std::memory_order_acquire);
    if (cap - (head - tail) < bytes) {
      // A block that does not fit is dropped whole, which keeps the ring aligned to frames.
      overflowFrames_ += static_cast<uint64_t>(n);
      continue;
    }
    const uint64_t at = head % cap;
    // A block may wrap: in a ring of 1000 bytes, 300 bytes at 900 are copied as 100 at the end and
    // 200 at the start.
    const uint64_t first = std::min(bytes, cap - at);
    std::memcpy(&ring_[at], buf.data(), first);
    if (first < bytes) std::memcpy(&ring_[0], buf.data() + first, bytes - first);
    head_.store(head + bytes, std::memory_order_release);
    const uint64_t fill = head + bytes - tail;
    if (fill > peak_.load(std::memory_order_relaxed)) peak_.store(fill, std::memory_order_relaxed);
  }
  // Set after the last change of head_, so a writer that sees the flag also sees the final head.
  captureDone_.store(true, std::memory_order_release);
}

bool Capture::WriteHeader() {
  const auto h = WavHeader(fmt_, dataBytes_.load());
  return ::pwrite(fd_, h.data(), h.size(), 0) == static_cast<ssize_t>(h.size());
}

void Capture::WriterLoop() {
  const uint64_t cap = ring_.size();
  auto lastHeader = Steady::now(), lastSync = lastHeader;
  bool failed = false;
  while (true) {
    const uint64_t head = head_.load(std::memory_order_acquire);
    const uint64_t tail = tail_.load(std::memory_order_relaxed);
    const auto now = Steady::now();
    if (now - lastHeader >= std::chrono::milliseconds(opt_.headerEveryMs)) {
      WriteHeader();
      lastHeader = now;
    }
    if (now - lastSync >= std::chrono::milliseconds(opt_.syncEveryMs)) {
      ::fdatasync(fd_);
      lastSync = now;
    }
    if (head == tail || failed) {
      if (captureDone_.load(std::memory_order_acquire) &&
          (failed || head_.load(std::memory_order_acquire) == tail))
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    const uint64_t at = tail % cap;
    const size_t chunk = static_cast<size_t>(std::min({head - tail, cap - at, uint64_t(1) << 20}));
    const long n = opt_.write(fd_, &ring_[at], chunk);
    if (n < 0) {
      Fail(WriteErrorText(path_, errno));
      failed = true;
      continue;
    }
    meter_->Add(&ring_[at], static_cast<size_t>(n));
    std::vector<LevelSecond> seconds = meter_->TakeSeconds();
    {
      std::lock_guard<std::mutex> lock(levelMutex_);
      live_ = meter_->Live();
      levels_.insert(levels_.end(), seconds.begin(), seconds.end());
      if (levels_.size() > kKeptLevels) levels_.erase(levels_.begin(), levels_.end() - kKeptLevels);
    }
    tail_.store(tail + static_cast<uint64_t>(n), std::memory_order_release);
    dataBytes_ += static_cast<uint64_t>(n);
  }
}

void Capture::Finish() {
  if (fd_ < 0) return;
  // Whole frames only: a partial write at a full disk leaves part of one.
  uint64_t data = dataBytes_.load();
  const uint64_t whole = data - data % fmt_.BlockAlign();
  if (whole != data) {
    // With 4-byte frames, 1003 bytes are cut to 1000. The count changes only if the cut worked, so
    // the header matches the file.
    if (::ftruncate(fd_, static_cast<off_t>(kWavHeaderBytes + whole)) == 0) dataBytes_ = whole;
  }
  WriteHeader();
  ::fdatasync(fd_);
  ::close(fd_);
  fd_ = -1;
}

void Capture::Stop() {
  // running_ stays true when a capture ends by itself, so Stop is still needed then to join the
  // threads and close the file.
  if (!running_) return;
  stop_ = true;
  if (capture_.joinable()) capture_.join();
  if (writer_.joinable()) writer_.join();
  Finish();
  running_ = false;
}

std::vector<LevelSecond> Capture::TakeLevels() {
  std::lock_guard<std::mutex> lock(levelMutex_);
  std::vector<LevelSecond> out;
  out.swap(levels_);
  return out;
}

LiveLevels Capture::Live() const {
  std::lock_guard<std::mutex> lock(levelMutex_);
  return live_;
}

LoudnessSummary Capture::Loudness() const {
  if (running_ || !meter_) return {};
  return meter_->Summary();
}

CaptureStats Capture::Stats() const {
  CaptureStats s;
  // Callable during a recording: the counters are atomic but read one after another, so they need
  // not belong to the same instant.
  s.frames = dataBytes_.load() / fmt_.BlockAlign();
  s.xruns = xruns_.load();
  s.xrunFrames = xrunFrames_.load();
  s.overflowFrames = overflowFrames_.load();
  s.ringBytes = ring_.size();
  s.peakRingBytes = peak_.load();
  s.endedEarly = ended_.load();
  std::lock_guard<std::mutex> lock(errMutex_);
  s.error = error_;
  return s;
}

}  // namespace zel
