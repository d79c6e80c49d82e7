/*
 * Turns a rate tag such as 128_44_2 into an ffmpeg command line and runs it to write a WMA file.
 * RunAdapter takes the options read by ParseOptionPairs, checks the tag with ParseRateTag and
 * installs the signal handlers before it calls Encode. Encode gets the bit rate and packet size
 * from PlanFor, lets ffmpeg write a temporary file, publishes that under the output name and then
 * measures it. The handlers and Encode share g_stopRequested and g_child, through which a signal
 * ends the running ffmpeg.
 */
#include "tools/wma_encode.h"

#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/atomic_file.h"
#include "recording/short_name.h"

extern char** environ;

namespace zel::wma {
namespace fs = std::filesystem;

namespace {

constexpr int kEncoderFloorBps = 24000;
// ASF packet layout of ffmpeg's muxer: a packet header of 11 bytes; one frame alone takes a
// 15-byte payload header, several take a flags byte and 17 bytes each.
constexpr int kPacketHeader = 11;
constexpr int kSinglePayloadHeader = 15;
constexpr int kMultiPayloadHeader = 17;
constexpr int kPacketSlack = 4;  // spare bytes, so that a small change of the muxer costs nothing
constexpr int kMaxPayloads = 63;
constexpr double kMaxPacketSeconds = 0.5;

// Samples per frame of wmav2 at `rate`.
int FrameLength(int rate) { return rate <= 16000 ? 512 : rate <= 22050 ? 1024 : 2048; }

// A block of 713 bytes alone makes 11 + 15 + 713 + 4 = 743 bytes; two of them make 11 + 1 + 2 *
// (713 + 17) + 4 = 1476.
int PacketSizeFor(int blockAlign, int frames) {
  if (frames == 1) return kPacketHeader + kSinglePayloadHeader + blockAlign + kPacketSlack;
  return kPacketHeader + 1 + frames * (blockAlign + kMultiPayloadHeader) + kPacketSlack;
}

volatile sig_atomic_t g_child = 0;
std::atomic<bool> g_stopRequested{false};

void OnSignal(int) {
  g_stopRequested = true;
  if (g_child > 0) ::kill(pid_t(g_child), SIGTERM);
}

}  // namespace

std::optional<RateTag> ParseRateTag(const std::string& tag, std::string* error) {
  RateTag t;
  int khz = 0;
  char extra = 0;
  // A fourth conversion means trailing text, as in 128_44_2_, which the character check would
  // pass; that check in turn refuses the signs and blanks that %d accepts.
  if (std::sscanf(tag.c_str(), "%d_%d_%d%c", &t.kbps, &khz, &t.channels, &extra) != 3 ||
      tag.find_first_not_of("0123456789_") != std::string::npos) {
    *error = "rate setting '" + tag + "' is not of the form kbps_kHz_channels (e.g. 128_44_2)";
    return std::nullopt;
  }
  switch (khz) {
    case 8: t.rate = 8000; break;
    case 11: t.rate = 11025; break;
    case 16: t.rate = 16000; break;
    case 22: t.rate = 22050; break;
    case 32: t.rate = 32000; break;
    case 44: t.rate = 44100; break;
    case 48: t.rate = 48000; break;
    default:
      *error = "rate setting '" + tag + "': " + std::to_string(khz) + " kHz is not a WMA sample rate";
      return std::nullopt;
  }
  if (t.channels != 1 && t.channels != 2) {
    *error = "rate setting '" + tag + "': only 1 or 2 channels";
    return std::nullopt;
  }
  if (t.kbps < 1 || t.kbps > 640) {
    *error = "rate setting '" + tag + "': bit rate out of range";
    return std::nullopt;
  }
  return t;
}

// Tries each block size from the encoder's floor up to the tag's own, with each number of frames
// per packet, and keeps the pair whose padded packets come nearest the target. For 128_44_2 it
// settles on 713-byte blocks, one to a packet: 743 bytes at 21.53 packets a second are 127993
// bit/s, asked for as 122826 bit/s.
Plan PlanFor(const RateTag& tag) {
  const int fl = FrameLength(tag.rate);
  const double framesPerSecond = double(tag.rate) / fl;
  const double target = tag.kbps * 1000.0;
  const auto blockAlignOf = [&](long long bps) { return int(bps * fl / (8LL * tag.rate)); };
  const int lowest = blockAlignOf(kEncoderFloorBps);
  // A tag under the floor leaves one block size to try: 8_8_1 gives 65 against a floor of 192.
  const int highest = std::max(lowest, blockAlignOf(static_cast<long long>(target)) + 1);
  const int maxFrames = std::max(1, std::min(kMaxPayloads, int(kMaxPacketSeconds * framesPerSecond)));
  Plan best;
  double bestDiff = 1e18;
  for (int ba = lowest; ba <= highest; ++ba) {
    for (int n = 1; n <= maxFrames; ++n) {
      int ps = PacketSizeFor(ba, n);
      // The size grows with n, so more frames cannot fit either; a packet under 100 bytes may
      // still grow large enough, so that case goes on.
      if (ps > 65536) break;
      if (ps < 100) continue;
      double bps = ps * 8.0 * framesPerSecond / n;
      if (std::fabs(bps - target) < bestDiff) {
        bestDiff = std::fabs(bps - target);
        // The smallest request that still gives this block size, never under the floor.
        long long req = (static_cast<long long>(ba) * 8 * tag.rate + fl - 1) / fl;
        // Rounding up can still land below the floor: 139 bytes at 44100 Hz need 23945 bit/s, and
        // 24000 gives the same 139.
        best.requestBps = int(std::max<long long>(req, kEncoderFloorBps));
        best.packetSize = ps;
        best.expectedBps = bps;
      }
    }
  }
  return best;
}

// Gives bits per second, and -1 also for a length of 0 or less, as Encode has for piped input. The
// header object starts the file, so its size is the offset of the data object, whose own size
// includes 50 bytes ahead of the packets.
double AsfDataBitsPerSecond(const std::string& path, double seconds) {
  static const unsigned char kHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                            0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  static const unsigned char kData[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                          0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  std::ifstream f(path, std::ios::binary);
  unsigned char b[24];
  auto size64 = [&] {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | b[16 + i];
    return v;
  };
  if (!f.read(reinterpret_cast<char*>(b), 24) || std::memcmp(b, kHeader, 16) != 0) return -1;
  f.seekg(std::streamoff(size64()));
  if (!f.read(reinterpret_cast<char*>(b), 24) || std::memcmp(b, kData, 16) != 0) return -1;
  uint64_t dataBytes = size64();
  if (dataBytes < 50 || seconds <= 0) return -1;
  return double(dataBytes - 50) * 8 / seconds;
}

bool Encode(const EncodeJob& job, std::string* error, const std::atomic<bool>* stop) {
  // "-" reads the WAV from standard input (a converter's pipe); its length is not known
  // ahead, so the rate note is left out.
  const bool fromPipe = job.input == "-";
  SF_INFO info{};
  if (!fromPipe) {
    SNDFILE* in = sf_open(job.input.c_str(), SFM_READ, &info);
    if (!in) {
      *error = "cannot read " + job.input + ": " + sf_strerror(nullptr);
      return false;
    }
    sf_close(in);
  }
  const double seconds = info.samplerate > 0 ? double(info.frames) / info.samplerate : 0;
  const Plan plan = PlanFor(job.tag);

  fs::path out(job.output);
  fs::path dir = out.parent_path().empty() ? fs::path(".") : out.parent_path();
  std::string tmpName;
  int fd = CreateTemporary(dir, ".", out.filename().string(), {}, &tmpName);
  if (fd < 0) {
    *error = "cannot create a file in " + dir.string() + ": " + std::strerror(errno);
    return false;
  }
  ::close(fd);
  const std::string tmp = (dir / tmpName).string();
  // Once the temporary file exists, failures must leave through here, or it stays behind in the
  // output's folder.
  auto fail = [&](const std::string& why) {
    ::unlink(tmp.c_str());
    *error = why;
    return false;
  };

  std::string ffmpeg = ProgramFolder() + "/ffmpeg";
  const bool beside = ::access(ffmpeg.c_str(), X_OK) == 0;
  if (!beside) ffmpeg = "ffmpeg";
  // "file:" keeps names with a colon from being taken for a protocol.
  std::vector<std::string> args = {
      ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
      "-i", fromPipe ? std::string("pipe:0") : "file:" + job.input, "-map", "0:a:0", "-ac", std::to_string(job.tag.channels),
      "-ar", std::to_string(job.tag.rate), "-c:a", "wmav2", "-b:a", std::to_string(plan.requestBps),
      "-packet_size", std::to_string(plan.packetSize)};
  for (const auto& [k, v] : job.metadata) {
    args.push_back("-metadata");
    args.push_back(k + "=" + v);
  }
  args.insert(args.end(), {"-f", "asf", "file:" + tmp});
  // argv points into the strings of args, so args must not change from here until ffmpeg is
  // started.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  // The child inherits standard input, which is how pipe:0 reaches the converter's WAV. Both calls
  // return the error number instead of setting errno.
  int rc = beside ? posix_spawn(&pid, ffmpeg.c_str(), nullptr, nullptr, argv.data(), environ)
                  : posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return fail(rc == ENOENT ? "ffmpeg was not found" : std::string("cannot start ffmpeg: ") + std::strerror(rc));
  g_child = pid;
  // A signal that came before g_child was set found no process to end, so the flag is looked at
  // again here.
  if (stop && stop->load()) ::kill(pid, SIGTERM);
  int status = 0;
  // The handlers are installed without SA_RESTART, so a signal breaks the wait off; ffmpeg still
  // has to be reaped.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  g_child = 0;
  // Comes before the exit status, so a stopped run is not reported as an ffmpeg failure, and
  // nothing is published even if ffmpeg had just finished.
  if (stop && stop->load()) return fail("stopped");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return fail(WIFEXITED(status) ? "ffmpeg failed with status " + std::to_string(WEXITSTATUS(status))
                                  : "ffmpeg was killed");
  std::error_code ec;
  if (fs::file_size(tmp, ec) == 0 || ec) return fail("ffmpeg wrote nothing");
  if (FileResult r = PublishFile(tmp, job.output); !r) return fail(r.Text());

  const double written = AsfDataBitsPerSecond(job.output, seconds);
  const double wanted = job.tag.kbps * 1000.0;
  // For 128 kbit/s the note appears under 108.8 or over 147.2. It is no failure: the file is
  // already in place.
  if (written > 0 && std::fabs(written - wanted) > 0.15 * wanted) {
    std::fprintf(stderr, "note: %s has %.0f kbit/s where %d_%d_%d asks for %d kbit/s%s\n",
                 job.output.c_str(), written / 1000, job.tag.kbps, job.tag.rate / 1000,
                 job.tag.channels, job.tag.kbps,
                 plan.requestBps == kEncoderFloorBps ? " (the WMA encoder's lowest rate is 24 kbit/s)" : "");
  }
  return true;
}

// Names are stored in lower case, values as given, and a repeated option keeps its last value. The
// argument after a name is its value even if it starts with a dash; pairs read before an error
// stay in out.
bool ParseOptionPairs(const std::vector<std::string>& args, const std::vector<std::string>& allowed,
                      std::map<std::string, std::string>* out, std::string* error) {
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name.empty() || name[0] != '-') {
      *error = "unexpected argument '" + args[i] + "'";
      return false;
    }
    if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
      *error = "option " + args[i] + " is not supported";
      return false;
    }
    if (i + 1 >= args.size()) {
      *error = "option " + args[i] + " needs a value";
      return false;
    }
    (*out)[name] = args[++i];
  }
  return true;
}

int RunAdapter(const char* tool, const std::map<std::string, std::string>& opts,
               const std::map<std::string, std::string>& metadata) {
  auto get = [&](const char* k) {
    auto it = opts.find(k);
    return it == opts.end() ? std::string() : it->second;
  };
  EncodeJob job;
  job.input = get("-input");
  job.output = get("-output");
  // An option given with an empty value counts as missing.
  if (job.input.empty() || job.output.empty()) {
    std::fprintf(stderr, "%s: -input IN and -output OUT are required\n", tool);
    return 2;
  }
  std::string error;
  std::string tag = opts.count("-a_setting") ? get("-a_setting") : "128_44_2";
  auto t = ParseRateTag(tag, &error);
  if (!t) {
    std::fprintf(stderr, "%s: %s\n", tool, error.c_str());
    return 2;
  }
  job.tag = *t;
  job.metadata = metadata;

  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &sa, nullptr);
  if (!Encode(job, &error, &g_stopRequested)) {
    std::fprintf(stderr, "%s: %s; %s was not written\n", tool, error.c_str(), job.output.c_str());
    return 1;
  }
  return 0;
}

}  // namespace zel::wma
