/*
 * Checks the reservation table: its size and default names, the moving of slots within a system,
 * and which systems count as peers. The slot tests build system 1 with WithCounts and read the new
 * order back through Channels.
 */
#include "core/schedule.h"

#include <gtest/gtest.h>

namespace zel {
namespace {

Schedule WithCounts(std::initializer_list<int> counts) {
  Schedule s;
  s.Resize(2, static_cast<int>(counts.size()));
  int p = 1;
  for (int c : counts) {
    s.at(1, p).PgmCount = static_cast<int16_t>(c);
    // The channel records the original slot number, so it shows where a reservation came from
    // after a move.
    s.at(1, p).PgmCh = static_cast<int16_t>(p);
    ++p;
  }
  return s;
}

std::vector<int> Channels(const Schedule& s) {
  std::vector<int> out;
  for (int p = 1; p <= s.PgmMax; ++p) out.push_back(s.at(1, p).PgmCount ? s.at(1, p).PgmCh : 0);
  return out;
}

TEST(Schedule, DefaultsAndNames) {
  Schedule s;
  s.Resize(kDefaultSysMax, kDefaultPgmMax);
  EXPECT_EQ(s.pgms.size(), 12u);
  EXPECT_EQ(s.pgms[0].size(), 21u);
  EXPECT_EQ(s.SystemName[0], "システム０");
  EXPECT_EQ(s.SystemName[9], "システム９");
  EXPECT_EQ(s.SystemName[10], "システム10");
}

TEST(Schedule, CompactKeepsOrder) {
  Schedule s = WithCounts({1, 0, 1, 0, 1});
  s.CompactSlots();
  EXPECT_EQ(Channels(s), (std::vector<int>{1, 3, 5, 0, 0}));
  // Garbage counts neither hang the walk nor vanish.
  Schedule g = WithCounts({0, -3, 2, 0, 7});
  g.CompactSlots();
  EXPECT_EQ(g.at(1, 1).PgmCount, 2);
}

TEST(Schedule, OpenSlotOneShiftsDown) {
  Schedule s = WithCounts({1, 1, 1, 0, 0});
  // Channels 1, 2 and 3 move to slots 2, 3 and 4, using up one of the empty slots at the end.
  s.OpenSlotOne(1);
  EXPECT_EQ(Channels(s), (std::vector<int>{0, 1, 2, 3, 0}));
}

TEST(Schedule, FullWhenLastSlotOccupiedAfterCompaction) {
  Schedule s = WithCounts({1, 0, 1, 1, 1});
  EXPECT_FALSE(s.IsFull(1));
  Schedule f = WithCounts({1, 1, 1, 1, 1});
  EXPECT_TRUE(f.IsFull(1));
  // A deleted reservation waiting for its end macro still holds its slot.
  Schedule d = WithCounts({1, 1, 1, 1, 1});
  d.at(1, 2).PgmCount = 0;
  d.at(1, 2).PgmRunning = 1;
  // IsFull compacts the table in place: the running entry moves from slot 2 to slot 5, so slot
  // numbers taken before the call may be stale.
  EXPECT_TRUE(d.IsFull(1));
  EXPECT_EQ(d.at(1, 5).PgmRunning, 1);
}

TEST(Schedule, PeersByGroup) {
  Schedule s;
  s.Resize(3, 2);
  // Groups are bit masks, and systems sharing a bit are peers. 3 meets both 1 and 2, but 1 and 2
  // do not meet; group 0 leaves a system with itself.
  s.SysGroup = {1, 3, 2, 0};
  EXPECT_EQ(s.PeerSystems(0), (std::set<int>{0, 1}));
  EXPECT_EQ(s.PeerSystems(1), (std::set<int>{0, 1, 2}));
  EXPECT_EQ(s.PeerSystems(2), (std::set<int>{1, 2}));
  EXPECT_EQ(s.PeerSystems(3), (std::set<int>{3}));
  s.at(2, 2).PgmRunning = 1;
  EXPECT_TRUE(s.AnyRunningAmong(1));
  EXPECT_FALSE(s.AnyRunningAmong(0));
  EXPECT_FALSE(s.AnyRunningAmong(3));
}

TEST(Schedule, CopyAndSwapMoveEveryField) {
  Schedule s;
  s.Resize(1, 3);
  Pgm& a = s.at(0, 1);
  a.PgmStart = 20241216210000;
  a.PgmEnd = 20241216220000;
  a.PgmRunning = 1;
  a.PgmCh = 12;
  a.PgmCount = 100;
  a.PgmWeek[3] = 1;
  a.PgmComment = "録画";
  a.PgmFryStart = 1;
  a.PgmOverEnd = 2;
  Pgm orig = a;
  // The destination comes first, then the source.
  s.CopyPgm(1, 0, 0, 1);
  EXPECT_EQ(s.at(1, 0), orig);
  s.SwapPgm(0, 1, 0, 2);
  EXPECT_EQ(s.at(0, 2), orig);
  EXPECT_EQ(s.at(0, 1), Pgm());
}

}  // namespace
}  // namespace zel
