/*
 * Checks how quiet or clipped recordings become findings, and how the watch's settings and the
 * loudness figures are written as text. The table test turns each character of a string into one
 * LevelSecond, feeds them in order to a SilenceWatch and compares the findings it returns.
 * Clipping is judged separately, from the summary handed to End.
 */
#include "recording/level_watch.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_dir.h"

namespace zel {
namespace {

// A recording as a string of seconds: '.' silent, '#' sound, 'R' the start macro has just run
// once more (not a second).
struct WatchCase {
  const char* name;
  const char* seconds;
  bool canRetry;
  std::vector<std::pair<LevelFinding, uint64_t>> expected;
};

class SilenceWatchTable : public ::testing::TestWithParam<WatchCase> {};

TEST_P(SilenceWatchTable, Findings) {
  const WatchCase& c = GetParam();
  LevelWatchSettings s;
  s.startSeconds = 5;
  s.stretchMinutes = 1;
  SilenceWatch w(s, c.canRetry);
  std::vector<std::pair<LevelFinding, uint64_t>> got;
  // Counts fed seconds only: 'R' does not advance it, so in ".....R." the last character is second
  // 5.
  uint64_t n = 0;
  for (const char* p = c.seconds; *p; ++p) {
    if (*p == 'R') {
      w.Retried();
      continue;
    }
    LevelSecond l;
    l.second = n++;
    l.channels = 2;
    // The threshold is the loudest channel's: one channel with sound is not silence.
    l.ch[0].peakDb = *p == '#' ? -61.0 : -75.0;
    // Against the default threshold of -60, '#' counts as sound through this channel alone (-59
    // beside -61), while '.' stays below it on both (-75 and -61).
    l.ch[1].peakDb = *p == '#' ? -59.0 : -61.0;
    for (const LevelEvent& e : w.Feed(l)) got.emplace_back(e.finding, e.second);
  }
  EXPECT_EQ(got, c.expected);
}

std::string Repeat(char c, int n) { return std::string(static_cast<size_t>(n), c); }
// Sound 0-9, silence 10-69, sound 70-72, silence 73-131 (59 s, one short of the minute), sound
// 132, silence 133-262. The last stretch runs past two minutes and still gives one finding.
const std::string kStretch = "##########" + Repeat('.', 60) + "###" + Repeat('.', 59) + "#" +
                             Repeat('.', 130);
const std::string kRetryHelps = ".....R...###" + Repeat('.', 60);
// The silence after the retry, seconds 5 to 9, fills a whole start period again, so StillSilent
// carries second 5, where that period began.
const std::string kRetryFails = ".....R.....##";

INSTANTIATE_TEST_SUITE_P(
    Seconds, SilenceWatchTable,
    ::testing::Values(
        WatchCase{"tone", "##########", true, {}},
        WatchCase{"shortQuietStart", "....######", true, {}},
        WatchCase{"silentStartNoRetry", "..........", false, {{LevelFinding::StartSilent, 0}}},
        WatchCase{"silentStartWaitsForRetry", "..........", true, {{LevelFinding::StartSilent, 0}}},
        WatchCase{"retryHelps", kRetryHelps.c_str(), true,
                  {{LevelFinding::StartSilent, 0}, {LevelFinding::Stretch, 11}}},
        WatchCase{"retryFails", kRetryFails.c_str(), true,
                  {{LevelFinding::StartSilent, 0}, {LevelFinding::StillSilent, 5}}},
        // One line per stretch of the full length, none for a shorter one; silence from the
        // start never counts as a stretch.
        WatchCase{"stretches", kStretch.c_str(), true,
                  {{LevelFinding::Stretch, 10}, {LevelFinding::Stretch, 133}}}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(SilenceWatch, ClippingAboveTheShareAtTheEnd) {
  LevelWatchSettings s;
  SilenceWatch w(s, false);
  EXPECT_FALSE(w.End({-20, 0, -1, 100000, 100}));  // 0.1 % is still allowed
  // 101 of 100000 is 0.101 %, over the limit although the text rounds it to 0.10%: the unrounded
  // share decides.
  const auto e = w.End({-20, 0, -1, 100000, 101});
  ASSERT_TRUE(e);
  EXPECT_EQ(LevelEventText(*e), "◆音割れ 録音の 0.10% のサンプルが最大値です");
  EXPECT_FALSE(w.End({}));
}

TEST(LevelWatchSettings, FileRoundTripAndBadValues) {
  test::TempDir dir;
  EXPECT_EQ(LoadLevelWatchSettings(dir.path()).startSeconds, 60);  // no file: defaults
  LevelWatchSettings s;
  s.thresholdDb = -50.5;
  s.startSeconds = 3;
  s.stretchMinutes = 10;
  s.retry = false;
  s.notice = false;
  s.clipPercent = 1;
  ASSERT_TRUE(SaveLevelWatchSettings(dir.path(), s));
  const LevelWatchSettings r = LoadLevelWatchSettings(dir.path());
  EXPECT_EQ(r.thresholdDb, -50.5);
  EXPECT_EQ(r.startSeconds, 3);
  EXPECT_EQ(r.stretchMinutes, 10);
  EXPECT_FALSE(r.retry);
  EXPECT_FALSE(r.notice);
  EXPECT_EQ(r.clipPercent, 1);
  // Overwrites the file saved above. Each bad value falls back to its own default, not to the
  // -50.5 or 3 saved before, and the valid notice=0 among them still counts.
  std::ofstream(dir.path() / kLevelWatchFile)
      << "threshold_dbfs=5\r\nstart_seconds=2.5\r\nstretch_minutes=x\r\nretry=2\r\nnotice=0\r\n";
  const LevelWatchSettings b = LoadLevelWatchSettings(dir.path());
  EXPECT_EQ(b.thresholdDb, -60);
  EXPECT_EQ(b.startSeconds, 60);
  EXPECT_EQ(b.stretchMinutes, 5);
  EXPECT_TRUE(b.retry);
  EXPECT_FALSE(b.notice);
}

TEST(LoudnessFile, BesideTheWavWithItsBaseName) {
  test::TempDir dir;
  const fs::path wav = dir.path() / "夜のニュース_20270103_2100.WAV";
  ASSERT_TRUE(WriteLoudnessFile(wav, {-23.04, 5.25, -1.96, 10, 0}));
  std::ifstream in(dir.path() / "夜のニュース_20270103_2100.loudness.txt");
  const std::string text(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(text, "integrated_lufs=-23.0\nloudness_range_lu=5.2\ntrue_peak_dbtp=-2.0\n");
  EXPECT_EQ(LoudnessFileText({kLevelFloorDb, 0, kLevelFloorDb, 0, 0}),
            "integrated_lufs=-inf\nloudness_range_lu=0.0\ntrue_peak_dbtp=-inf\n");
  EXPECT_EQ(LoudnessEventText({-16.04, 7.0, -0.96, 10, 0}),
            "ラウドネス -16.0LUFS 幅 7.0LU ピーク -1.0dBTP");
}

}  // namespace
}  // namespace zel
