/*
 * Drives CaptureMci through its text commands on a fake PCM device and reads the resulting WAV
 * files back with libsndfile. A recording goes through open, set, SetRecordPath, record, stop,
 * save and close in that order, and the outcome of a save is collected once its background work
 * has ended. The later tests put leftover WAV files and state records on disk by hand, run the
 * recovery of a new start over them, and check which files moved, what the history says and that
 * no record remains.
 */
#include "recording/mci.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "recording/rec_state_file.h"
#include "tests/recording/fake_pcm.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_for.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

// Returns the frame count libsndfile takes from the file, or -1 if it cannot be opened, so a
// missing or broken WAV fails any comparison with an expected count.
int64_t Frames(const fs::path& p) {
  SF_INFO info{};
  SNDFILE* f = sf_open(p.c_str(), SFM_READ, &info);
  if (!f) return -1;
  sf_close(f);
  return info.frames;
}

class MciTest : public ::testing::Test {
 protected:
  // Declared before dir, which is initialised from it: members are built in declaration order.
  test::TempDir tmp;
  fs::path dir = tmp.path();
  // Borrowed: the device the factory made last, owned through the pointer handed to mci. Null
  // until the factory has run, and not to be used once mci has let the device go.
  test::FakePcm* pcm = nullptr;
  // The factory copies this for each device, so faults set here have to be in place before Open
  // and do not reach a device already made.
  test::FakePcm proto;
  std::unique_ptr<CaptureMci> mci;

  void SetUp() override {
    fs::create_directories(dir / "wav");
    CaptureOptions o;
    o.speed = 20;
    mci = std::make_unique<CaptureMci>("hw:5", dir, [this] {
      auto p = std::make_unique<test::FakePcm>(proto);
      pcm = p.get();
      return p;
    }, o);
  }
  void TearDown() override {
    // Ends the recorder while the folder and proto, which its factory lambda reaches through this,
    // still exist.
    mci.reset();
  }
  int Open() { return mci->Send("open new type waveaudio alias wfile"); }
  int SetFormat() {
    // The numbers have to agree: 2 channels of 16 bits make 4 bytes a frame, and 48000 frames of 4
    // bytes make 192000 a second.
    return mci->Send("set wfile samplespersec 48000 bitspersample 16 channels 2 alignment 4 bytespersec 192000");
  }
};

TEST_F(MciTest, RecordStopSaveClose) {
  ASSERT_EQ(Open(), 0);
  ASSERT_EQ(mci->Send("set wfile format tag pcm"), 0);
  ASSERT_EQ(SetFormat(), 0);
  mci->SetRecordPath((dir / "zel-1-A.WAV").string());
  ASSERT_EQ(mci->Send("record wfile"), 0);
  // One second of frames has to be served before the stop, or the count checked after the save
  // could fall short.
  ASSERT_TRUE(test::WaitFor([&] { return pcm->served >= 48000; }, 5));
  ASSERT_EQ(mci->Send("stop wfile"), 0);
  EXPECT_EQ(mci->TakeReport(), "");
  // The path runs to the last quote: the name may hold blanks and quotes of its own.
  const fs::path target = dir / "wav" / "朝の \"話\" A.WAV";
  ASSERT_EQ(mci->Send("save wfile \"" + target.string() + "\""), 0);
  ASSERT_EQ(mci->Send("close wfile"), 0);
  // A save may still be running when "save" and "close" have returned 0, so its result and the
  // target file are looked at only after this wait.
  mci->WaitForSaves();
  auto done = mci->TakeFinishedSaves();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_TRUE(done[0].ok);
  EXPECT_EQ(done[0].keptAt, target.string());
  EXPECT_GE(Frames(target), 48000);
  EXPECT_FALSE(fs::exists(dir / "zel-1-A.WAV"));
}

