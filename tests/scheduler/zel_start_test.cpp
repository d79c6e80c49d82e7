// zel in process: what start-up leaves for after the first paint.
#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/data_files.h"
#include "core/file_io.h"
#include "core/text.h"
#include "core/time_calc.h"
#include "scheduler/zel_program.h"
#include "support/qt_app.h"
#include "support/reservations.h"
#include "support/temp_dir.h"
#include "ui/event_pump.h"
#include "ui/qt_ui.h"

namespace zel {
namespace {

DTNum Now() { return ToDT(SystemClock().Now()); }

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
  SystemClock clock;
  QtEventPump pump;
  {
    ZelProgram program(home, clock, ui, pump);
    int code = 0;
    ASSERT_TRUE(program.StartUp(code)) << code;
    program.ShowWindow();
    ASSERT_FALSE(program.started());
    program.window().close();
  }
  // Saved in its fixed length, the line first.
  EXPECT_EQ(ReadFileBytes(home, "RIREKI.DAT").value_or("").rfind(history, 0), 0u);
  Schedule loaded;
  loaded.Resize(kDefaultSysMax, kDefaultPgmMax);
  ReadScheduleFiles(home, loaded);
  EXPECT_EQ(loaded.at(1, 1).PgmComment, "残る予約");
}

}  // namespace
}  // namespace zel
