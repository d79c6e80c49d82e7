/*
 * Checks that sound read from a PCM device reaches a WAV file byte for byte, and that the file
 * stays readable when the recording ends badly. A capture test sets the format on the device,
 * builds a Capture over it, starts it, polls its statistics or its end, stops it and then reads
 * the file back. Counting16 supplies the known pattern that samples are compared with, and
 * libsndfile serves as an independent reader of the header. Lost devices, overruns and full disks
 * are brought about by the fake device, a replaced write function or real system limits.
 */
#include "recording/capture.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "recording/wav_header.h"
#include "tests/recording/fake_pcm.h"
#include "tests/support/temp_dir.h"
#include "tests/support/fakes.h"
#include "tests/support/wait_for.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

// ALSA reads its configuration on first use: point it at the test device before any test runs.
const bool alsaHome = ::setenv("XDG_CONFIG_HOME", ZEL_ALSA_HOME, 1) == 0;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The defaults double as the result for an unreadable file, so a test that looks only at frames
// sees 0 and fails.
struct WavInfo {
  bool ok = false;
  int format = 0;
  int64_t frames = 0;
  int channels = 0, rate = 0;
};

WavInfo ReadWav(const fs::path& p) {
  SF_INFO info{};
  SNDFILE* f = sf_open(p.c_str(), SFM_READ, &info);
  if (!f) return {};
  sf_close(f);
  return {true, info.format, info.frames, info.channels, info.samplerate};
}

// Only two bytes are read, so a 32-bit header field can be checked this way only while its value
// is below 65536.
uint16_t Le16(const std::string& s, size_t at) {
  return uint8_t(s[at]) | (uint8_t(s[at + 1]) << 8);
}

// The samples a FakePcm delivers, as bytes.
std::string Counting16(uint64_t frames, unsigned channels) {
  // Sample i is stored low byte first and wraps at 65536, so 258 gives the bytes 2, 1. In stereo
  // the pattern repeats after 32768 frames; a shift by any smaller number of frames shows up in a
  // comparison.
  std::string out;
  for (uint64_t i = 0; i < frames * channels; ++i) {
    out += char(i & 0xFF);
    out += char((i >> 8) & 0xFF);
  }
  return out;
}

class CaptureTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  fs::path dir = tmp.path();

  template <class Pred>
  bool WaitFor(Pred p, int ms = 20000) {
    // The shared helper takes seconds, so the default of 20000 ms becomes 20.0.
    return test::WaitFor(p, ms / 1000.0);
  }
};

TEST(WavHeader, PlainRiffBelowFourGigabytesRf64Above) {
  const CaptureFormat f{48000, 2, 16};
  auto h = WavHeader(f, 1000);
  std::string s(h.begin(), h.end());
  EXPECT_EQ(s.substr(0, 4), "RIFF");
  // The JUNK chunk holds the 36 bytes from 12 to 48 that ds64 needs in a large file. Both forms
  // therefore have the same length and sample data starts at the same offset.
  EXPECT_EQ(s.substr(12, 4), "JUNK");
  EXPECT_EQ(s.substr(48, 4), "fmt ");
  EXPECT_EQ(Le16(s, 56), 1);  // format tag PCM
  // Two channels of 16 bits make 2 * 16 / 8 = 4 bytes a frame.
  EXPECT_EQ(Le16(s, 68), 4);  // block align
  EXPECT_EQ(s.substr(72, 4), "data");
  EXPECT_EQ(Le16(s, 76), 1000);

  const uint64_t big = 5ull << 30;
  h = WavHeader(f, big);
  s.assign(h.begin(), h.end());
  EXPECT_EQ(s.substr(0, 4), "RF64");
  EXPECT_EQ(s.substr(12, 4), "ds64");
  // 5 GiB does not fit a 32-bit size field. RF64 fills the field with ones and keeps the true size
  // in ds64.
  EXPECT_EQ(s.substr(76, 4), "\xFF\xFF\xFF\xFF");
}

