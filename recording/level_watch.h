#pragma once
// What the levels of a recording tell: silence from its start (the tuner never came on), a
// later stretch of silence, clipping, and the loudness figures at its end; the settings of it in
// a file of ours (kLevelWatchFile) and the small loudness file beside each WAV.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/atomic_file.h"
#include "recording/level_meter.h"

namespace zel {

namespace fs = std::filesystem;

inline constexpr char kLevelWatchFile[] = "LevelWatch.txt";

struct LevelWatchSettings {
  double thresholdDb = -60;  // a second whose every sample lies below this is silent
  int startSeconds = 60;     // silent from the start this long: the tuner is taken for off
  int stretchMinutes = 5;    // a later silence this long is written down
  bool retry = true;         // run the start macro once more (its recording steps skipped)
  bool notice = true;        // mail the reservation's start-notice address
  double clipPercent = 0.1;  // clipped samples above this share are written down at the end
  // The length of a stretch in seconds (ZEL_SILENCE_STRETCH_SECONDS replaces it, for tests).
  int StretchSeconds() const;
};
// Values out of their ranges keep the defaults (thresholds -90..-20 dBFS, 1..3600 s, 1..600 min,
// clip 0.001..100 %).
LevelWatchSettings LoadLevelWatchSettings(const fs::path& dir);
FileResult SaveLevelWatchSettings(const fs::path& dir, const LevelWatchSettings& s);

enum class LevelFinding {
  StartSilent,  // the first startSeconds were silent
  StillSilent,  // silent again for startSeconds after the start macro ran once more
  Stretch,      // a stretch of silence reached the stretch length
  Clipped,      // at the end: more clipped samples than the share allows
};

struct LevelEvent {
  LevelFinding finding;
  uint64_t second = 0;   // where in the recording the silence began
  double percent = 0;    // Clipped: the share of clipped samples
};

// Judges one recording second by second (plain logic, on zel's thread).
class SilenceWatch {
 public:
  // `canRetry`: a start macro exists that can be run once more (a macro's recording).
  SilenceWatch(const LevelWatchSettings& s, bool canRetry);
  std::vector<LevelEvent> Feed(const LevelSecond& s);
  // The start macro has run once more: the next startSeconds decide again.
  void Retried();
  // After StartSilent with retry on, until Retried or the sound comes.
  bool WantsRetry() const { return state_ == State::WaitRetry; }
  std::optional<LevelEvent> End(const LoudnessSummary& end) const;

 private:
  enum class State { Checking, WaitRetry, Rechecking, Watching };
  LevelWatchSettings s_;
  bool canRetry_;
  State state_ = State::Checking;
  uint64_t checkFrom_ = 0, next_ = 0;
  bool heard_ = false, stretchTold_ = false;
  uint64_t silentFrom_ = 0, silentRun_ = 0;
};

// The history event of a finding ("◆無音" ...), and the line of the end figures.
std::string LevelEventText(const LevelEvent& e);
std::string LoudnessEventText(const LoudnessSummary& s);
// The loudness file of `wavPath`: "<base name>.loudness.txt" in the WAV's folder, UTF-8 lines
// "integrated_lufs=", "loudness_range_lu=", "true_peak_dbtp=".
fs::path LoudnessFilePath(const fs::path& wavPath);
std::string LoudnessFileText(const LoudnessSummary& s);
FileResult WriteLoudnessFile(const fs::path& wavPath, const LoudnessSummary& s);

}  // namespace zel