TEST_F(MciTest, DeviceFailuresNameTheDeviceAndCause) {
  proto.openStatus = {PcmFault::Busy, "Device or resource busy"};
  int code = Open();
  ASSERT_NE(code, 0);
  EXPECT_EQ(mci->ErrorText(code), "録音デバイス「hw:5」は他のプログラムが使用中です。");
  // Nothing open: the rest fails too, and "record" after a failed "set" is refused.
  EXPECT_NE(mci->Send("set wfile format tag pcm"), 0);
  EXPECT_NE(mci->Send("record wfile"), 0);

  proto.openStatus = {};
  proto.formatStatus = {PcmFault::FormatRefused, "11025Hz 2ch 8bit"};
  ASSERT_EQ(Open(), 0);
  // These numbers agree with each other (2 bytes a frame, 22050 a second), so the refusal comes
  // from the device's formatStatus.
  code = mci->Send("set wfile samplespersec 11025 bitspersample 8 channels 2 alignment 2 bytespersec 22050");
  EXPECT_EQ(mci->ErrorText(code), "録音デバイス「hw:5」は 11025Hz 2ch 8bit の録音に対応していません。");
  mci->SetRecordPath((dir / "x.WAV").string());
  EXPECT_NE(mci->Send("record wfile"), 0);
  EXPECT_FALSE(fs::exists(dir / "x.WAV"));
  // Inconsistent numbers are refused before the device sees them.
  EXPECT_EQ(mci->Send("set wfile samplespersec 48000 bitspersample 16 channels 2 alignment 2 bytespersec 96000"),
            kMciBadFormat);
}

TEST_F(MciTest, LostDeviceIsReportedAtStop) {
  proto.lostAfter = 9600;
  ASSERT_EQ(Open(), 0);
  ASSERT_EQ(SetFormat(), 0);
  mci->SetRecordPath((dir / "lost.WAV").string());
  ASSERT_EQ(mci->Send("record wfile"), 0);
  ASSERT_TRUE(mci->capture());
  // The stop has to come after the loss; an earlier one would end a healthy recording and leave
  // nothing to report.
  ASSERT_TRUE(test::WaitFor([&] { return mci->capture()->Ended(); }, 5));
  mci->Send("stop wfile");
  EXPECT_NE(mci->TakeReport().find("録音デバイス「hw:5」が使えなくなりました"), std::string::npos);
  // The frames delivered before the loss are kept, with a header that covers all 9600.
  EXPECT_EQ(Frames(dir / "lost.WAV"), 9600);
}

TEST_F(MciTest, SaveAcrossFileSystemsCopiesAndSyncs) {
  const fs::path other = "/dev/shm";
  if (!fs::is_directory(other)) GTEST_SKIP() << "no /dev/shm";
  // The process id keeps test programs running at the same time from sharing a file in this common
  // folder.
  const fs::path src = other / ("zel-mci-" + std::to_string(::getpid()) + ".WAV");
  std::ofstream(src) << "RIFF-ish";
  std::string err;
  ASSERT_TRUE(MoveFileSafely(src, dir / "B.WAV", err)) << err;
  EXPECT_FALSE(fs::exists(src));
  EXPECT_FALSE(fs::exists(dir / "B.WAV.part"));
  std::ifstream in(dir / "B.WAV");
  std::string s;
  in >> s;
  EXPECT_EQ(s, "RIFF-ish");
}

