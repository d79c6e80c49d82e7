/*
 * Checks how the recorder settings are read from and written to small files in a data folder. Each
 * test gets a fresh temporary folder, puts files there or saves settings, and loads them again.
 * Missing files and unusable values must lead to defaults and not to an error.
 */
#include "recording/recorder_settings.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/file_io.h"
#include "support/temp_dir.h"

namespace zel {
namespace {

class RecorderFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
  }
  void Put(const std::string& name, const std::string& bytes) {
    // Binary mode keeps the \r\n of the test data as written.
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  test::TempDir tmp_;
  fs::path dir_;
};

TEST_F(RecorderFiles, MissingFilesGiveDefaults) {
  RecorderSettings s;
  LoadRecorderSettings(dir_, s);
  EXPECT_EQ(s.WavFolder, dir_.string());
  EXPECT_EQ(s.WmaFolder, dir_.string());
  EXPECT_EQ(s.NameOrder, "Clock_Comment");
  EXPECT_EQ(s.NameYear, "4");
  EXPECT_EQ(s.NameTime, "hhmmss");
  EXPECT_EQ(s.Mp3OptA, "");
  EXPECT_EQ(s.WmaOptA, "128_44_2");
  EXPECT_EQ(s.WmaEncB, 0);
  EXPECT_EQ(s.BufferMs, 1000);
  EXPECT_EQ(s.RecType, 0);
  EXPECT_EQ(s.RecShow, 0);
}

TEST_F(RecorderFiles, BadValuesFollowTheirRules) {
  // 7000 and 9000 stand; 1500, 0, 10000 and text that is no number fall back to 1000.
  struct Case {
    const char* buffer;
    int want;
  } buffers[] = {{"7000\r\n", 7000}, {"9000\r\n", 9000}, {"1500\r\n", 1000},
                 {"0\r\n", 1000},    {"10000\r\n", 1000}, {"x\r\n", 1000}};
  for (auto& c : buffers) {
    Put("Buffer.DAT", c.buffer);
    RecorderSettings s;
    LoadBuffer(dir_, s);
    EXPECT_EQ(s.BufferMs, c.want) << c.buffer;
  }
  Put("Recorder.DAT", "2\r\n");
  Put("RecShow.DAT", "1\r\n");
  Put("WMA8_Opt.DAT", "\"64_44_2\"\r\n");  // second line missing: both default
  Put("WMA_Enc.DAT", "2\r\n5\r\n");        // out of range: both default
  // The second path is empty, so the MP3 folder becomes the data folder while the first path is
  // kept.
  Put("FilePath.DAT", "\"/music/wav\"\r\n\"\"\r\n");
  RecorderSettings s;
  LoadRecorderSettings(dir_, s);
  EXPECT_EQ(s.RecType, 0);
  EXPECT_EQ(s.RecShow, 1);
  EXPECT_EQ(s.WmaOptA, "128_44_2");
  EXPECT_EQ(s.WmaOptB, "128_44_2");
  EXPECT_EQ(s.WmaEncA, 0);
  EXPECT_EQ(s.WavFolder, "/music/wav");
  EXPECT_EQ(s.Mp3Folder, dir_.string());
}

TEST_F(RecorderFiles, SavedSettingsReadBack) {
  RecorderSettings s;
  // Non-ASCII text and blanks in paths must come back unchanged.
  s.WavFolder = "/録音/wav";
  s.Mp3Folder = "/a b/mp3";
  s.WmaFolder = "/wma";
  s.NameOrder = "Clock";
  s.NameYear = "2";
  s.NameTime = "hhmm";
  s.Mp3OptA = "Easy -b 96 -nopsy";
  s.WmaOptB = "-a_setting 128_44_2";
  s.WmaEncA = 1;
  s.WmaEncB = 2;
  s.BufferMs = 5000;
  s.RecShow = 1;
  // The chain stops at the first save that fails. SaveRecorder takes the value itself and not the
  // settings, so RecType comes from the 1 given here.
  ASSERT_TRUE(SaveFilePath(dir_, s) && SaveWaveName(dir_, s) && SaveMp3Opt(dir_, s) &&
              SaveWma8Opt(dir_, s) && SaveWmaEnc(dir_, s) && SaveBuffer(dir_, s) &&
              SaveRecShow(dir_, s) && SaveRecorder(dir_, 1));
  EXPECT_EQ(ReadFileBytes(dir_, "Buffer.DAT"), "5000\r\n");
  // Loads into a fresh object, so values left over in s cannot hide a field that was not stored.
  RecorderSettings t;
  LoadRecorderSettings(dir_, t);
  s.RecType = 1;
  EXPECT_EQ(t.WavFolder, s.WavFolder);
  EXPECT_EQ(t.Mp3Folder, s.Mp3Folder);
  EXPECT_EQ(t.NameOrder, s.NameOrder);
  EXPECT_EQ(t.NameTime, s.NameTime);
  EXPECT_EQ(t.Mp3OptA, s.Mp3OptA);
  EXPECT_EQ(t.WmaOptB, s.WmaOptB);
  EXPECT_EQ(t.WmaEncB, 2);
  EXPECT_EQ(t.BufferMs, 5000);
  EXPECT_EQ(t.RecType, 1);
}

}  // namespace
}  // namespace zel
