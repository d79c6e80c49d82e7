#pragma once
// The recording state shared by the macro runner, the recorder and the scheduler, and the port
// through which the runner drives the recorder.

#include <cstdint>
#include <string>

namespace zel {

// Owned by the application for the whole run; the recorder and the runner change it in place.
struct RecState {
  // Name of the recording in progress (the recorder adds the folder); empty when none runs.
  std::string RecFileName;
  // The output form ("WAVE", "MP3a", "WAVE+MP3a", ...) of that recording.
  std::string RecOutputForm;
  // Post-processing options for the next recording: "9" no rate conversion, "0".."3" quality.
  std::string Fs44Opt = "9";
  std::string EmphOpt = "0";
  std::string GainOpt = "0";
  // The end of the reservation window (yyyymmddhhmmss) of a recording a macro started, 0 for
  // one started by hand: a recording a crash cut short resumes until then.
  int64_t RecUntil = 0;
  // The system whose start macro started the recording, -1 for one started by hand (its start
  // macro is what runs once more when the recording stays silent).
  int RecSys = -1;
  // The recorder's start boxes have been shown in this macro run (later failures of the run go
  // to the history only); the runner clears it when a macro begins.
  bool startBoxesShown = false;

  bool Recording() const { return !RecFileName.empty(); }
};

class Recorder {
 public:
  virtual ~Recorder() = default;
  // Starts recording into RecState::RecFileName (already set by the caller). Shows its own
  // messages on failure; returns whether the recording runs.
  virtual bool StartRecording(int rate, int channels, int bits) = 0;
  // Stops and stores the recording in progress, then starts its post-processing without waiting
  // for it. The caller clears RecFileName afterwards.
  virtual void StopRecording() = 0;
  // At the end of the program: waits for work still in flight (a save) and hands it on.
  virtual void Finish() {}
};

// Stands in until a recorder is wired: no recording can be started.
class NoRecorder final : public Recorder {
 public:
  bool StartRecording(int, int, int) override { return false; }
  void StopRecording() override {}
};

}  // namespace zel