TEST_F(MciTest, KilledRecordingIsMovedAtTheNextStart) {
  // A recording whose header was last written after 4800 frames, with 9600 on disk.
  ASSERT_EQ(Open(), 0);
  ASSERT_EQ(SetFormat(), 0);
  const fs::path temp = dir / "zel-99-ニュース_2024_0315_190000.WAV";
  mci->SetRecordPath(temp.string());
  ASSERT_EQ(mci->Send("record wfile"), 0);
  ASSERT_TRUE(test::WaitFor([&] { return pcm->served >= 9600; }, 5));
  mci->Send("close wfile");
  // Taken after the close, when the file has stopped growing; the expected frame count is worked
  // out from it below.
  const auto bytes = fs::file_size(temp);
  {
    auto h = WavHeader({48000, 2, 16}, 4800 * 4);
    // Opening for both reading and writing keeps the audio data; an output-only stream would
    // truncate the file to the new header.
    std::fstream f(temp, std::ios::in | std::ios::out | std::ios::binary);
    f.write(reinterpret_cast<const char*>(h.data()), h.size());
  }
  EXPECT_EQ(Frames(temp), 4800);
  // The wanted name is already taken, so the recovered file gets "_2" and this older one is not
  // overwritten.
  std::ofstream(dir / "wav" / "ニュース_2024_0315_190000.WAV") << "older";
  ASSERT_TRUE(WriteRecStateFile(dir, "", {temp.string(), "ニュース_2024_0315_190000.WAV",
                                      (dir / "wav").string(), "WAVE", "9", "0", "0", 48000, 2, 16}));
  std::vector<std::string> history;
  const std::string moved = RecoverRecording(dir, "", [&](const std::string& e) { history.push_back(e); });
  const fs::path expect = dir / "wav" / "ニュース_2024_0315_190000_2.WAV";
  EXPECT_EQ(moved, expect.string());
  // The length comes from the file's size, not from the stale header: everything after the header,
  // in whole frames of 4 bytes.
  EXPECT_EQ(Frames(expect), int64_t((bytes - kWavHeaderBytes) / 4));
  ASSERT_EQ(history.size(), 1u);
  EXPECT_NE(history[0].find(expect.string()), std::string::npos);
  EXPECT_TRUE(RecStateIds(dir).empty());
}

TEST_F(MciTest, AnAbandonedSaveDoesNotHoldUpTheEnd) {
  // A save across file systems from a FIFO blocks in its copy until a writer comes.
  const fs::path shm = "/dev/shm/zel-mci-" + std::to_string(::getpid());
  fs::create_directories(shm);
  ASSERT_EQ(Open(), 0);
  ASSERT_EQ(SetFormat(), 0);
  const fs::path temp = dir / "zel-1-F.WAV";
  mci->SetRecordPath(temp.string());
  ASSERT_EQ(mci->Send("record wfile"), 0);
  ASSERT_EQ(mci->Send("stop wfile"), 0);
  fs::remove(temp);
  // Opening a FIFO for reading blocks until someone opens it for writing, which holds the copy at
  // a known point.
  ASSERT_EQ(::mkfifo(temp.c_str(), 0600), 0);
  ASSERT_EQ(mci->Send("save wfile \"" + (shm / "F.WAV").string() + "\""), 0);
  EXPECT_TRUE(mci->SaveInProgress());
  mci->AbandonSaves();
  mci.reset();  // returns although the save still runs
  const int w = ::open(temp.c_str(), O_WRONLY | O_CLOEXEC);  // lets the copy end
  ASSERT_GE(w, 0);
  ::close(w);
  // Closing the FIFO unwritten gives the copy an end of file, so it finishes and the target
  // appears although mci is already gone.
  EXPECT_TRUE(test::WaitFor([&] { return fs::exists(shm / "F.WAV"); }, 20));
  fs::remove_all(shm);
}

