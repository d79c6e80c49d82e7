#include "tools/wave_convert.h"

#include <ebur128.h>
#include <fcntl.h>
#include <sndfile.h>
#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>

#include "core/atomic_file.h"
#include "tools/deemphasis.h"

namespace zel::wave {
namespace fs = std::filesystem;

namespace {

constexpr int kTargetRate = 44100;
constexpr size_t kBlockFrames = 4096;
// With the channels split over two threads, larger blocks: each block costs a hand-over.
constexpr size_t kSplitBlockFrames = 32768;
// Most frames the resampler hands back per call: a very low input rate (a damaged header says
// 1 Hz) would otherwise size one block's output at gigabytes.
constexpr size_t kMaxOutFrames = 65536;
// ... and at most this many samples over all channels.
constexpr size_t kMaxOutSamples = kMaxOutFrames * 8;
// The resampler makes its output in bursts whose length per channel grows with the ratio (one
// block of a filter stage, times out/in): from 1 Hz a few megabytes per channel. Channels times
// ratio is bounded by eight channels from 1 Hz, which no real recording comes near.
constexpr int64_t kMaxChannelsTimesRatio = 8 * int64_t{kTargetRate};
// Silence fed after the input to flush the resampler, beyond its own delay: an upper bound only,
// the exact length is usually reached long before.
constexpr int64_t kFlushMarginFrames = int64_t{1} << 17;

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// The processed signal in 32-bit floats, kept on disk between the two passes of normalisation.
class FloatSpool {
 public:
  ~FloatSpool() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Open(const fs::path& dir, std::string* error) {
    fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      std::string tmpl = (dir / ".waveconv-spool.XXXXXX").string();
      fd_ = ::mkostemp(tmpl.data(), O_CLOEXEC);
      if (fd_ >= 0) ::unlink(tmpl.c_str());
    }
    if (fd_ < 0) *error = Errno("cannot create a work file in " + dir.string());
    return fd_ >= 0;
  }
  bool Write(const float* data, size_t count) { return WriteAll(fd_, data, count * sizeof(float)); }
  bool Rewind() { return ::lseek(fd_, 0, SEEK_SET) == 0; }
  // Reads up to `count` floats; returns how many, -1 on error.
  ssize_t Read(float* data, size_t count) {
    size_t want = count * sizeof(float), got = 0;
    auto p = reinterpret_cast<char*>(data);
    while (got < want) {
      ssize_t n = ::read(fd_, p + got, want - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return -1;
      if (n == 0) break;
      got += size_t(n);
    }
    return ssize_t(got / sizeof(float));
  }

 private:
  int fd_ = -1;
};

int BitsOf(int subtype) {
  switch (subtype) {
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_S8: return 8;
    case SF_FORMAT_PCM_16: return 16;
    case SF_FORMAT_PCM_24: return 24;
    case SF_FORMAT_PCM_32: return 32;
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE: return 0;  // floating point
    default: return -1;
  }
}

struct SndFileCloser {
  void operator()(SNDFILE* f) const { sf_close(f); }
};
using SndFilePtr = std::unique_ptr<SNDFILE, SndFileCloser>;
struct SoxrDeleter {
  void operator()(soxr_t s) const { soxr_delete(s); }
};

// The loudness of the converted signal by EBU R128: integrated loudness and true peak, in
// constant memory (the histogram mode) however long the recording.
class LoudnessMeter {
 public:
  ~LoudnessMeter() {
    if (st_) ebur128_destroy(&st_);
  }
  bool Open(int channels, int rate, std::string* error) {
    st_ = ebur128_init(unsigned(channels), unsigned(rate),
                       EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM);
    if (!st_) {
      *error = "cannot set up the loudness meter for " + std::to_string(channels) + " channels at " +
               std::to_string(rate) + " Hz";
      return false;
    }
    // A mono recording is heard on both speakers.
    if (channels == 1) ebur128_set_channel(st_, 0, EBUR128_DUAL_MONO);
    return true;
  }
  bool Add(const float* data, size_t frames, std::string* error) {
    if (ebur128_add_frames_float(st_, data, frames) == EBUR128_SUCCESS) return true;
    *error = "the loudness meter ran out of memory";
    return false;
  }
  double IntegratedLufs() const {
    double v = -HUGE_VAL;
    if (ebur128_loudness_global(st_, &v) != EBUR128_SUCCESS) return -HUGE_VAL;
    return v;
  }
  // The highest true peak of all channels, at least `samplePeak` (linear, full scale 1).
  double TruePeak(double samplePeak) const {
    double peak = samplePeak;
    for (unsigned c = 0; c < st_->channels; ++c) {
      double v = 0;
      if (ebur128_true_peak(st_, c, &v) == EBUR128_SUCCESS) peak = std::max(peak, v);
    }
    return peak;
  }