TEST_F(CaptureTest, Rf64FileReadsWithEveryFrame) {
  // A sparse file of 4.5 GiB of samples behind the header the writer makes.
  const fs::path p = dir / "big.wav";
  const CaptureFormat f{48000, 2, 16};
  const uint64_t data = (9ull << 29);
  auto h = WavHeader(f, data);
  {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(h.data()), h.size());
  }
  // Extending the file leaves a hole that reads as zeros, so the 4.5 GiB take up almost no disk
  // space. At 4 bytes a frame that is 1207959552 frames.
  fs::resize_file(p, kWavHeaderBytes + data);
  WavInfo w = ReadWav(p);
  ASSERT_TRUE(w.ok);
  EXPECT_EQ(w.format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
  EXPECT_EQ(w.frames, int64_t(data / 4));
}

TEST_F(CaptureTest, FilePluginRecordsTheInfileExactly) {
  // 3 s of a counting pattern, 16-bit stereo and 8-bit mono, paced at 10x real time.
  const std::string in = Counting16(48000 * 4, 2);
  {
    // The input must be complete before the device is opened below. Its 768000 bytes last 4 s in
    // the stereo format, which leaves a second to spare beyond the 3 s waited for; the 8-bit mono
    // pass reads the same bytes as 8000 a second.
    std::ofstream out(ZEL_ALSA_INFILE, std::ios::binary);
    out << in;
  }
  for (CaptureFormat f : {CaptureFormat{48000, 2, 16}, CaptureFormat{8000, 1, 8}}) {
    SCOPED_TRACE(FormatText(f));
    auto pcm = MakeAlsaPcm();
    ASSERT_TRUE(pcm->Open("zeltest").ok());
    ASSERT_TRUE(pcm->SetFormat(f).ok());
    EXPECT_TRUE(pcm->Clockless());
    CaptureOptions o;
    o.speed = 10;
    Capture c(*pcm, f, o);
    std::string err;
    // Both passes use the same path, so the second also has to replace the first recording.
    const fs::path p = dir / "rec.wav";
    ASSERT_TRUE(c.Start(p.string(), err)) << err;
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitFor([&] { return c.Stats().frames >= f.rate * 3; }));
    // Paced: 3 s of sound at 10x take about 0.3 s, not the moment the file plugin would need.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250));
    // The capture holds a reference to the device, so it is stopped before the device is closed.
    c.Stop();
    pcm->Close();
    CaptureStats s = c.Stats();
    EXPECT_FALSE(s.endedEarly);
    EXPECT_EQ(s.overflowFrames, 0u);
    WavInfo w = ReadWav(p);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.format, SF_FORMAT_WAV | (f.bits == 8 ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_16));
    EXPECT_EQ(uint64_t(w.frames), s.frames);
    EXPECT_EQ(w.rate, int(f.rate));
    const std::string file = ReadAll(p);
    EXPECT_EQ(Le16(file, 56), 1);
    const std::string got = file.substr(kWavHeaderBytes);
    // The sizes must match first, because the substr below silently shortens when the input is the
    // smaller one. Comparing inside EXPECT_TRUE keeps a failure from printing the whole recording.
    ASSERT_EQ(got.size(), s.frames * f.BlockAlign());
    EXPECT_TRUE(got == in.substr(0, got.size()));
  }
}

TEST_F(CaptureTest, LostDeviceEndsWithEveryFrameBeforeIt) {
  test::FakePcm pcm;
  pcm.lostAfter = 24000;
  const CaptureFormat f{48000, 2, 16};
  pcm.SetFormat(f);
  CaptureOptions o;
  o.speed = 20;
  o.device = "hw:7";
  Capture c(pcm, f, o);
  std::string err;
  ASSERT_TRUE(c.Start((dir / "lost.wav").string(), err));
  // Waiting for the end before calling Stop shows that the lost device, not the caller, ended the
  // recording.
  ASSERT_TRUE(WaitFor([&] { return c.Ended(); }));
  c.Stop();
  CaptureStats s = c.Stats();
  EXPECT_TRUE(s.endedEarly);
  EXPECT_NE(s.error.find("録音デバイス「hw:7」"), std::string::npos) << s.error;
  EXPECT_EQ(s.frames, 24000u);
  EXPECT_EQ(ReadWav(dir / "lost.wav").frames, 24000);
  EXPECT_TRUE(ReadAll(dir / "lost.wav").substr(kWavHeaderBytes) == Counting16(24000, 2));
}

