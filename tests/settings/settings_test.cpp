// The rules of the settings: maxima and their start-up mend, the exchange of two systems and
// its files, the group and frying/overrun lines and windows.
#include <gtest/gtest.h>

#include "core/data_files.h"
#include "core/file_io.h"
#include "core/text.h"
#include "core/time_calc.h"
#include "device/macro.h"
#include "settings/settings.h"
#include "support/audio_programs.h"
#include "support/fakes.h"
#include "support/reservations.h"

namespace zel {
namespace {

using test::AddReservation;
using test::TempDir;

// Each test builds a small Schedule in memory, calls the settings functions on it and compares
// fields or formatted lines. Where files matter, the data is saved to a temporary folder and
// loaded into a second Schedule, so the checked values come from disk. A Schedule has to be sized
// before reservations go in, and a MacroTable before its steps are touched. Systems and slots are
// counted from 1.
Schedule Sized(int sysMax = 5, int pgmMax = 6) {
  Schedule s;
  s.Resize(sysMax, pgmMax);
  return s;
}

TEST(Maxima, FieldsAndReservationsInTheWay) {
  Schedule s = Sized(10, 20);
  AddReservation(s, 7, 1, 20240320, 190000, 200000, 3, "0000010", "七");
  for (int p = 1; p <= 12; ++p) AddReservation(s, 2, p, 20240320, 190000, 200000, 1, "0000010", "x");
  struct Case {
    int systems, pgms;
    const char* text;  // empty: accepted
    char focus;
  } cases[] = {
      {1, 20, "システム数は２～９９です！", 'S'},
      {0, 20, "システム数は２～９９です！", 'S'},
      {99, 20, "", 0},
      {12, 1, "予約数は２～９９です！", 'P'},
      {12, 0, "予約数は２～９９です！", 'P'},
      {7, 20, "システム：7", 'S'},  // system 7 would be cut off (SysMax 6)
      {8, 20, "", 0},
      {12, 11, "システム：2", 'P'},  // system 2 holds twelve
      {12, 12, "", 0},
  };
  // The two numbers have different limits. Reservations exist in system 7 and in slots 1 to 12 of
  // system 2. A system count of 7 is refused and 8 accepted, because a count of n leaves SysMax at
  // n - 1. The slot count has no such offset: 11 is refused, 12 accepted.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.systems) + "/" + std::to_string(c.pgms));
    auto r = MaximaRefusal(s, c.systems, c.pgms);
    if (!*c.text) {
      // The streamed text is evaluated only when the check fails, which is when r holds a refusal,
      // so an empty r is not dereferenced.
      EXPECT_FALSE(r) << r->text;
      continue;
    }
    // Has to end the test on failure, since the next lines dereference r.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->title, "設定誤り");
    EXPECT_NE(r->text.find(c.text), std::string::npos) << r->text;
  }
  EXPECT_EQ(MaximaRefusalField(1), 'S');
  EXPECT_EQ(MaximaRefusalField(12), 'P');
}

// A restart after either maximum changed keeps every reservation and the selected system.
TEST(Maxima, StartUpKeepsWhatStoredReservationsNeed) {
  TempDir dir;
  test::FakeClock clock(20240315120000);
  // Written with 11 systems x 20 slots, system 9 and eight slots of system 2 occupied.
  Schedule old = Sized(11, 20);
  for (int p = 1; p <= 8; ++p) AddReservation(old, 2, p, 20240320, 190000, 200000, 2, "1111111", "r");
  AddReservation(old, 9, 1, 20240320, 190000, 200000, 2, "1111111", "nine");
  old.SelSys = 9;
  ASSERT_TRUE(SavePgmFiles(dir.path(), old));
  // Maxima lowered meanwhile (as SetMax wrote them before those were added).
  ASSERT_TRUE(SaveMaxima(dir.path(), 4, 5));

  int sysMax = LoadSysMax(dir.path()), pgmMax = LoadPgmMax(dir.path());
  // Both variables are raised in place, and only as far as the data needs: 4 becomes 9 for the
  // reservation in system 9, and 5 becomes 8 for the eight slots of system 2. They do not return
  // to 11 and 20.
  auto note = MendMaxima(dir.path(), sysMax, pgmMax);
  ASSERT_TRUE(note);
  EXPECT_EQ(sysMax, 9);
  EXPECT_EQ(pgmMax, 8);
  // The mended values must also be on disk, or the next start would read 4 and 5 again.
  EXPECT_EQ(LoadSysMax(dir.path()), 9);
  EXPECT_EQ(LoadPgmMax(dir.path()), 8);
  Schedule s;
  // Sized with the mended maxima before loading, so that system 9 and slot 8 have a place.
  s.Resize(sysMax, pgmMax);
  NowReader now(clock);
  LoadSchedule(dir.path(), s, now);
  EXPECT_EQ(s.at(9, 1).PgmComment, "nine");
  EXPECT_EQ(s.at(2, 8).PgmComment, "r");
  EXPECT_EQ(s.SelSys, 9) << "the selected system is the last line, whatever the slot count";

  // Nothing at stake: the maxima stay, and files above SysMax are deleted.
  TempDir quiet;
  Schedule q = Sized(11, 20);
  // The only reservation and the selected system both fit within 4 x 5, so no mend is due.
  AddReservation(q, 1, 1, 20240320, 190000, 200000, 2, "1111111", "one");
  q.SelSys = 1;
  ASSERT_TRUE(SavePgmFiles(quiet.path(), q));
  ASSERT_TRUE(SaveMaxima(quiet.path(), 4, 5));
  sysMax = LoadSysMax(quiet.path());
  pgmMax = LoadPgmMax(quiet.path());
  EXPECT_FALSE(MendMaxima(quiet.path(), sysMax, pgmMax));
  Schedule t;
  t.Resize(sysMax, pgmMax);
  LoadSchedule(quiet.path(), t, now);
  EXPECT_EQ(t.at(1, 1).PgmComment, "one");
  EXPECT_EQ(t.SelSys, 1);
  // Files 4 and 5 lie on either side of the stored SysMax of 4.
  EXPECT_TRUE(fs::exists(quiet / "PGM4.DAT"));
  EXPECT_FALSE(fs::exists(quiet / "PGM5.DAT"));
}

TEST(SwapSystems, MovesEverythingOfBothSystems) {
  Schedule s = Sized();
  MacroTable m;
  SizeMacroTable(m, s.SysMax);
  Pgm& run = AddReservation(s, 3, 1, 20240315, 190000, 200000, 5, "0000010", "走行中");
  run.PgmRunning = 1;
  s.FryingSec[3] = 30;
  s.OverRunSec[3] = 60;
  s.SysGroup[3] = 0b101;
  s.SystemName[3] = "チューナー";
  m.Step(3, kMacroStart, 0) = {1, 5, 300, 0, "電源"};
  m.MacroDesc(3, kMacroEnd) = "停止";
  AddReservation(s, 2, 2, 20240316, 80000, 90000, 1, "0000001", "二");
  // The swap works in place, so the expected values come from copies taken once the setup is
  // complete.
  const Schedule before = s;
  const MacroTable mBefore = m;

  SwapSystems(s, m, 3, 2);
  EXPECT_EQ(s.at(2, 1), before.at(3, 1)) << "running flag and window move with it";
  EXPECT_EQ(s.at(2, 1).PgmRunning, 1);
  EXPECT_EQ(s.at(3, 2), before.at(2, 2));
  EXPECT_TRUE(s.IsEmpty(3, 1));
  EXPECT_EQ(s.FryingSec[2], 30);
  EXPECT_EQ(s.OverRunSec[2], 60);
  EXPECT_EQ(s.SysGroup[2], 0b101);
  EXPECT_EQ(s.SystemName[2], "チューナー");
  // System 2 still had its default name. The name moves as stored text and is not rebuilt for its
  // new number.
  EXPECT_EQ(s.SystemName[3], DefaultSystemName(2));
  EXPECT_EQ(m.Step(2, kMacroStart, 0), mBefore.Step(3, kMacroStart, 0));
  EXPECT_EQ(m.MacroDesc(2, kMacroEnd), "停止");
  EXPECT_TRUE(m.MacroDesc(3, kMacroEnd).empty());
  // A second swap of the same pair undoes the first.
  SwapSystems(s, m, 3, 2);
  EXPECT_EQ(s.pgms, before.pgms);
  EXPECT_EQ(s.SystemName, before.SystemName);
}

TEST(SwapSystems, TheSetHoldsTheNewOrderInEveryFile) {
  TempDir dir;
  Schedule s = Sized();
  MacroTable m;
  SizeMacroTable(m, s.SysMax);
  AddReservation(s, 3, 1, 20240315, 190000, 200000, 5, "0000010", "三");
  s.FryingSec[3] = 30;
  s.OverRunSec[3] = 40;
  s.SysGroup[3] = 2;
  s.SystemName[3] = "三番";
  m.Step(3, kMacroStart, 0) = {1, 5, 300, 0, "電源"};
  // The old order is written first, so the second save has to replace it. Anything left over would
  // show up in system 3 below.
  ASSERT_TRUE(SaveFileSet(dir.path(), SysnameFiles(s, m)));
  SwapSystems(s, m, 3, 2);
  ASSERT_TRUE(SaveFileSet(dir.path(), SysnameFiles(s, m)));

  Schedule r = Sized();
  ReadPgmFiles(dir.path(), r);
  LoadFrying(dir.path(), r);
  LoadOverRun(dir.path(), r);
  LoadGroups(dir.path(), r);
  LoadSystemNames(dir.path(), r);
  MacroTable rm;
  SizeMacroTable(rm, r.SysMax);
  ReadMacros(dir.path(), rm);
  EXPECT_EQ(r.at(2, 1).PgmComment, "三");
  EXPECT_TRUE(r.IsEmpty(3, 1));
  EXPECT_EQ(r.FryingSec[2], 30);
  EXPECT_EQ(r.OverRunSec[2], 40);
  EXPECT_EQ(r.SysGroup[2], 2);
  EXPECT_EQ(r.SystemName[2], "三番");
  EXPECT_EQ(rm.Step(2, kMacroStart, 0).StepComment, "電源");
  EXPECT_TRUE(rm.Step(3, kMacroStart, 0).StepComment.empty());
}

TEST(SettingsLines, GroupsFryingAndNames) {
  Schedule s = Sized(12, 4);
  s.SystemName[1] = "録音機";
  s.SysGroup[1] = 0b1000000101;  // A, C, J
  EXPECT_EQ(GroupLine(s, 1), " 1  Ａ－Ｃ－－－－－－Ｊ  録音機");
  EXPECT_EQ(GroupLine(s, 12).substr(0, 4), "12  ");
  // Button 3 toggles bit 2: 1000000101 becomes 1000000001 and then returns. Button 0 clears the
  // whole set.
  ApplyGroupButton(s, 1, 3);
  ApplyGroupButton(s, 1, 3);
  EXPECT_EQ(s.SysGroup[1], 0b1000000101) << "Ｃ twice leaves the set";
  ApplyGroupButton(s, 1, 0);
  EXPECT_EQ(s.SysGroup[1], 0);

  s.FryingSec[1] = 120;
  s.OverRunSec[1] = 5;
  EXPECT_EQ(FryOverLine(s, 1), " 120 秒     5 秒  録音機");

  // One-digit numbers use a full-width digit and two-digit numbers half-width ones, so both names
  // take ten columns.
  EXPECT_EQ(SysnameLine(s, 3), "システム３  システム３");
  EXPECT_EQ(SysnameLine(s, 11), "システム11  システム11");
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += "あ";
  // Fifteen full-width characters remain, at 3 bytes each in UTF-8. ByteLen counts each as 2, so
  // the limit is 30, and "ab" leaves room for fourteen: 2 + 28.
  EXPECT_EQ(CutSystemName(twenty), twenty.substr(0, 15 * 3));
  EXPECT_EQ(ByteLen(CutSystemName("ab" + twenty)), 30);
}

TEST(RecalcWindows, NewSecondsApplyButARunningStartStays) {
  Schedule s = Sized();
  Pgm& idle = AddReservation(s, 1, 1, 20240320, 190000, 200000, 3, "0000010", "待機");
  Pgm& run = AddReservation(s, 1, 2, 20240315, 180000, 210000, 3, "0000010", "走行");
  run.PgmRunning = 1;
  s.FryingSec[1] = 0;
  RecalcWindows(s);
  // Taken before the frying time becomes 120. Recalculating the start from that would give
  // 17:58:00.
  const DTNum runFry = run.PgmFryStart;
  s.FryingSec[1] = 120;
  s.OverRunSec[1] = 60;
  RecalcWindows(s);
  // 19:00:00 less 120 seconds, and below it 20:00:00 plus 60 seconds. For the running reservation
  // only the end follows the new seconds.
  EXPECT_EQ(idle.PgmFryStart, MakeDT(20240320, 185800));
  EXPECT_EQ(idle.PgmOverEnd, MakeDT(20240320, 200100));
  EXPECT_EQ(run.PgmFryStart, runFry);
  EXPECT_EQ(run.PgmOverEnd, MakeDT(20240315, 210100));
}

}  // namespace
}  // namespace zel
