#pragma once
// The application context: the single objects of the running program, created by start-up and
// passed by reference to whoever needs them. No globals.

#include <filesystem>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/data_files.h"
#include "core/rireki.h"
#include "core/schedule.h"
#include "core/time_calc.h"
#include "core/ui_port.h"
#include "recording/recorder_settings.h"

namespace zel {

struct App {
  App(std::filesystem::path dataDir, const Clock& c, Ui& u, EventPump& p)
      : dir(std::move(dataDir)), clock(c), ui(u), pump(p), now(c) {}

  std::filesystem::path dir;  // AppDir
  const Clock& clock;
  Ui& ui;
  EventPump& pump;

  Schedule sched;
  NowReader now;
  std::vector<std::string> rireki = std::vector<std::string>(kRirekiMax);
  Fixed fixed;
  RecorderSettings recorder;

  // The remote controller: -1 not used, 0 not chosen, n port n (ComPort.DAT).
  int PortNo = 0;
  bool RemoteInUse = false;
};

}  // namespace zel
