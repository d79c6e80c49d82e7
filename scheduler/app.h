#pragma once
// The application context: the single objects of the running program, created by start-up and
// passed by reference to whoever needs them. No globals.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/data_files.h"
#include "core/rireki.h"
#include "core/schedule.h"
#include "core/time_calc.h"
#include "core/recorder_port.h"
#include "core/start_notice.h"
#include "core/ui_port.h"
#include "device/dial_names.h"
#include "device/macro.h"
#include "device/lirc.h"
#include "device/serial_port.h"
#include "device/torvan.h"
#include "recording/level_meter.h"
#include "recording/level_watch.h"
#include "recording/recorder_settings.h"
#include "scheduler/scheduler.h"

namespace zel {

class MailModule;

struct App {
  App(std::filesystem::path dataDir, const Clock& c, Ui& u, EventPump& p)
      : dir(std::move(dataDir)), clock(c), ui(u), pump(p), now(c), torvan(port, u, c) {}

  std::filesystem::path dir;  // AppDir
  const Clock& clock;
  Ui& ui;
  EventPump& pump;

  Schedule sched;
  // Every save of the reservation files goes through it.
  PgmSaver saver;
  NowReader now;
  std::vector<std::string> rireki = std::vector<std::string>(kRirekiMax);
  Fixed fixed;
  RecorderSettings recorderSettings;

  // The remote controller: -1 not used, 0 not chosen, n port n (ComPort.DAT).
  int PortNo = 0;
  bool RemoteInUse = false;
  TermiosPort port;  // opened at start-up, kept open until exit
  Torvan torvan;
  MacroTable macros;
  DeviceNames names;
  // The transmitter of the macro steps: the serial controller above, or lircd (Transmitter.txt).
  SerialTransmitter serialTx{torvan};
  TransmitterSettings txSettings;
  LircMap lircMap;
  LircTransmitter lircTx{txSettings, lircMap, names};
  Transmitter* transmitter = &serialTx;

  // The recording in progress and the recorder that makes it (none until one is wired).
  RecState rec;
  std::unique_ptr<Recorder> recorder = std::make_unique<NoRecorder>();
  std::unique_ptr<StartNotice> notice = std::make_unique<NoStartNotice>();
  // Room left for the recording in progress (the free-space watch); unset: always room.
  std::function<bool()> hasFreeSpace;
  // The levels of the recording in progress (none when nothing records), the seconds since it
  // began, and the silence watch's settings, once the recorder is made.
  std::function<std::optional<LiveLevels>()> liveLevels;
  std::function<double()> recordingSeconds;
  LevelWatchSettings* levelWatch = nullptr;
  // The mail work of the scheduler tick (mail reservations off until it is set; it may be set
  // at any time, the tick looks here on every pass).
  std::unique_ptr<MailTickPort> mail;
  // The mail module behind `mail` and `notice` once start-up has loaded it (the mail dialog's).
  MailModule* mailModule = nullptr;
  // メール設定 of the settings menu: the mail settings dialog, set by the mail code (the button
  // stays disabled while it is unset). Runs modally and returns when the dialog has closed.
  std::function<void()> mailSettings;
};

}  // namespace zel
