/*
 * Checks how log lines are formatted, kept newest first, saved and cleared. The fixture gives
 * every test a fresh schedule with one current reservation, a table of empty lines and a temporary
 * directory. The formatting tests compare whole strings, blanks included, while the table tests
 * add lines and then look at the count, the order or the file read back.
 */
#include "core/rireki.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/text.h"
#include "support/fakes.h"
#include "support/reservations.h"
#include "support/temp_dir.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

class RirekiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sched.Resize(3, 4);
    sched.SystemName[2] = "ラジオ";
    test::AddReservation(sched, 2, 3, 20050117210000, 20050117215400, 5, "0000000", "ニュース", 8);
    sched.CurSys = 2;
    sched.CurPgm = 3;
    sched.NowDT = 20050117215400;  // a Monday
    dir = tmp.path();
  }
  test::TempDir tmp;

  Schedule sched;
  std::vector<std::string> lines = std::vector<std::string>(kRirekiMax);
  fs::path dir;
};

TEST_F(RirekiTest, LineAsLaidOut) {
  // Seconds of 00 print as three blanks in place of ":SS", so 21:54:00 keeps the width of a time
  // with seconds.
  const std::string stamp = std::string("05-01-17") + " " + "月" + " " + "21:54   ";
  EXPECT_EQ(RirekiLine(sched, sched.NowDT, MainView::Shown, "終了"),
            "終了 " + stamp + "  " + "  8" + "  " + "ニュース");
  // Minimised counts as shown; hidden but not minimised gives the transmission-test tail.
  EXPECT_EQ(RirekiLine(sched, sched.NowDT, MainView::Minimised, "終了"),
            "終了 " + stamp + "    8  ニュース");
  EXPECT_EQ(RirekiLine(sched, sched.NowDT, MainView::HiddenNotMinimised, "終了"),
            "終了 " + stamp + "    8  送信テスト");
  // The hour is padded with a space rather than a zero, and seconds other than 00 are printed.
  EXPECT_EQ(RirekiLine(sched, 20050117090530, MainView::Shown, "開始"),
            "開始 05-01-17 月  9:05:30    8  ニュース");
}

TEST_F(RirekiTest, TailIsCommentCutTo30BytesElseSystemName) {
  // The CR LF pair goes before the cut is made. Each character takes two bytes, so 30 bytes hold
  // fifteen: the first ten and five of the second ten.
  sched.at(2, 3).PgmComment = "一二三四五六七八九十\r\n一二三四五六七八九十";
  EXPECT_TRUE(RirekiLine(sched, sched.NowDT, MainView::Shown, "開始")
                  .ends_with("  一二三四五六七八九十一二三四五"));
  sched.at(2, 3).PgmComment.clear();
  EXPECT_TRUE(RirekiLine(sched, sched.NowDT, MainView::Shown, "開始").ends_with("  8  ラジオ"));
}

TEST_F(RirekiTest, ColumnsLineUpUnderTheHeading) {
  std::string line = RirekiLine(sched, sched.NowDT, MainView::Shown, "開始");
  std::string heading(kRirekiHeading);
  // Widths are compared with ByteLen because string offsets count UTF-8, where a kanji takes three
  // bytes instead of two.
  EXPECT_EQ(ByteLen(line.substr(0, line.find("ニュース"))),
            ByteLen(heading.substr(0, heading.find("コメント"))));
  EXPECT_EQ(ByteLen(line.substr(0, line.find("05-01-17"))),
            ByteLen(heading.substr(0, heading.find("日付"))));
}

TEST_F(RirekiTest, CurrentReservationOutOfRangeDoesNotCrash) {
  // Neither index exists in this schedule, so the line falls back to channel 0 and an empty tail.
  sched.CurSys = 99;
  sched.CurPgm = -1;
  EXPECT_EQ(RirekiLine(sched, sched.NowDT, MainView::Shown, "◆応"),
            "◆応 05-01-17 月 21:54       0  ");
}

