#pragma once
// What the entry forms and the operations on a reservation need of the program.

#include <filesystem>
#include <functional>
#include <string>

#include "core/schedule.h"
#include "core/time_calc.h"
#include "core/ui_port.h"

namespace zel {

class PgmSaver;

struct EditContext {
  Schedule& sched;
  NowReader& now;
  Ui& ui;
  std::filesystem::path dir;
  // The one saver of the schedule's reservation files.
  PgmSaver& saver;
  // The main window: selects SelSys in its system list, refills its reservation list and
  // selects `row` (0-based; -1 none).
  std::function<void(int row)> showMain;
  // Warns about reservations overlapping (sys, pgm); the default is CheckOverlap through `ui`.
  std::function<void(int sys, int pgm)> checkOverlap;
  // Writes a note line into the history (a failed save nobody is there to be told of); unset:
  // a box.
  std::function<void(const std::string& note)> history = {};

  void ShowMain(int row) const {
    if (showMain) showMain(row);
  }
  void CheckOverlapOf(int sys, int pgm) const;
  // The reservation files saved (atomic: a failed save leaves the previous files whole); a failure
  // is told.
  void Save() const;
};

}  // namespace zel