TEST_F(CaptureTest, OverrunIsRecoveredAndCounted) {
  test::FakePcm pcm;
  pcm.xrunAt = 4800;
  const CaptureFormat f{48000, 2, 16};
  pcm.SetFormat(f);
  CaptureOptions o;
  o.speed = 20;
  Capture c(pcm, f, o);
  std::string err;
  ASSERT_TRUE(c.Start((dir / "x.wav").string(), err));
  // The overrun comes at frame 4800, so reaching 48000 proves that recording went on after it.
  ASSERT_TRUE(WaitFor([&] { return c.Stats().frames >= 48000; }));
  c.Stop();
  EXPECT_EQ(c.Stats().xruns, 1u);
  EXPECT_FALSE(c.Stats().endedEarly);
}

TEST_F(CaptureTest, FailedWriteKeepsWhatWasWrittenAndSaysWhy) {
  // The disk fills after 100,001 bytes of samples (a partial frame at the end).
  test::FakePcm pcm;
  const CaptureFormat f{48000, 2, 16};
  pcm.SetFormat(f);
  CaptureOptions o;
  o.speed = 20;
  size_t room = 100001;
  // Takes a short write first, then fails with ENOSPC as a full disk does. The header does not
  // count against room: 100001 / 4 gives the 25000 whole frames expected below, and the odd byte
  // must be dropped from the file.
  o.write = [&room](int fd, const void* data, size_t size) -> long {
    if (room == 0) {
      errno = ENOSPC;
      return -1;
    }
    const size_t n = std::min(room, size);
    room -= n;
    return static_cast<long>(::write(fd, data, n));
  };
  Capture c(pcm, f, o);
  std::string err;
  const fs::path p = dir / "full.wav";
  ASSERT_TRUE(c.Start(p.string(), err));
  ASSERT_TRUE(WaitFor([&] { return c.Ended(); }));
  c.Stop();
  CaptureStats s = c.Stats();
  EXPECT_NE(s.error.find("ディスクの空きがありません"), std::string::npos) << s.error;
  EXPECT_EQ(s.frames, 25000u);
  EXPECT_EQ(ReadWav(p).frames, 25000);
  EXPECT_TRUE(ReadAll(p).substr(kWavHeaderBytes) == Counting16(25000, 2));
}

TEST_F(CaptureTest, APlantedLinkIsNotFollowedAndAStaleFileOfOursIsReplaced) {
  test::FakePcm pcm;
  const CaptureFormat f{48000, 2, 16};
  pcm.SetFormat(f);
  const fs::path victim = dir / "victim", link = dir / "zel-1-link.wav", stale = dir / "zel-1-stale.wav";
  std::ofstream(victim) << "keep";
  fs::create_symlink(victim, link);
  std::ofstream(stale) << "old";
  {
    // This scope destroys the refused capture before the next one uses the same device.
    Capture c(pcm, f, {});
    std::string err;
    EXPECT_FALSE(c.Start(link.string(), err));
    EXPECT_FALSE(err.empty());
  }
  EXPECT_EQ(ReadAll(victim), "keep");
  EXPECT_TRUE(fs::is_symlink(link));
  Capture c(pcm, f, {});
  std::string err;
  ASSERT_TRUE(c.Start(stale.string(), err)) << err;
  // Stopping right after the start must still leave a valid WAV file, however few frames arrived.
  c.Stop();
  EXPECT_TRUE(ReadWav(stale).ok);
}