TEST_F(RirekiTest, MailLineHasNoChannelOrComment) {
  EXPECT_EQ(MailRirekiLine(20240315190005, "予約受理通知を送信"),
            "Mail 24-03-15 金 19:00:05 予約受理通知を送信");
  AddMailRireki(lines, sched, "転送メールを送信");
  EXPECT_EQ(lines[0], "Mail 05-01-17 月 21:54    転送メールを送信");
}

TEST_F(RirekiTest, NewestOnTopOldestDroppedAfter1000) {
  // 1005 lines go into 1000 places, so 0 to 4 fall off the end. The space in "5 " keeps 50 or 500
  // from matching.
  for (int i = 0; i < 1005; ++i) {
    sched.NowDT = AddSeconds(20050117000000, i);
    AddRireki(lines, sched, MainView::Shown, std::to_string(i));
  }
  ASSERT_EQ(lines.size(), static_cast<size_t>(kRirekiMax));
  EXPECT_TRUE(lines[0].starts_with("1004 "));
  EXPECT_TRUE(lines[999].starts_with("5 "));
  EXPECT_EQ(RirekiShownCount(lines), kRirekiMax);

  // The file always holds 1000 lines and reads back the same.
  ASSERT_TRUE(SaveRireki(dir, lines));
  std::vector<std::string> back;
  LoadRireki(dir, back);
  EXPECT_EQ(back, lines);
}

TEST_F(RirekiTest, ShownCountStopsAtFirstEmptyLine) {
  EXPECT_EQ(RirekiShownCount(lines), 0);
  AddRireki(lines, sched, MainView::Shown, "開始");
  AddRireki(lines, sched, MainView::Shown, "終了");
  EXPECT_EQ(RirekiShownCount(lines), 2);
  // Indexes 2 to 4 are still empty, so an entry below the gap is not counted.
  lines[5] = "stray";
  EXPECT_EQ(RirekiShownCount(lines), 2);
  // A short table (an old file) is brought to full size by the next line.
  std::vector<std::string> shortTable{"a", "b"};
  PushRireki(shortTable, "c");
  ASSERT_EQ(shortTable.size(), static_cast<size_t>(kRirekiMax));
  EXPECT_EQ(shortTable[0], "c");
  EXPECT_EQ(shortTable[2], "b");
}

TEST_F(RirekiTest, ClearAsksAndSavesOnYesOnly) {
  test::FakeUi ui;
  AddRireki(lines, sched, MainView::Shown, "開始");
  ASSERT_TRUE(SaveRireki(dir, lines));

  // On a No, both the table and the saved file keep their entry.
  ui.answers = {false};
  EXPECT_FALSE(ClearRireki(lines, ui, dir));
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].title, "注意！");
  EXPECT_EQ(ui.boxes[0].text, "履歴を消去しますか？");
  EXPECT_TRUE(ui.boxes[0].question);
  EXPECT_EQ(RirekiShownCount(lines), 1);
  std::vector<std::string> onDisk;
  LoadRireki(dir, onDisk);
  EXPECT_EQ(RirekiShownCount(onDisk), 1);

  ui.answers = {true};
  bool saved = false;
  EXPECT_TRUE(ClearRireki(lines, ui, dir, &saved));
  EXPECT_TRUE(saved);
  EXPECT_EQ(RirekiShownCount(lines), 0);
  EXPECT_EQ(lines.size(), static_cast<size_t>(kRirekiMax));
  // onDisk still holds the earlier entry, so a count of 0 also shows that LoadRireki replaces the
  // old contents.
  LoadRireki(dir, onDisk);
  EXPECT_EQ(RirekiShownCount(onDisk), 0);
}

TEST_F(RirekiTest, AFailedClearIsTold) {
  test::FakeUi ui;
  ui.answers = {true};
  bool saved = true;
  // The directory does not exist, so the save fails. The return value still reports the Yes; only
  // saved and the second box tell of the failure.
  EXPECT_TRUE(ClearRireki(lines, ui, dir / "gone", &saved));
  EXPECT_FALSE(saved);
  ASSERT_EQ(ui.boxes.size(), 2u);
  EXPECT_EQ(ui.boxes[1].title, "エラー発生");
  EXPECT_NE(ui.boxes[1].text.find("RIREKI.DAT"), std::string::npos) << ui.boxes[1].text;
}

}  // namespace
}  // namespace zel
