/*
 * Writes small mail settings files into a temporary folder, loads them back and checks how
 * unusable values are replaced, how passwords are sealed by a save and how the user's key file is
 * kept. The fixture gives each test fresh folders, so no file or key passes from one test to the
 * next. The key used for loading must be the one used for saving, or the passwords come back
 * empty.
 */
#include "mail/mail_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTemporaryDir>

#include "core/file_io.h"
#include "core/text.h"

namespace zel {
namespace {

// Builds twelve CP932 lines in a fixed order, each ended by CR LF. The caller supplies the quotes
// around start and end, so a case can pass a quoted empty text as well as a line with nothing on
// it.
std::string Dat(const std::string& pass, const std::string& minutes, const std::string& start,
                const std::string& end) {
  return ToCp932("\"pop3://127.0.0.1:1110\"\r\n\"smtp.example.jp:587\"\r\n\"taro\"\r\n\"" + pass +
                 "\"\r\n\"zel@example.jp\"\r\n\"予約ﾊﾟｽ\"\r\n\"fw@example.jp\"\r\n1\r\n" + minutes +
                 "\r\n" + start + "\r\n" + end + "\r\n1\r\n");
}

class MailDat : public ::testing::Test {
 protected:
  fs::path Dir() const { return dir.path().toStdString(); }
  void Write(const std::string& bytes) { ASSERT_TRUE(WriteFileAtomic(Dir(), kMailFile, bytes)); }
  QTemporaryDir dir, config;
  UserKey key{{1, 2, 3}};
};

// A usable interval turns from minutes into seconds: 5 gives 300 and 999 gives 59940, while 0,
// 1000, -3 and abc fall back to 3600. An unusable start hour becomes 00 and an unusable end hour
// 23; a single digit is padded, 7 to 07. Start 22 with end 06 is kept, so the start may be later
// than the end.
TEST_F(MailDat, ReadingRulesOfIntervalAndHours) {
  struct Case {
    std::string minutes, start, end;
    int sec;
    std::string s, e;
  } cases[] = {
      {"5", "\"7\"", "\"23\"", 300, "07", "23"},
      {"0", "\"\"", "\"\"", 3600, "00", "23"},
      {"1000", "\"24\"", "\"99\"", 3600, "00", "23"},
      {"-3", "\"x1\"", "\"-1\"", 3600, "00", "23"},
      {"999", "\"22\"", "\"06\"", 999 * 60, "22", "06"},
      {"abc", "", "", 3600, "00", "23"},
  };
  for (const Case& c : cases) {
    Write(Dat("secret", c.minutes, c.start, c.end));
    MailSettings s = LoadMailSettings(Dir(), key);
    EXPECT_EQ(s.MailIntervalSec, c.sec) << c.minutes;
    EXPECT_EQ(s.MailStartHour, c.s) << c.start;
    EXPECT_EQ(s.MailEndHour, c.e) << c.end;
    EXPECT_TRUE(s.MailEnable);
    EXPECT_TRUE(s.MailSkipWhileRec);
  }
  // No file at all: everything empty, off, 60 minutes, 00..23.
  ASSERT_TRUE(DeleteNoCase(Dir(), kMailFile));
  MailSettings none = LoadMailSettings(Dir(), key);
  EXPECT_EQ(none, MailSettings{});
}

TEST_F(MailDat, PlainPasswordsReadAsTheyAreAndAreSealedAtTheNextSave) {
  Write(Dat("s3cret", "5", "\"07\"", "\"23\""));
  MailSettings s = LoadMailSettings(Dir(), key);
  EXPECT_EQ(s.MailPass, "s3cret");
  EXPECT_EQ(s.ReservPass, "予約ﾊﾟｽ");
  EXPECT_EQ(s.Pop3Server, "pop3://127.0.0.1:1110");
  s.pins["127.0.0.1:995"] = "sha256//AAAA";
  ASSERT_TRUE(SaveMailSettings(Dir(), s, key));

  std::string bytes = *ReadFileBytes(Dir(), kMailFile);
  EXPECT_EQ(bytes.find("s3cret"), std::string::npos);
  EXPECT_EQ(bytes.find(ToCp932("予約ﾊﾟｽ")), std::string::npos);
  EXPECT_NE(bytes.find("\"zs1:"), std::string::npos);
  int lines = 0;
  // Moves two bytes past each CR LF, so that none is counted twice. Sealing must not change the
  // twelve-line layout.
  for (size_t p = 0; (p = bytes.find("\r\n", p)) != std::string::npos; p += 2) ++lines;
  EXPECT_EQ(lines, 12);
  EXPECT_EQ(LoadMailSettings(Dir(), key), s);

  // Another user's key opens nothing: the passwords read empty, the rest stays.
  MailSettings other = LoadMailSettings(Dir(), UserKey{{9}});
  EXPECT_EQ(other.MailPass, "");
  EXPECT_EQ(other.ReservPass, "");
  EXPECT_EQ(other.MailUser, "taro");
  EXPECT_EQ(LoadMailSettings(Dir(), std::nullopt).MailPass, "");
  // Without a key nothing is written.
  EXPECT_FALSE(SaveMailSettings(Dir(), s, std::nullopt));
}

TEST_F(MailDat, UserKeyIsMadeOnceWithMode0600) {
  const fs::path path = fs::path(config.path().toStdString()) / "zellomat" / "mail.key";
  // With false a missing key file is reported and not created; with true it is made, along with
  // the folder above it.
  EXPECT_FALSE(LoadUserKey(path, false));
  std::optional<UserKey> k = LoadUserKey(path, true);
  ASSERT_TRUE(k);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  std::optional<UserKey> again = LoadUserKey(path, true);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->bytes, k->bytes);
  const std::string sealed = SealText(*k, "abc");
  EXPECT_EQ(OpenText(*again, sealed), "abc");
  EXPECT_NE(SealText(*k, "abc"), sealed);  // a fresh nonce each time
  EXPECT_FALSE(OpenText(*k, "zs1:!!!"));
  // A sealed text that lost its last four characters must be refused as a whole, not opened in
  // part.
  EXPECT_FALSE(OpenText(*k, sealed.substr(0, sealed.size() - 4)));
}

}  // namespace
}  // namespace zel
