// The operations in the built zel, driven by keys under Xvfb: deleting, skipping or editing a
// running reservation into the future ends its run at the next scheduler pass (its end macro
// runs and "終了" is written), and the reservation ends as the operation meant.
#include <gtest/gtest.h>

#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "core/data_files.h"
#include "core/time_calc.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/reservations.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using test::WaitFor;

class ZelOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::Xvfb::Available()) GTEST_SKIP() << "Xvfb and xdotool are needed";
    home = base.Sub("home");
    runtime = base.Sub("run", true);
    xvfb = std::make_unique<test::Xvfb>();
    ASSERT_FALSE(xvfb->display().empty()) << "no Xvfb display";
  }
  void TearDown() override {
    if (zel) zel->Stop(15);
    zel.reset();
    xvfb.reset();
  }

  // One reservation in system 0, slot 1, whose window is open now: zel starts it at once.
  void WriteData(DTNum now) {
    ASSERT_TRUE(SavePortNo(home, -1));  // no remote controller, no question at start-up
    Schedule s;
    s.Resize(kDefaultSysMax, kDefaultPgmMax);
    start = test::AddReservation(s, 0, 1, SubSeconds(now, 5 * 60), AddSeconds(now, 55 * 60), 3,
                                 "1111111", "operations", 8).PgmStart;
    ASSERT_TRUE(SavePgmFiles(home, s));
  }

  void StartZel() {
    test::ChildOptions o;
    o.env = {"DISPLAY=" + xvfb->display(), "QT_QPA_PLATFORM=xcb",
             "XDG_RUNTIME_DIR=" + runtime.string(), "ZEL_UI_LOG=1",
             "ZEL_UI_AUTO=1"};  // the question "削除しますか？" takes its default, Yes
    o.out = "/dev/stderr";
    zel = std::make_unique<test::Child>(
        std::vector<std::string>{std::string(ZEL_BIN_DIR) + "/zel", "--home", home.string()}, o);
  }

  std::vector<std::string> History() {
    std::vector<std::string> lines(kRirekiMax);
    LoadRireki(home, lines);
    std::vector<std::string> out;
    for (const std::string& l : lines)
      if (!l.empty()) out.push_back(l);
    return out;
  }
  int Count(const std::string& event) {
    int n = 0;
    for (const std::string& l : History())
      if (l.find(event) != std::string::npos) ++n;
    return n;
  }
  // Waits (the real program runs on its own) until `event` was written `n` times.
  bool WaitWritten(const std::string& event, int n, double seconds) {
    bool ended = false;
    return WaitFor([&] { return Count(event) >= n || (ended = !zel->Running()); }, seconds) && !ended;
  }
  Schedule OnDisk() {
    Schedule s;
    s.Resize(kDefaultSysMax, kDefaultPgmMax);
    ReadPgmFiles(home, s);
    return s;
  }

  // Keys as a user types them: each group once the window it is meant for has the focus.
  struct Step {
    std::string title;  // pattern of the focused window's title
    std::vector<std::string> keys;
  };
  void Type(const std::vector<Step>& steps) {
    // The main window first gets the focus (no window manager gives it).
    // Searched again until it works: a search fails when a window vanishes under it.
    WaitFor([&] {
      int code = -1;
      xvfb->Xdotool({"search", "--onlyvisible", "--name", "^Zellomat$", "windowfocus", "--sync", "%1"}, &code);
      return code == 0;
    }, 30);
    for (const Step& st : steps) {
      ASSERT_TRUE(xvfb->WaitFocus(st.title, 15)) << "no window " << st.title << ", focus on "
                                                 << xvfb->FocusName();
      for (const std::string& k : st.keys) xvfb->Xdotool({"key", "--clearmodifiers", k});
    }
  }

  // Lets zel start the reservation, opens the menu on it and types `steps`; they may use `start`.
  void RunOperation(const std::function<std::vector<Step>()>& steps) {
    const DTNum now = [] {
      SystemClock c;
      return ToDT(c.Now());
    }();
    WriteData(now);
    StartZel();
    ASSERT_TRUE(WaitWritten("開始", 1, 40)) << "the reservation did not start";
    // The history is saved before the reservations: the running flag follows.
    EXPECT_TRUE(WaitFor([&] { return OnDisk().at(0, 1).PgmRunning == 1; }, 10));
    std::vector<Step> all{{"^Zellomat$", {"0", "l", "Return"}}};
    for (const Step& st : steps()) all.push_back(st);
    Type(all);
    ASSERT_TRUE(WaitWritten("終了", 1, 30)) << "the run was not ended";
    // The history is saved before the reservations: wait for the files to follow.
    WaitFor([&] { return OnDisk().at(0, 1).PgmRunning != 1; }, 10);
  }

  test::TempDir base;
  fs::path home, runtime;
  std::unique_ptr<test::Xvfb> xvfb;
  std::unique_ptr<test::Child> zel;
  DTNum start = 0;
};

TEST_F(ZelOperations, DeletingARunningReservationEndsItsRun) {
  RunOperation([] { return std::vector<Step>{{"^予約の変更$", {"d"}}}; });
  if (HasFatalFailure()) return;
  const Schedule s = OnDisk();
  for (int p = 1; p <= s.PgmMax; ++p) {
    EXPECT_EQ(s.at(0, p).PgmCount, 0) << p;
    EXPECT_EQ(s.at(0, p).PgmRunning, 0) << p;
  }
}

TEST_F(ZelOperations, SkippingARunningReservationEndsItsRunAndKeepsTheNextOne) {
  RunOperation([] {
    return std::vector<Step>{{"^予約の変更$", {"s"}}, {"^スキップ設定$", {"1", "t"}}};
  });
  if (HasFatalFailure()) return;
  const Pgm g = OnDisk().at(0, 1);
  EXPECT_EQ(g.PgmRunning, 0);
  EXPECT_EQ(g.PgmCount, 2);  // the run that was cut short counts
  EXPECT_EQ(g.PgmStart, MakeDT(AddDays(DatePart(start), 1), TimePart(start)));
  EXPECT_EQ(Count("開始"), 1);
}

TEST_F(ZelOperations, EditingARunningReservationIntoTheFutureEndsItsRun) {
  DateNum later = 0;
  auto digits = [](int v) { return std::vector<std::string>{std::to_string(v / 10), std::to_string(v % 10)}; };
  // The edit form opens with the focus on the month (its title shows the date prompt): month,
  // Tab, day, 決定.
  RunOperation([&] {
    later = AddDays(DatePart(start), 2);
    return std::vector<Step>{
        {"^予約の変更$", {"e"}},
        {"日付を入力", [&] {
           std::vector<std::string> keys = digits((later / 100) % 100);
           keys.push_back("Tab");
           for (const std::string& k : digits(later % 100)) keys.push_back(k);
           keys.push_back("t");
           return keys;
         }()}};
  });
  if (HasFatalFailure()) return;
  const Pgm g = OnDisk().at(0, 1);
  EXPECT_EQ(g.PgmRunning, 0);
  EXPECT_EQ(g.PgmCount, 2);
  EXPECT_EQ(DatePart(g.PgmStart), later);
  EXPECT_EQ(Count("開始"), 1);
}

}  // namespace
}  // namespace zel
