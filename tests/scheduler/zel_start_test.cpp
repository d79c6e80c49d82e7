// zel in process: what start-up leaves for after the first paint.
#include <gtest/gtest.h>
#include <QTest>

#include <string>
#include <vector>

#include "core/clock.h"
#include "core/data_files.h"
#include "core/file_io.h"
#include "core/text.h"
#include "core/time_calc.h"
#include "scheduler/zel_program.h"
#include "support/fakes.h"
#include "support/qt_app.h"
#include "support/reservations.h"
#include "support/temp_dir.h"
#include "ui/event_pump.h"
#include "ui/qt_ui.h"

namespace zel {
namespace {

DTNum Now() { return ToDT(SystemClock().Now()); }

// zel in this process on `home`, started up to its shown window.
struct StartedZel {
  StartedZel(const fs::path& home, Ui& ui) : program(home, clock, ui, pump) {
    int code = 0;
    started = program.StartUp(code);
    if (started) program.ShowWindow();
  }
  SystemClock clock;
  QtEventPump pump;
  ZelProgram program;
  bool started = false;
};

// A close in the moment between the first paint and the rest of start-up (a window manager's
// close) saves nothing over what start-up has not read yet: the history and the reservations
// stay.
TEST(ZelStart, ACloseRightAfterTheWindowShowsKeepsTheHistoryAndTheReservations) {
  test::QtApp();
  test::TempDir tmp;
  const fs::path home = tmp.Sub("home");
  ASSERT_TRUE(SavePortNo(home, -1));
  const std::string history = ToCp932("\"2027/01/01 01:00 開始 予約の履歴\"\r\n");
  ASSERT_TRUE(WriteFileAtomic(home, "RIREKI.DAT", history));
  Schedule s;
  s.Resize(kDefaultSysMax, kDefaultPgmMax);
  const DTNum start = AddSeconds(Now(), 3600);
  test::AddReservation(s, 1, 1, start, AddSeconds(start, 600), 3, "1111111", "残る予約");
  ASSERT_TRUE(SavePgmFiles(home, s));

  QtUi ui;
  {
    StartedZel zel(home, ui);
    ASSERT_TRUE(zel.started);
    ASSERT_FALSE(zel.program.started());
    zel.program.window().close();
  }
  // Saved in its fixed length, the line first.
  EXPECT_EQ(ReadFileBytes(home, "RIREKI.DAT").value_or("").rfind(history, 0), 0u);
  Schedule loaded;
  loaded.Resize(kDefaultSysMax, kDefaultPgmMax);
  ReadScheduleFiles(home, loaded);
  EXPECT_EQ(loaded.at(1, 1).PgmComment, "残る予約");
}

// Files read while the splash stands, before the first paint and after it: the box tells their
// damage in the order start-up reads them.
TEST(ZelStart, DamagedFilesAreToldInTheOrderStartUpReadsThem) {
  test::QtApp();
  test::TempDir tmp;
  const fs::path home = tmp.Sub("home");
  ASSERT_TRUE(SavePortNo(home, -1));
  const std::vector<std::string> order = {"Sys_Max.DAT", "PGM1.DAT", "Macro0S.DAT", "Wind_Pos.DAT",
                                          "Fixed.DAT"};
  for (const std::string& name : order) fs::create_directory(home / name);  // unreadable

  test::FakeUi ui;
  StartedZel zel(home, ui);
  ASSERT_TRUE(zel.started);
  QTRY_VERIFY_WITH_TIMEOUT(!ui.boxes.empty(), 10000);
  const std::string& text = ui.boxes[0].text;
  size_t at = 0;
  for (const std::string& name : order) {
    const size_t found = text.find(name);
    ASSERT_NE(found, std::string::npos) << name << "\n" << text;
    EXPECT_GE(found, at) << name << "\n" << text;
    at = found;
  }
  zel.program.window().close();
}

}  // namespace
}  // namespace zel