 private:
  ebur128_state* st_ = nullptr;
};

// A WAV stream on a descriptor that cannot seek (a pipe): the header goes first with the
// length the caller promises, then the samples in the same layout the file gets.
class WavStream {
 public:
  WavStream(int fd, int channels, int rate, int bits) : fd_(fd), ch_(channels), rate_(rate), bits_(bits) {}
  bool active() const { return fd_ >= 0; }
  bool broken() const { return broken_; }
  int64_t promised() const { return promised_; }
  int64_t written() const { return written_; }
  // The reader went away: nothing more is written, the file (if any) goes on.
  void Drop() {
    fd_ = -1;
    broken_ = true;
  }

  bool Header(int64_t frames) {
    promised_ = frames;
    const uint32_t bps = uint32_t(bits_ == 0 ? 4 : (bits_ + 7) / 8);
    const uint64_t data = uint64_t(frames) * uint64_t(ch_) * bps;
    // Beyond what 32 bits hold the sizes say "unknown", as encoders read a stream of no end.
    const uint32_t dataLen = data > 0xFFFFFFFFull - 36 ? 0xFFFFFFFFu : uint32_t(data);
    const uint32_t riffLen = dataLen == 0xFFFFFFFFu ? 0xFFFFFFFFu : dataLen + 36;
    unsigned char h[44];
    auto put32 = [&](int at, uint32_t v) {
      for (int i = 0; i < 4; ++i) h[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    auto put16 = [&](int at, uint32_t v) {
      h[at] = static_cast<unsigned char>(v);
      h[at + 1] = static_cast<unsigned char>(v >> 8);
    };
    std::memcpy(h, "RIFF", 4);
    put32(4, riffLen);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, bits_ == 0 ? 3 : 1);
    put16(22, uint32_t(ch_));
    put32(24, uint32_t(rate_));
    put32(28, uint32_t(rate_) * uint32_t(ch_) * bps);
    put16(32, uint32_t(ch_) * bps);
    put16(34, bits_ == 0 ? 32 : uint32_t(bits_));
    std::memcpy(h + 36, "data", 4);
    put32(40, dataLen);
    return WriteAll(fd_, h, sizeof h);
  }
  // Integer samples left-justified in 32 bits, as libsndfile takes them.
  bool WriteInts(const int* data, size_t frames) {
    const size_t n = frames * size_t(ch_);
    const int bytes = (bits_ + 7) / 8;
    bytes_.resize(n * size_t(bytes));
    unsigned char* p = bytes_.data();
    for (size_t i = 0; i < n; ++i) {
      const uint32_t v = uint32_t(data[i]) >> (32 - bits_);
      if (bits_ == 8) {
        *p++ = static_cast<unsigned char>(v + 128);  // 8-bit WAV samples are unsigned
      } else {
        for (int b = 0; b < bytes; ++b) *p++ = static_cast<unsigned char>(v >> (8 * b));
      }
    }
    written_ += int64_t(frames);
    return WriteAll(fd_, bytes_.data(), bytes_.size());
  }
  bool WriteFloats(const float* data, size_t frames) {
    written_ += int64_t(frames);
    return WriteAll(fd_, data, frames * size_t(ch_) * sizeof(float));
  }

 private:
  int fd_;
  int ch_, rate_, bits_;
  int64_t promised_ = 0, written_ = 0;
  bool broken_ = false;
  std::vector<unsigned char> bytes_;
};

// Writes processed float frames into the output file and the stream in their sample format;
// the samples are rounded once, so both get the same values.
class FrameWriter {
 public:
  FrameWriter(SNDFILE* out, WavStream* stream, int channels, int bits, bool streamOnly)
      : out_(out), stream_(stream), channels_(channels), bits_(bits), streamOnly_(streamOnly),
        quant_(bits > 0 ? bits : 16, bits > 0 && bits <= 16) {}

