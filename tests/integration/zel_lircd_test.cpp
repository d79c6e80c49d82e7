// zel with lircd as its transmitter: the real daemon with its file driver, whose pulses the test
// decodes, and a fake daemon that answers badly in every way it can.
#include <gtest/gtest.h>

#include <ctime>

#include "core/clock.h"
#include "core/data_files.h"
#include "core/time_calc.h"
#include "device/dial_names.h"
#include "device/lirc.h"
#include "device/macro.h"
#include "support/lircd_process.h"
#include "support/reservations.h"
#include "support/temp_dir.h"
#include "support/zel_process.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using test::ReadHistory;
using test::WaitFor;
using test::ZelProcess;

DTNum Now() { return ToDT(SystemClock().Now()); }

int64_t EpochMs(DTNum t) {
  const DateNum d = DatePart(t);
  const int hms = TimePart(t);
  std::tm tm{};
  tm.tm_year = d / 10000 - 1900;
  tm.tm_mon = d / 100 % 100 - 1;
  tm.tm_mday = d % 100;
  tm.tm_hour = hms / 10000;
  tm.tm_min = hms / 100 % 100;
  tm.tm_sec = hms % 100;
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm)) * 1000;
}

bool HistoryHas(const fs::path& home, const std::string& part) {
  for (const auto& l : ReadHistory(home))
    if (l.find(part) != std::string::npos) return true;
  return false;
}

std::string History(const fs::path& home) {
  std::string s;
  for (const auto& l : ReadHistory(home)) s += l + "\n";
  return s;
}

// A data folder with lircd chosen at `socket`, dial 1 named `dial1`, and the given reservations.
void Prepare(const fs::path& home, const std::string& socket, const std::string& dial1) {
  ASSERT_TRUE(SaveTransmitterSettings(home, {TransmitterKind::Lircd, socket}));
  DeviceNames names;
  names.DialNames[1] = FitDialName(dial1);
  names.DialNames[2] = FitDialName("ビデオ");
  names.SigNames[0] = "KEY_1";
  names.SigNames[1] = "KEY_2";
  ASSERT_TRUE(WriteDialNames(home, names));
  ASSERT_TRUE(WriteSigNames(home, names));
}

TEST(ZelLircd, StartMacroSendsTheMappedKeysInOrderWithTheStepSpacing) {
  test::TempDir tmp;
  const fs::path home = tmp.path();
  test::LircdProcess lircd(fs::path(ZEL_TEST_DATA) / "lirc" / "lircd.conf");
  ASSERT_TRUE(lircd.ready()) << test::Slurp(lircd.log());
  Prepare(home, lircd.socket(), "tuner");
  // Dial 2 is named for the user, mapped to deck by the file; its signal 37 to a key of deck.
  LircMap map;
  map.remote[2] = "deck";
  map.key[{2, 37}] = "KEY_RECORD";
  ASSERT_TRUE(SaveLircMap(home, map));

  Schedule s;
  s.Resize(kDefaultSysMax, kDefaultPgmMax);
  const DTNum t0 = AddSeconds(Now(), 12);
  test::AddReservation(s, 1, 1, t0, AddSeconds(t0, 30), 1, "1111111", "ニュース", 12);
  ASSERT_TRUE(SavePgmFiles(home, s));
  MacroTable macros;
  SizeMacroTable(macros, kDefaultSysMax);
  // Channel 12 as two digits (signals 1 and 2 of dial 1), then the deck's recording key.
  macros.Step(1, kMacroStart, 0) = {1, kSigChTens, 200, 400, "十の位"};
  macros.Step(1, kMacroStart, 1) = {1, kSigChOnes, 300, 500, "一の位"};
  macros.Step(1, kMacroStart, 2) = {2, 37, 200, 0, "録画"};
  ASSERT_TRUE(WriteMacros(home, macros));

  ZelProcess zel(home, {"ZEL_UI_LOG=1"});
  ASSERT_TRUE(WaitFor([&] { return HistoryHas(home, "ニュース"); }, 40)) << zel.Err();
  EXPECT_EQ(zel.Err().find("エラー発生"), std::string::npos) << zel.Err();
  EXPECT_FALSE(HistoryHas(home, kTxStepFailedText)) << History(home);

  const std::vector<test::NecFrame> want = {{0x10EF, 0x0001}, {0x10EF, 0x0002}, {0x20DF, 0x0011}};
  EXPECT_EQ(lircd.Frames(), want);
  // Signal to signal: the step's length and interval (200 + 400, 300 + 500).
  const std::vector<double> t = lircd.SendTimes();
  ASSERT_EQ(t.size(), 3u);
  // Never early; late by at most what a loaded machine's timers take.
  for (auto [got, due] : {std::pair{t[1] - t[0], 600.0}, std::pair{t[2] - t[1], 800.0}}) {
    EXPECT_GE(got, due - 25);
    EXPECT_LE(got, due + 200);
  }
}