TEST_F(CaptureTest, FileSizeLimitInAChild) {
  // A real write failure: RLIMIT_FSIZE with SIGXFSZ ignored makes write fail with EFBIG.
  const fs::path p = dir / "limit.wav";
  // The size limit and the ignored signal apply to a whole process, so a child takes them on and
  // the other tests are unaffected.
  pid_t pid = fork();
  if (pid == 0) {
    // By default SIGXFSZ would kill the child before write could return an error.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{200000, 200000};
    setrlimit(RLIMIT_FSIZE, &lim);
    test::FakePcm pcm;
    const CaptureFormat f{48000, 2, 16};
    pcm.SetFormat(f);
    CaptureOptions o;
    o.speed = 50;
    Capture c(pcm, f, o);
    std::string err;
    if (!c.Start(p.string(), err)) _exit(2);
    test::WaitFor([&] { return c.Ended(); }, 20);
    c.Stop();
    // _exit skips the destructors, so the child does not remove the temporary folder that the
    // parent still reads. Status 2 means the start failed, 3 that no early end with an error was
    // reported.
    _exit(c.Stats().endedEarly && !c.Stats().error.empty() ? 0 : 3);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The limit covers the header too: (200000 - 80) / 4 = 49980 frames.
  const int64_t frames = (200000 - kWavHeaderBytes) / 4;
  EXPECT_EQ(ReadWav(p).frames, frames);
  EXPECT_TRUE(ReadAll(p).substr(kWavHeaderBytes) == Counting16(frames, 2));
}

TEST_F(CaptureTest, FullTmpfsEndsWithAReadableFile) {
  const fs::path mnt = dir / "small";
  fs::create_directories(mnt);
  const std::string cmd = "mount -t tmpfs -o size=256k tmpfs " + mnt.string() + " 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "cannot mount a small tmpfs here";
  // Unmounts on every way out, including a failed ASSERT, which returns from the test. Being
  // declared before the capture, it is destroyed after it, and it still runs before the fixture
  // removes the folder.
  struct Unmount {
    std::string at;
    ~Unmount() { [[maybe_unused]] int rc = std::system(("umount " + at).c_str()); }
  } unmount{mnt.string()};
  test::FakePcm pcm;
  const CaptureFormat f{48000, 2, 16};
  pcm.SetFormat(f);
  CaptureOptions o;
  o.speed = 20;
  Capture c(pcm, f, o);
  std::string err;
  const fs::path p = mnt / "full.wav";
  ASSERT_TRUE(c.Start(p.string(), err)) << err;
  ASSERT_TRUE(WaitFor([&] { return c.Ended(); }));
  c.Stop();
  const CaptureStats s = c.Stats();
  EXPECT_NE(s.error.find("ディスクの空きがありません"), std::string::npos) << s.error;
  // How many samples fit depends on the file system, so the file is compared with the reported
  // count instead of a fixed number.
  EXPECT_GT(s.frames, 0u);
  EXPECT_EQ(ReadWav(p).frames, int64_t(s.frames));
  EXPECT_TRUE(ReadAll(p).substr(kWavHeaderBytes) == Counting16(s.frames, 2));
}

TEST(PcmFaultText, NamesTheDeviceAndTheCause) {
  EXPECT_EQ(PcmFaultText({PcmFault::Missing, ""}, "hw:9"), "録音デバイス「hw:9」が見つかりません。");
  EXPECT_EQ(PcmFaultText({PcmFault::Busy, ""}, "x"), "録音デバイス「x」は他のプログラムが使用中です。");
  EXPECT_NE(PcmFaultText({PcmFault::NotPermitted, ""}, "x").find("audio"), std::string::npos);
  // Here the second field of the fault supplies the format named in the message.
  EXPECT_EQ(PcmFaultText({PcmFault::FormatRefused, "8000Hz 1ch 8bit"}, "x"),
            "録音デバイス「x」は 8000Hz 1ch 8bit の録音に対応していません。");
}

TEST(AlsaPcm, UnknownDeviceIsMissing) {
  auto pcm = MakeAlsaPcm();
  EXPECT_EQ(pcm->Open("zel_no_such_device").fault, PcmFault::Missing);
}

}  // namespace
}  // namespace zel
