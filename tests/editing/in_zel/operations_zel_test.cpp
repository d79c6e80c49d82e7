// The operations in the built zel, driven by keys under Xvfb: deleting, skipping or editing a
// running reservation into the future ends its run at the next scheduler pass (its end macro
// runs and "終了" is written), and the reservation ends as the operation meant.
#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <chrono>
#include <functional>
#include <filesystem>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "core/data_files.h"
#include "core/time_calc.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool Has(const char* tool) {
  return QProcess::execute("sh", {"-c", QString("command -v %1 >/dev/null").arg(tool)}) == 0;
}

class ZelOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Has("Xvfb") || !Has("xdotool")) GTEST_SKIP() << "Xvfb and xdotool are needed";
    base = fs::temp_directory_path() / ("zel-ops-run-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base);
    home = base / "home";
    runtime = base / "run";
    fs::create_directories(home);
    fs::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    StartX();
  }
  void TearDown() override {
    if (zel.state() != QProcess::NotRunning) {
      zel.terminate();
      if (!zel.waitForFinished(15000)) zel.kill();
      zel.waitForFinished(3000);
    }
    if (xvfb.state() != QProcess::NotRunning) {
      xvfb.terminate();
      xvfb.waitForFinished(5000);
    }
    fs::remove_all(base);
  }

  void StartX() {
    for (int n = 90 + ::getpid() % 40, tries = 0; tries < 40; ++n, ++tries) {
      if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
        continue;
      xvfb.start("Xvfb", {QString(":%1").arg(n), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
      if (!xvfb.waitForStarted(5000)) continue;
      for (int i = 0; i < 100 && xvfb.state() == QProcess::Running; ++i) {
        if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n))) {
          display = QString(":%1").arg(n);
          return;
        }
        std::this_thread::sleep_for(50ms);
      }
      xvfb.kill();
      xvfb.waitForFinished(2000);
    }
    FAIL() << "no Xvfb display";
  }

  // One reservation in system 0, slot 1, whose window is open now: zel starts it at once.
  void WriteData(DTNum now) {
    ASSERT_TRUE(SavePortNo(home, -1));  // no remote controller, no question at start-up
    Schedule s;
    s.Resize(kDefaultSysMax, kDefaultPgmMax);
    Pgm& g = s.at(0, 1);
    g.PgmStart = SubSeconds(now, 5 * 60);
    g.PgmEnd = AddSeconds(now, 55 * 60);
    g.PgmCount = 3;
    g.PgmCh = 8;
    for (int w = 1; w <= 7; ++w) g.PgmWeek[w] = 1;
    g.PgmComment = "operations";
    start = g.PgmStart;
    ASSERT_TRUE(SavePgmFiles(home, s));
  }

  void StartZel() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
    env.insert("ZEL_UI_LOG", "1");
    env.insert("ZEL_UI_AUTO", "1");  // the question "削除しますか？" takes its default, Yes
    zel.setProcessEnvironment(env);
    zel.setProcessChannelMode(QProcess::ForwardedChannels);
    zel.start(QString(ZEL_BIN_DIR) + "/zel", {"--home", QString::fromStdString(home.string())});
    ASSERT_TRUE(zel.waitForStarted(10000));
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
  bool WaitFor(const std::string& event, int n, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (Count(event) >= n) return true;
      if (zel.state() != QProcess::Running) return false;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }
  Schedule OnDisk() {
    Schedule s;
    s.Resize(kDefaultSysMax, kDefaultPgmMax);
    ReadPgmFiles(home, s);
    return s;
  }

  QString Xdotool(const QStringList& args) {
    QProcess x;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    x.setProcessEnvironment(env);
    x.start("xdotool", args);
    x.waitForFinished(20000);
    return QString::fromUtf8(x.readAllStandardOutput()).trimmed();
  }
  // Waits until the window with the input focus has a title matching `title`.
  bool WaitFocus(const QString& title) {
    const QRegularExpression re(title);
    for (int i = 0; i < 150; ++i) {
      if (re.match(Xdotool({"getwindowfocus", "getwindowname"})).hasMatch()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // Keys as a user types them: each group once the window it is meant for has the focus.
  struct Step {
    QString title;  // pattern of the focused window's title
    QStringList keys;
  };
  void Type(const std::vector<Step>& steps) {
    // The main window first gets the focus (no window manager gives it).
    Xdotool({"search", "--sync", "--onlyvisible", "--name", "^Zellomat$", "windowfocus", "--sync", "%1"});
    for (const Step& st : steps) {
      ASSERT_TRUE(WaitFocus(st.title)) << "no window " << st.title.toStdString() << ", focus on "
                                       << Xdotool({"getwindowfocus", "getwindowname"}).toStdString();
      for (const QString& k : st.keys) Xdotool({"key", "--clearmodifiers", k});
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
    ASSERT_TRUE(WaitFor("開始", 1, 40s)) << "the reservation did not start";
    EXPECT_EQ(OnDisk().at(0, 1).PgmRunning, 1);
    std::vector<Step> all{{"^Zellomat$", {"0", "l", "Return"}}};
    for (const Step& st : steps()) all.push_back(st);
    Type(all);
    ASSERT_TRUE(WaitFor("終了", 1, 30s)) << "the run was not ended";
    // The history is saved before the reservations: wait for the files to follow.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (OnDisk().at(0, 1).PgmRunning == 1 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(100ms);
  }

  fs::path base, home, runtime;
  QString display;
  QProcess xvfb, zel;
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
  auto digits = [](int v) { return QStringList{QString::number(v / 10), QString::number(v % 10)}; };
  // The edit form opens with the focus on the month (its title shows the date prompt): month,
  // Tab, day, 決定.
  RunOperation([&] {
    later = AddDays(DatePart(start), 2);
    return std::vector<Step>{
        {"^予約の変更$", {"e"}},
        {"日付を入力", digits((later / 100) % 100) + QStringList{"Tab"} + digits(later % 100) + QStringList{"t"}}};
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