TEST(ZelLircd, EveryBadReplyIsAFailedStepWithItsLineAndTheNextReservationRunsOnTime) {
  test::TempDir tmp;
  const fs::path home = tmp.path();
  test::FakeLircd lircd;
  ASSERT_TRUE(lircd.ready());
  Prepare(home, lircd.socket(), "tuner");
  LircMap map;
  const char* keys[] = {"KEY_ERR", "KEY_GARBAGE", "KEY_SILENT", "KEY_CLOSE", "KEY_OK"};
  for (int i = 0; i < 5; ++i) map.key[{1, i + 1}] = keys[i];
  ASSERT_TRUE(SaveLircMap(home, map));

  Schedule s;
  s.Resize(kDefaultSysMax, kDefaultPgmMax);
  const DTNum t0 = AddSeconds(Now(), 12), t1 = AddSeconds(t0, 7);
  test::AddReservation(s, 1, 1, t0, AddSeconds(t0, 40), 1, "1111111", "最初", 1);
  test::AddReservation(s, 2, 1, t1, AddSeconds(t1, 40), 1, "1111111", "次の予約", 1);
  ASSERT_TRUE(SavePgmFiles(home, s));
  MacroTable macros;
  SizeMacroTable(macros, kDefaultSysMax);
  for (int i = 0; i < 5; ++i) macros.Step(1, kMacroStart, i) = {1, static_cast<int16_t>(i + 1), 100, i < 4 ? 300 : 0, ""};
  macros.Step(2, kMacroStart, 0) = {1, 5, 100, 0, ""};
  ASSERT_TRUE(WriteMacros(home, macros));

  ZelProcess zel(home, {"ZEL_UI_LOG=1"});
  ASSERT_TRUE(WaitFor([&] { return HistoryHas(home, "次の予約"); }, 50)) << zel.Err() << History(home);
  const std::string head = std::string(kTxStepFailedText) + " tuner ";
  for (const std::string& line :
       {head + "KEY_ERR：lircd：transmission failed", head + "KEY_GARBAGE：lircdの応答が不正です（WHAT ）",
        head + "KEY_SILENT：" + kLircNoAnswer, head + "KEY_CLOSE：lircdが応答の途中で接続を切りました"})
    EXPECT_TRUE(HistoryHas(home, line)) << line << "\n" << History(home);
  EXPECT_TRUE(HistoryHas(home, "最初"));

  // Both good sends went out; the second reservation's within its start second and the runner's
  // 350 ms (and a busy machine's second).
  std::vector<int64_t> ok;
  for (const auto& c : lircd.Commands())
    if (c.text == "SEND_ONCE tuner KEY_OK") ok.push_back(c.epochMs);
  ASSERT_EQ(ok.size(), 2u);
  EXPECT_GE(ok[1], EpochMs(t1));
  EXPECT_LT(ok[1], EpochMs(t1) + 2000);
}

// lircd not there, or not knowing a remote the map names: told with the reason at start-up, and
// the schedule runs without the transmitter.
TEST(ZelLircd, FailedCheckAtStartUpIsToldAndTheScheduleRunsWithoutIt) {
  test::LircdProcess lircd(fs::path(ZEL_TEST_DATA) / "lirc" / "lircd.conf");
  ASSERT_TRUE(lircd.ready());
  struct Case {
    std::string socket, remote, why;
  } cases[] = {
      {"/nonexistent/lircd", "", "lircdに接続できません（/nonexistent/lircd：No such file or directory）"},
      {lircd.socket(), "nosuch", "lircdはリモコン「nosuch」を知りません"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "row " << (&c - &cases[0]));
    test::TempDir tmp;
    const fs::path home = tmp.path();
    Prepare(home, c.socket, "tuner");
    LircMap map;
    map.remote[1] = c.remote;
    ASSERT_TRUE(SaveLircMap(home, map));
    Schedule s;
    s.Resize(kDefaultSysMax, kDefaultPgmMax);
    const DTNum t0 = AddSeconds(Now(), 10);
    test::AddReservation(s, 1, 1, t0, AddSeconds(t0, 30), 1, "1111111", "予約", 1);
    ASSERT_TRUE(SavePgmFiles(home, s));
    MacroTable macros;
    SizeMacroTable(macros, kDefaultSysMax);
    macros.Step(1, kMacroStart, 0) = {1, 1, 100, 0, ""};
    ASSERT_TRUE(WriteMacros(home, macros));

    // The box closes at once (it would after its idle time).
    ZelProcess zel(home, {"ZEL_UI_LOG=1", "ZEL_UI_AUTO=1", "ZEL_PORT_WAIT_SEC=0"});
    ASSERT_TRUE(WaitFor([&] { return HistoryHas(home, "予約"); }, 40)) << zel.Err() << History(home);
    EXPECT_NE(zel.Err().find(kLircNoAnswer), std::string::npos) << zel.Err();
    EXPECT_NE(zel.Err().find(c.why), std::string::npos) << zel.Err();
    EXPECT_TRUE(HistoryHas(home, std::string(kLircdNotUsedNote) + "（" + c.why + "）")) << History(home);
    EXPECT_FALSE(HistoryHas(home, kTxStepFailedText)) << "nothing is sent";
  }
  EXPECT_TRUE(lircd.Frames().empty());
}

}  // namespace
}  // namespace zel
