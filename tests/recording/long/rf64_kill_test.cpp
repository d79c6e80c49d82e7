// Long: a recording whose writer is killed after the file has passed 4 GiB reads as RF64 up to
// the header's last update. Skipped when the file system has less than 6 GiB free.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "recording/capture.h"
#include "recording/disk_space.h"
#include "tests/recording/fake_pcm.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

TEST(CaptureLong, WriterKilledPastFourGigabytesLeavesReadableRf64) {
  test::TempDir tmp;
  const fs::path& dir = tmp.path();
  if (FreeBytes(dir) < (6ull << 30)) {
    GTEST_SKIP() << "less than 6 GiB free on " << dir;
  }
  const fs::path wav = dir / "big.wav";
  const uint64_t past = (4ull << 30) + (256ull << 20);
  const pid_t pid = fork();
  if (pid == 0) {
    test::FakePcm pcm;
    const CaptureFormat f{48000, 2, 16};
    pcm.SetFormat(f);
    CaptureOptions o;
    o.speed = 5000;  // far faster than the disk: the ring overflows, which is fine here
    Capture c(pcm, f, o);
    std::string err;
    if (!c.Start(wav.string(), err)) _exit(2);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  ASSERT_GT(pid, 0);
  auto size = [&] {
    std::error_code ec;
    const auto n = fs::file_size(wav, ec);
    return ec ? 0 : uint64_t(n);
  };
  ASSERT_TRUE(test::WaitFor([&] { return size() >= past; }, 300)) << size();
  // A header update past 4 GiB turns the file into RF64.
  auto magic = [&] {
    char m[4] = {};
    std::ifstream(wav, std::ios::binary).read(m, 4);
    return std::string(m, 4);
  };
  ASSERT_TRUE(test::WaitFor([&] { return magic() == "RF64"; }, 30)) << magic();
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  SF_INFO info{};
  SNDFILE* sf = sf_open(wav.c_str(), SFM_READ, &info);
  ASSERT_TRUE(sf) << sf_strerror(nullptr);
  EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
  EXPECT_GT(uint64_t(info.frames) * 4, 4ull << 30);
  EXPECT_LE(uint64_t(info.frames) * 4 + kWavHeaderBytes, fs::file_size(wav));
  // The last frame the header covers reads.
  ASSERT_EQ(sf_seek(sf, info.frames - 1, SEEK_SET), info.frames - 1);
  short last[2];
  EXPECT_EQ(sf_readf_short(sf, last, 1), 1);
  sf_close(sf);
}

}  // namespace
}  // namespace zel