  // False with `error` set when the file, or the stream that is the only output, fails.
  bool Write(const float* data, size_t frames, double gain, std::string* error) {
    size_t n = frames * size_t(channels_);
    if (bits_ == 0) {
      const float* src = data;
      if (gain != 1.0) {
        fbuf_.resize(n);
        for (size_t i = 0; i < n; ++i) fbuf_[i] = float(data[i] * gain);
        src = fbuf_.data();
      }
      if (out_ && sf_writef_float(out_, src, sf_count_t(frames)) != sf_count_t(frames)) return FileFailed(error);
      return !stream_->active() || stream_->WriteFloats(src, frames) || StreamLost(error);
    }
    ibuf_.resize(n);
    const int shift = 32 - bits_;
    for (size_t i = 0; i < n; ++i) {
      int64_t q = quant_(double(data[i]) * gain);
      ibuf_[i] = int32_t(uint32_t(q) << shift);
    }
    if (out_ && sf_writef_int(out_, ibuf_.data(), sf_count_t(frames)) != sf_count_t(frames)) return FileFailed(error);
    return !stream_->active() || stream_->WriteInts(ibuf_.data(), frames) || StreamLost(error);
  }

  // The stream's reader went away: a failure only when the stream is the one output.
  bool StreamLost(std::string* error) {
    const int err = errno;
    stream_->Drop();
    if (!streamOnly_) return true;  // the encoder is gone; the file is still wanted
    errno = err;
    *error = Errno("cannot write the stream");
    return false;
  }

 private:
  bool FileFailed(std::string* error) {
    *error = std::string("cannot write the output: ") + sf_strerror(out_);
    return false;
  }

