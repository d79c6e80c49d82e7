#pragma once
// The multimedia command strings ("open new type waveaudio alias wfile", "set wfile ...",
// "record wfile", "stop wfile", "save wfile \"path\"", "close wfile") as a port: a command text
// gives a code (0 success), a code gives its text. CaptureMci is the real one over the capture
// engine; tests use a fake that records the commands.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "recording/capture.h"
#include "recording/pcm.h"

namespace zel {

namespace fs = std::filesystem;

// A finished "save": where the recording now is.
struct SaveResult {
  std::string target;  // the path the save named
  std::string keptAt;  // where the file is (the target when ok)
  bool ok = false;
  std::string error;   // why not at the target
};

class Mci {
 public:
  virtual ~Mci() = default;
  virtual int Send(const std::string& command) = 0;
  virtual std::string ErrorText(int code) = 0;
  // Where the next "record" writes (the temporary WAV).
  virtual void SetRecordPath(const std::string& path) = 0;
  // After "stop": why the capture ended early or lost frames; empty when it ran through.
  virtual std::string TakeReport() = 0;
  // Saves run off the caller's thread; these are the ones that have finished since last asked.
  virtual std::vector<SaveResult> TakeFinishedSaves() = 0;
  virtual bool SaveInProgress() = 0;
  // The levels of the recording: the seconds measured since last asked (after "stop" also its
  // last ones), the latest tenth while it runs, and its end figures once after "stop".
  virtual std::vector<LevelSecond> TakeLevels() { return {}; }
  virtual std::optional<LiveLevels> Live() const { return std::nullopt; }
  virtual std::optional<LoudnessSummary> TakeLoudness() { return std::nullopt; }
};

// Error codes of CaptureMci.
enum MciError : int {
  kMciOk = 0,
  kMciDevice = 1,        // the device failed (text names device and cause)
  kMciNotOpen = 2,
  kMciAlreadyOpen = 3,
  kMciBadCommand = 4,
  kMciBadFormat = 5,
  kMciFile = 6,
  kMciNotRecorded = 7,
};

// Moves `from` to `to`: a rename, or across file systems a copy that is flushed to disk and
// renamed into place before the source is removed. False (with `error`) when nothing moved.
bool MoveFileSafely(const fs::path& from, const fs::path& to, std::string& error);

class CaptureMci final : public Mci {
 public:
  using PcmFactory = std::function<std::unique_ptr<Pcm>()>;
  // `device` is the ALSA name; a failed save leaves the file in `dataDir` if it can.
  CaptureMci(std::string device, fs::path dataDir, PcmFactory pcm = MakeAlsaPcm,
             CaptureOptions options = {});
  ~CaptureMci() override;

  int Send(const std::string& command) override;
  std::string ErrorText(int code) override;
  void SetRecordPath(const std::string& path) override { recordPath_ = path; }
  std::string TakeReport() override;
  std::vector<SaveResult> TakeFinishedSaves() override;
  bool SaveInProgress() override;
  std::vector<LevelSecond> TakeLevels() override;
  std::optional<LiveLevels> Live() const override;
  std::optional<LoudnessSummary> TakeLoudness() override;
  // Waits for every save in flight (shutdown).
  void WaitForSaves();
  // Lets go of the saves still running (shutdown after its wait): their threads are detached.
  void AbandonSaves();

  const Capture* capture() const { return capture_.get(); }

 private:
  int Fail(int code, std::string text);
  int Set(const std::vector<std::string>& words);
  int Save(const std::string& command);
  void StopCapture();

  std::string device_;
  fs::path dataDir_;
  PcmFactory makePcm_;
  CaptureOptions options_;
  std::unique_ptr<Pcm> pcm_;
  std::unique_ptr<Capture> capture_;
  bool formatSet_ = false;
  CaptureFormat fmt_;
  std::string recordPath_, recordedPath_, report_;
  std::vector<LevelSecond> lastLevels_;
  std::optional<LoudnessSummary> loudness_;
  std::vector<std::string> texts_ = std::vector<std::string>(8);

  struct SaveJob {
    std::thread thread;
    std::shared_ptr<SaveResult> result;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<SaveJob> saves_;
};

}  // namespace zel