// Records of recordings that ended in any order: each is recovered; one that names a file which
// is not a temporary recording of ours (a user's WAV, or one we did not write) moves nothing.
TEST_F(MciTest, RecoveryTakesEveryRecordAndMovesOnlyOurTemporaryWavs) {
  fs::create_directories(dir / "wav");
  auto wav = [](const fs::path& p, uint64_t frames) {
    // The header claims no data, as if the writer died before its first update, so the 100 and 200
    // frames expected below can come only from the file sizes.
    const auto h = WavHeader({48000, 2, 16}, 0);
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(h.data()), h.size());
    f << std::string(frames * 4, '\0');
  };
  const fs::path a = dir / "wav" / ".zel-7-1-1-A.WAV", b = dir / "wav" / ".zel-7-1-2-B.WAV";
  const fs::path mine = dir / "wav" / "mine.WAV", odd = dir / "wav" / ".zel-7-1-3-C.WAV";
  wav(a, 100);
  wav(b, 200);
  wav(mine, 10);
  std::ofstream(odd) << "not a wave file";
  // Written out of order on purpose of the check below: results and history follow the ids, 7-1-1
  // to 7-1-4. The file "mine" is a WAV without a temporary name, "odd" has such a name but no WAV
  // content.
  struct Rec { const char* id; fs::path temp; const char* name; } recs[] = {
    {"7-1-2", b, "B.WAV"}, {"7-1-1", a, "A.WAV"}, {"7-1-4", mine, "M.WAV"}, {"7-1-3", odd, "C.WAV"}};
  for (const Rec& r : recs)
    ASSERT_TRUE(WriteRecStateFile(dir, r.id, {r.temp.string(), r.name, (dir / "wav").string(),
                                              "WAVE", "9", "0", "0", 48000, 2, 16}));
  std::vector<std::string> history;
  const auto found = RecoverRecordings(dir, [&](const std::string& e) { history.push_back(e); });
  std::vector<std::string> moved;
  for (const auto& f : found) moved.push_back(f.path);
  EXPECT_EQ(moved, (std::vector<std::string>{(dir / "wav" / "A.WAV").string(),
                                             (dir / "wav" / "B.WAV").string()}));
  EXPECT_EQ(found[0].record.form, "WAVE");
  EXPECT_EQ(Frames(dir / "wav" / "A.WAV"), 100);
  EXPECT_EQ(Frames(dir / "wav" / "B.WAV"), 200);
  EXPECT_TRUE(fs::exists(mine));
  EXPECT_TRUE(fs::exists(odd));
  ASSERT_EQ(history.size(), 4u);
  EXPECT_EQ(history[2], "録音の一時ファイルではないので移しません：" + odd.string());
  EXPECT_EQ(history[3], "録音の一時ファイルではないので移しません：" + mine.string());
  // Refused records are removed too, so the next start does not report them again.
  EXPECT_TRUE(RecStateIds(dir).empty());
}

// `record` writes in place: its record names the file itself, which stays, header repaired.
TEST_F(MciTest, ADirectRecordingStaysWhereItIsAndIsNamed) {
  fs::create_directories(dir / "wav");
  const fs::path file = dir / "wav" / "ラジオ_2024_0315_190000.WAV";
  {
    const auto h = WavHeader({48000, 2, 16}, 0);
    std::ofstream f(file, std::ios::binary);
    f.write(reinterpret_cast<const char*>(h.data()), h.size());
    // The 3 extra bytes are a frame cut off in the middle; the repaired header counts the 4800
    // whole frames.
    f << std::string(4800 * 4 + 3, '\0');
  }
  RecStateFile st{file.string(), file.filename().string(), (dir / "wav").string(), "MP3a",
                  "9", "0", "0", 48000, 2, 16, true};
  ASSERT_TRUE(WriteRecStateFile(dir, "1-2-3", st));
  // A direct record that names some other file takes nothing.
  st.tempPath = (dir / "wav" / "other.WAV").string();
  std::ofstream(st.tempPath) << "x";
  ASSERT_TRUE(WriteRecStateFile(dir, "1-2-4", st));
  std::vector<std::string> history;
  const auto found = RecoverRecordings(dir, [&](const std::string& e) { history.push_back(e); });
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, file.string());
  EXPECT_EQ(found[0].record.form, "MP3a");
  EXPECT_EQ(Frames(file), 4800);
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0], "前回の録音は途中で終わっています：" + file.string());
  EXPECT_TRUE(fs::exists(st.tempPath));
  EXPECT_TRUE(RecStateIds(dir).empty());
}

TEST_F(MciTest, AMissingTemporaryWavIsNamedInTheHistory) {
  const fs::path temp = dir / "zel-99-gone.WAV";
  ASSERT_TRUE(WriteRecStateFile(dir, "", {temp.string(), "ニュース_2024_0315_190000.WAV",
                                      (dir / "wav").string(), "WAVE", "9", "0", "0", 48000, 2, 16}));
  std::vector<std::string> history;
  EXPECT_EQ(RecoverRecording(dir, "", [&](const std::string& e) { history.push_back(e); }), "");
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0], "前回の録音が見つかりません（ニュース_2024_0315_190000.WAV）：" + temp.string());
  // The record goes even though nothing was recovered, so the loss is told once.
  EXPECT_TRUE(RecStateIds(dir).empty());
}

}  // namespace
}  // namespace zel