  SNDFILE* out_;
  WavStream* stream_;
  int channels_, bits_;
  bool streamOnly_;
  Quantizer quant_;
  std::vector<float> fbuf_;
  std::vector<int> ibuf_;
};

// Runs one job at a time on a thread of its own, for the second half of the channels.
class Worker {
 public:
  Worker() : thread_([this] { Loop(); }) {}
  ~Worker() {
    {
      std::lock_guard<std::mutex> l(m_);
      quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void Run(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> l(m_);
      job_ = std::move(job);
      done_ = false;
    }
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait(l, [&] { return done_; });
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> l(m_);
    for (;;) {
      cv_.wait(l, [&] { return quit_ || job_; });
      if (quit_) return;
      auto job = std::move(job_);
      job_ = nullptr;
      l.unlock();
      job();
      l.lock();
      done_ = true;
      cv_.notify_all();
    }
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::function<void()> job_;
  bool done_ = true, quit_ = false;
  std::thread thread_;  // last: it starts once the rest is ready
};

// One resampler per group of channels. Each channel is filtered on its own, so two groups
// worked at once give the samples one resampler for all channels gives.
class ChannelGroup {
 public:
  ChannelGroup(int first, int count) : first_(first), count_(count) {}
  ~ChannelGroup() {
    if (rs_) soxr_delete(rs_);
  }
  bool Create(int inRate, int outRate, unsigned recipe, std::string* error) {
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t q = soxr_quality_spec(recipe, 0);
    soxr_runtime_spec_t rt = soxr_runtime_spec(1);
    soxr_error_t e = nullptr;
    rs_ = soxr_create(inRate, outRate, unsigned(count_), &e, &io, &q, &rt);
    if (!rs_) *error = std::string("cannot set up the resampler: ") + (e ? e : "?");
    return rs_ != nullptr;
  }
  double Delay() const { return soxr_delay(rs_); }
  // Resamples this group's channels of `frames` interleaved frames of `ch` channels into its
  // queue of output frames. False with `error_` set when the resampler fails.
  bool Process(const float* data, size_t frames, int ch, size_t maxOut) {
    in_.resize(frames * size_t(count_));
    for (size_t i = 0; i < frames; ++i)
      for (int c = 0; c < count_; ++c) in_[i * size_t(count_) + size_t(c)] = data[i * size_t(ch) + size_t(first_ + c)];
    out_.resize(maxOut * size_t(count_));
    for (size_t off = 0; off < frames;) {
      size_t idone = 0, odone = 0;
      soxr_error_t e = soxr_process(rs_, in_.data() + off * size_t(count_), frames - off, &idone, out_.data(),
                                    maxOut, &odone);
      if (e) {
        error_ = std::string("resampling failed: ") + e;
        return false;
      }
      queue_.insert(queue_.end(), out_.begin(), out_.begin() + std::ptrdiff_t(odone * size_t(count_)));
      off += idone;
      if (idone == 0 && odone == 0) break;
    }
    return true;
  }
  size_t queued() const { return (queue_.size() - head_) / size_t(count_); }
  // Moves `frames` queued frames into `dest` (interleaved, `ch` channels).
  void Take(float* dest, size_t frames, int ch) {
    for (size_t i = 0; i < frames; ++i)
      for (int c = 0; c < count_; ++c) dest[i * size_t(ch) + size_t(first_ + c)] = queue_[head_ + i * size_t(count_) + size_t(c)];
    head_ += frames * size_t(count_);
    if (head_ == queue_.size()) {
      queue_.clear();
      head_ = 0;
    }
  }
  const std::string& error() const { return error_; }

 private:
  int first_, count_;
  soxr_t rs_ = nullptr;
  std::vector<float> in_, out_, queue_;
  size_t head_ = 0;
  std::string error_;
};

}  // namespace

bool ParseConvertArgs(const std::vector<std::string>& args, ConvertOptions* opt,
                      std::string* error) {
  for (const std::string& a : args) {
    if (a == "s44") {
      opt->to44k = true;
    } else if (a.size() == 2 && a[0] == 'p' && a[1] >= '0' && a[1] <= '3') {
      opt->quality = a[1] - '0';
    } else if (a == "d") {
      opt->deemphasis = true;
    } else if (a == "a") {
      opt->normalise = true;
    } else if (a[0] == 'r') {
      double target = kLoudnessTargetDefault;
      if (a.size() > 1) {
        // Plain decimals only ("r-23", "r-18.5"): no blanks, exponents or hexadecimal.
        const bool plain = a[1] == '-' && a.find_first_not_of("0123456789.", 2) == std::string::npos;
        char* end = nullptr;
        errno = 0;
        target = plain ? std::strtod(a.c_str() + 1, &end) : 0;
        if (!plain || errno != 0 || *end != '\0' || !(target >= kLoudnessTargetMin && target <= kLoudnessTargetMax)) {
          *error = "bad loudness target '" + a + "' (expected r or r-40 .. r-5, in LUFS)";
          return false;
        }
      }
      opt->loudness = true;
      opt->targetLufs = target;
    } else if (a == "t") {
      opt->streamFd = 1;
    } else {
      *error = "unknown argument '" + a + "' (expected s44, p0..p3, d, a, r, t)";
      return false;
    }
  }
  if (opt->normalise && opt->loudness) {
    *error = "a (peak) and r (loudness) normalise in two ways: choose one";
    return false;
  }
  return true;
}

double LoudnessGainDb(double integratedLufs, double truePeakDbtp, double targetLufs) {
  if (!std::isfinite(integratedLufs) || !std::isfinite(truePeakDbtp)) return 0;
  return std::min(targetLufs - integratedLufs, kTruePeakCeilingDbtp - truePeakDbtp);
}

Quantizer::Quantizer(int bits, bool dither)
    : scale_(std::ldexp(1.0, bits - 1)), lo_(-scale_), hi_(scale_ - 1), dither_(dither) {}

double Quantizer::Uniform() {
  // xorshift64*: cheap, and good enough for dither.
  rng_ ^= rng_ >> 12;
  rng_ ^= rng_ << 25;
  rng_ ^= rng_ >> 27;
  return double((rng_ * 0x2545F4914F6CDD1Dull) >> 11) * 0x1.0p-53;
}

int32_t Quantizer::operator()(double v) {
  double s = v * scale_;
  double r;
  if (std::fabs(s) < 0x1p52) {
    // Exact for these magnitudes, and without the library calls nearbyint and floor are on a
    // plain x86-64 build; the results are theirs.
    const double t = double(int64_t(s));
    if (t == s) {
      r = s;
    } else if (dither_) {
      const double x = s + (Uniform() - Uniform()) + 0.5;
      r = double(int64_t(x));
      if (r > x) r -= 1;
    } else {
      r = std::nearbyint(s);
    }
  } else {
    r = std::nearbyint(s);  // full scale of 32 bits and beyond, NaN, infinities
    if (r != s && dither_) r = std::floor(s + (Uniform() - Uniform()) + 0.5);
  }
  if (!(r >= lo_)) r = lo_;  // also catches NaN
  if (r > hi_) r = hi_;
  return int32_t(r);
}

int64_t ResampledLength(int64_t inFrames, int inRate, int outRate) {
  // 128-bit (a GCC extension): ten hours at 192 kHz times 44100 still fits, but be safe.
  __extension__ using Int128 = __int128;
  Int128 num = Int128(inFrames) * outRate + inRate / 2;
  return int64_t(num / inRate);
}

bool ConvertWave(const std::string& in, const std::string& out, const ConvertOptions& opt,
                 std::string* error, const std::atomic<bool>* cancel, bool* streamBroken) {
  auto cancelled = [&] { return cancel && cancel->load(); };
  SF_INFO info{};
  SndFilePtr src(sf_open(in.c_str(), SFM_READ, &info));
  if (!src) {
    *error = "cannot read " + in + ": " + sf_strerror(nullptr);
    return false;
  }
  int major = info.format & SF_FORMAT_TYPEMASK, subtype = info.format & SF_FORMAT_SUBMASK;
  int bits = BitsOf(subtype);
  if ((major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX && major != SF_FORMAT_RF64) || bits < 0) {
    *error = in + " is not a PCM or floating-point WAV file";
    return false;
  }
  if (info.channels < 1 || info.samplerate < 1) {
    *error = in + " has no channels or no sample rate";
    return false;
  }
  const int ch = info.channels;
  const int inRate = info.samplerate;
  const bool resample = opt.to44k && inRate != kTargetRate;
  const int outRate = resample ? kTargetRate : inRate;
  if (resample && int64_t(ch) * outRate > kMaxChannelsTimesRatio * inRate) {
    *error = in + " has " + std::to_string(ch) + " channels at " + std::to_string(inRate) +
             " Hz: too many to resample from so low a rate";
    return false;
  }

  const bool toFile = !out.empty();
  if (!toFile && opt.streamFd < 0) {
    *error = "no output";
    return false;
  }
  AtomicFile dest{fs::path(toFile ? out : in)};
  SndFilePtr dst;
  if (toFile) {
    if (FileResult r = dest.Open(); !r) {
      *error = r.Text();
      return false;
    }
    SF_INFO oinfo{};
    oinfo.samplerate = outRate;
    oinfo.channels = ch;
    oinfo.format = major | subtype;
    dst.reset(sf_open_fd(dest.fd(), SFM_WRITE, &oinfo, SF_FALSE));
    if (!dst) {
      *error = std::string("cannot write ") + out + ": " + sf_strerror(nullptr);
      return false;
    }
  }
  WavStream stream(opt.streamFd, ch, outRate, bits);
  FrameWriter writer(dst.get(), &stream, ch, bits, !toFile);
  if (streamBroken) *streamBroken = false;
  struct BrokenFlag {
    const WavStream& s;
    bool* flag;
    ~BrokenFlag() {
      if (flag && s.broken()) *flag = true;
    }
  } brokenFlag{stream, streamBroken};
  std::string ignored;
  auto header = [&](int64_t frames) {
    return stream.Header(frames) || writer.StreamLost(toFile ? &ignored : error);
  };
  // Normalising scales what a first pass measured, from a work file.
  const bool twoPass = opt.normalise || opt.loudness;
  // Without normalisation the length is known before the first sample: the header says the
  // exact ratio's length of what the input's header promises, and the end checks it.
  if (stream.active() && !twoPass &&
      !header(resample ? ResampledLength(info.frames, inRate, outRate) : info.frames))
    return false;

  // The spool lies beside the output (or the recording): never in a /tmp that lives in RAM.
  FloatSpool spool;
  const fs::path spoolDir = fs::path(toFile ? out : in).parent_path();
  if (twoPass && !spool.Open(spoolDir.empty() ? fs::path(".") : spoolDir, error)) return false;
  LoudnessMeter meter;
  if (opt.loudness && !meter.Open(ch, outRate, error)) return false;

  FirstOrderIir iir = opt.deemphasis ? DesignDeemphasis(inRate) : FirstOrderIir{};
  std::vector<double> xPrev(size_t(ch), 0.0), yPrev(size_t(ch), 0.0);

  soxr_t rs = nullptr;
  std::vector<float> rbuf;
  static const unsigned kRecipes[] = {SOXR_QQ, SOXR_MQ, SOXR_HQ, SOXR_VHQ};
  // Two threads split the channels in halves; only from real recording rates, where one
  // block's output is small.
  const bool split = resample && opt.threads >= 2 && ch >= 2 && inRate >= 8000;
  std::vector<std::unique_ptr<ChannelGroup>> groups;
  std::unique_ptr<Worker> worker;
  if (split) {
    groups.push_back(std::make_unique<ChannelGroup>(0, ch / 2));
    groups.push_back(std::make_unique<ChannelGroup>(ch / 2, ch - ch / 2));
    for (auto& g : groups)
      if (!g->Create(inRate, outRate, kRecipes[opt.quality], error)) return false;
    worker = std::make_unique<Worker>();
    rbuf.resize((kSplitBlockFrames * size_t(outRate) / size_t(inRate) + 64) * size_t(ch));
  } else if (resample) {
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t q = soxr_quality_spec(kRecipes[opt.quality], 0);
    soxr_error_t e = nullptr;
    rs = soxr_create(inRate, outRate, unsigned(ch), &e, &io, &q, nullptr);
    if (!rs) {
      *error = std::string("cannot set up the resampler: ") + (e ? e : "?");
      return false;
    }
    rbuf.resize(std::min({kBlockFrames * size_t(outRate) / size_t(inRate) + 64, kMaxOutFrames,
                          std::max<size_t>(64, kMaxOutSamples / size_t(ch))}) *
                size_t(ch));
  }
  std::unique_ptr<soxr, SoxrDeleter> rsGuard(rs);

  float peak = 0;
  int64_t inTotal = 0, outTotal = 0, outLimit = -1;
  // Hands processed frames on: to the spool (normalisation, peak and loudness measured) or to
  // the file.
  auto emit = [&](const float* data, size_t frames) {
    if (outLimit >= 0 && outTotal + int64_t(frames) > outLimit) frames = size_t(outLimit - outTotal);
    if (frames == 0) return true;
    outTotal += int64_t(frames);
    if (twoPass) {
      for (size_t i = 0, n = frames * size_t(ch); i < n; ++i) peak = std::max(peak, std::fabs(data[i]));
      if (opt.loudness && !meter.Add(data, frames, error)) return false;
      if (!spool.Write(data, frames * size_t(ch))) {
        *error = Errno("cannot write the work file");
        return false;
      }
      return true;
    }
    return writer.Write(data, frames, 1.0, error);
  };
  // Feeds frames through the resampler; once the output has its final length (known at the
  // flush), the rest is not needed.
  auto pushSplit = [&](const float* data, size_t frames) {
    const size_t olen = rbuf.size() / size_t(ch);
    bool ok1 = true;
    for (size_t off = 0; off < frames && (outLimit < 0 || outTotal < outLimit);) {
      const size_t n = std::min(frames - off, kSplitBlockFrames);
      const float* block = data + off * size_t(ch);
      worker->Run([&] { ok1 = groups[1]->Process(block, n, ch, olen); });
      const bool ok0 = groups[0]->Process(block, n, ch, olen);
      worker->Wait();
      if (!ok0 || !ok1) {
        *error = !ok0 ? groups[0]->error() : groups[1]->error();
        return false;
      }
      off += n;
      for (size_t ready; (ready = std::min({groups[0]->queued(), groups[1]->queued(), olen})) > 0;) {
        groups[0]->Take(rbuf.data(), ready, ch);
        groups[1]->Take(rbuf.data(), ready, ch);
        if (!emit(rbuf.data(), ready)) return false;
      }
    }
    return true;
  };
  auto pushResampled = [&](const float* data, size_t frames) {
    if (split) return pushSplit(data, frames);
    const size_t olen = rbuf.size() / size_t(ch);
    while (frames > 0 && (outLimit < 0 || outTotal < outLimit)) {
      size_t idone = 0, odone = 0;
      soxr_error_t e = soxr_process(rs, data, frames, &idone, rbuf.data(), olen, &odone);
      if (e) {
        *error = std::string("resampling failed: ") + e;
        return false;
      }
      if (!emit(rbuf.data(), odone)) return false;
      data += idone * size_t(ch);
      frames -= idone;
    }
    return true;
  };

  const size_t blockFrames = split ? kSplitBlockFrames : kBlockFrames;
  std::vector<float> buf(blockFrames * size_t(ch));
  for (;;) {
    if (cancelled()) {
      *error = "stopped";
      return false;
    }
    sf_count_t got = sf_readf_float(src.get(), buf.data(), sf_count_t(blockFrames));
    if (got <= 0) break;
    inTotal += got;
    if (opt.deemphasis) {
      for (int c = 0; c < ch; ++c) {
        double xp = xPrev[size_t(c)], yp = yPrev[size_t(c)];
        for (sf_count_t i = 0; i < got; ++i) {
          float& s = buf[size_t(i) * size_t(ch) + size_t(c)];
          double x = s;
          double y = iir.b0 * x + iir.b1 * xp + iir.a1 * yp;
          xp = x;
          yp = y;
          s = float(y);
        }
        xPrev[size_t(c)] = xp;
        yPrev[size_t(c)] = std::fabs(yp) < 1e-30 ? 0.0 : yp;  // no denormals in long silences
      }
    }
    if (resample ? !pushResampled(buf.data(), size_t(got)) : !emit(buf.data(), size_t(got)))
      return false;
  }
  if (sf_error(src.get()) != SF_ERR_NO_ERROR) {
    *error = "cannot read " + in + ": " + sf_strerror(src.get());
    return false;
  }
  if (resample) {
    // Flush the filter with silence fed like the input, block by block, until the output has
    // the exact ratio's length (cut there, or padded should the silence run out). soxr's own
    // flush would push a whole filter block of padding through at once: at the quick quality
    // that is 8192 frames times the ratio per channel, gigabytes from a header that says 1 Hz.
    outLimit = ResampledLength(inTotal, inRate, outRate);
    std::fill(buf.begin(), buf.end(), 0.0f);
    const double delay = split ? std::max(groups[0]->Delay(), groups[1]->Delay()) : soxr_delay(rs);
    int64_t silence = int64_t(std::ceil(delay * inRate / outRate)) + kFlushMarginFrames;
    while (outTotal < outLimit && silence > 0) {
      const size_t n = size_t(std::min<int64_t>(silence, int64_t(blockFrames)));
      if (!pushResampled(buf.data(), n)) return false;
      silence -= int64_t(n);
    }
    std::vector<float> zeros(size_t(ch) * 64, 0.0f);
    while (outTotal < outLimit) {
      size_t n = size_t(std::min<int64_t>(64, outLimit - outTotal));
      if (!emit(zeros.data(), n)) return false;
    }
  }

  if (twoPass) {
    double gain = 1.0;
    if (opt.normalise) {
      double target = bits > 0 ? (std::ldexp(1.0, bits - 1) - 1) / std::ldexp(1.0, bits - 1) : 1.0;
      gain = peak > 0 ? target / double(peak) : 1.0;
    } else {
      const double truePeak = meter.TruePeak(peak);
      const double truePeakDb = truePeak > 0 ? 20 * std::log10(truePeak) : -HUGE_VAL;
      gain = std::pow(10.0, LoudnessGainDb(meter.IntegratedLufs(), truePeakDb, opt.targetLufs) / 20);
    }
    if (!spool.Rewind()) {
      *error = Errno("cannot read the work file");
      return false;
    }
    if (stream.active() && !header(outTotal)) return false;
    for (;;) {
      if (cancelled()) {
        *error = "stopped";
        return false;
      }
      ssize_t n = spool.Read(buf.data(), buf.size());
      if (n < 0) {
        *error = Errno("cannot read the work file");
        return false;
      }
      if (n == 0) break;
      if (!writer.Write(buf.data(), size_t(n) / size_t(ch), gain, error)) return false;
    }
  }
  // A stream shorter or longer than its header said is no recording an encoder may finish.
  if (stream.active() && stream.written() != stream.promised()) {
    *error = "the input held " + std::to_string(stream.written()) + " frames where its header said " +
             std::to_string(stream.promised());
    return false;
  }
  if (!toFile) return true;
  int rc = sf_close(dst.release());
  if (rc != 0) {
    *error = std::string("cannot finish ") + out + ": " + sf_error_number(rc);
    return false;
  }
  if (FileResult r = dest.Commit(); !r) {
    *error = r.Text();
    return false;
  }
  return true;
}

}  // namespace zel::wave
