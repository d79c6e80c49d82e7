#pragma once
// The capture engine shared by zel and `record`: a capture thread reads the device into a
// lock-free ring of ten seconds or more, a writer thread empties the ring into a WAV file whose
// header is rewritten every second and which is flushed to disk every ten seconds, so a killed
// recording reads up to its last update. The writer thread also measures the levels of what it
// writes (LevelMeter). The caller's thread only starts and stops.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "recording/level_meter.h"
#include "recording/pcm.h"
#include "recording/wav_header.h"

namespace zel {

struct CaptureOptions {
  // The device's name, for messages.
  std::string device;
  // Pace of a device without a clock, in multiples of real time (the benchmark runs faster).
  double speed = 1.0;
  // The ring holds at least this much sound (never less than ten seconds).
  unsigned ringSeconds = 10;
  int headerEveryMs = 1000;
  int syncEveryMs = 10000;
  // A device that delivers nothing for this long counts as lost.
  int silentLimitMs = 10000;
  // The write of the samples, replaceable so that tests can make it fail.
  std::function<long(int fd, const void* data, size_t size)> write;
};

struct CaptureStats {
  uint64_t frames = 0;          // frames in the file
  uint64_t xruns = 0;           // device overruns, recovered
  uint64_t xrunFrames = 0;      // frames they lost (estimated from the time without data)
  uint64_t overflowFrames = 0;  // frames dropped because the ring was full
  uint64_t ringBytes = 0;       // ring size
  uint64_t peakRingBytes = 0;   // highest fill
  bool endedEarly = false;      // the device went away or a write failed
  std::string error;            // why, in the user's words
};

class Capture {
 public:
  Capture(Pcm& pcm, const CaptureFormat& f, CaptureOptions o = {});
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // Creates the file with its header and starts both threads. `error` tells why not.
  bool Start(const std::string& path, std::string& error);
  // Ends both threads and closes the file with a header that matches what is on disk.
  void Stop();
  bool Running() const { return running_; }
  // True once the capture has ended by itself (device lost, write failed).
  bool Ended() const { return ended_.load(); }
  CaptureStats Stats() const;
  // The seconds measured since the last call (at most an hour of them is kept).
  std::vector<LevelSecond> TakeLevels();
  LiveLevels Live() const;
  // The end figures; after Stop.
  LoudnessSummary Loudness() const;
  const std::string& path() const { return path_; }
  const CaptureFormat& format() const { return fmt_; }

 private:
  void CaptureLoop();
  void WriterLoop();
  void Fail(const std::string& why);
  bool WriteHeader();
  void Finish();

  Pcm& pcm_;
  CaptureFormat fmt_;
  CaptureOptions opt_;
  std::string path_;
  int fd_ = -1;
  bool running_ = false;

  std::vector<uint8_t> ring_;
  std::atomic<uint64_t> head_{0}, tail_{0};  // bytes put in, bytes taken out
  std::atomic<bool> stop_{false}, ended_{false}, captureDone_{false};
  std::atomic<uint64_t> dataBytes_{0}, xruns_{0}, xrunFrames_{0}, overflowFrames_{0}, peak_{0};
  mutable std::mutex errMutex_;
  std::string error_;
  std::thread capture_, writer_;
  std::unique_ptr<LevelMeter> meter_;  // the writer's
  mutable std::mutex levelMutex_;
  std::vector<LevelSecond> levels_;
  LiveLevels live_;
};

// Japanese text of a device failure that names the device.
std::string PcmFaultText(const PcmStatus& s, const std::string& device);

}  // namespace zel
