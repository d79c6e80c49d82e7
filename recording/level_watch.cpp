/*
 * Decides from the levels of each second whether a recording is silent, and from its final figures
 * whether it is clipped; it also loads and saves the limits as key=value lines and words the
 * findings. Feed takes the seconds in order and runs a small state machine for silence at the
 * start, beside a separate count for silence after sound. When the start finding leaves it
 * waiting, Retried opens a second check from the next second on. End changes no state.
 */
#include "recording/level_watch.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "core/file_io.h"

namespace zel {

namespace {

// The whole text has to be one finite number: strtod stops at the first foreign character, so
// "-50x" is refused, as are "", "inf" and "nan".
std::optional<double> Number(const std::string& v) {
  char* end = nullptr;
  const double d = std::strtod(v.c_str(), &end);
  if (v.empty() || !end || *end || !std::isfinite(d)) return std::nullopt;
  return d;
}

std::string Fixed1(double v) {
  if (v <= kLevelFloorDb) return "-inf";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// Hours run on past a day: 90061 gives 25:01:01.
std::string Clock(uint64_t s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llu:%02llu:%02llu", static_cast<unsigned long long>(s / 3600),
                static_cast<unsigned long long>(s / 60 % 60), static_cast<unsigned long long>(s % 60));
  return buf;
}

}  // namespace

// A positive value in the environment wins over the setting and is in seconds, so a stretch can be
// shorter than a minute.
int LevelWatchSettings::StretchSeconds() const {
  if (const char* e = std::getenv("ZEL_SILENCE_STRETCH_SECONDS"); e && std::atoi(e) > 0)
    return std::atoi(e);
  return stretchMinutes * 60;
}

// Starts from the defaults, which stay for a file that can't be read and for each key that is
// missing, malformed or out of range. If a key occurs twice, the last valid line counts.
LevelWatchSettings LoadLevelWatchSettings(const fs::path& dir) {
  LevelWatchSettings s;
  const std::optional<std::string> bytes = ReadFileBytes(dir, kLevelWatchFile);
  if (!bytes) return s;
  std::istringstream in(*bytes);
  for (std::string line; std::getline(in, line);) {
    // A carriage return left after the number would make Number refuse the line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string k = line.substr(0, eq);
    const std::optional<double> v = Number(line.substr(eq + 1));
    if (!v) continue;
    // Keeps 30.5 from being cut to 30: such a line is ignored.
    const bool whole = *v == std::floor(*v);
    if (k == "threshold_dbfs" && *v >= -90 && *v <= -20) s.thresholdDb = *v;
    else if (k == "start_seconds" && whole && *v >= 1 && *v <= 3600) s.startSeconds = int(*v);
    else if (k == "stretch_minutes" && whole && *v >= 1 && *v <= 600) s.stretchMinutes = int(*v);
    else if (k == "retry" && (*v == 0 || *v == 1)) s.retry = *v == 1;
    else if (k == "notice" && (*v == 0 || *v == 1)) s.notice = *v == 1;
    else if (k == "clip_percent" && *v >= 0.001 && *v <= 100) s.clipPercent = *v;
  }
  return s;
}

// The keys and the 0/1 flags must match what LoadLevelWatchSettings accepts, or a setting falls
// back to its default on the next load.
FileResult SaveLevelWatchSettings(const fs::path& dir, const LevelWatchSettings& s) {
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "threshold_dbfs=%g\nstart_seconds=%d\nstretch_minutes=%d\nretry=%d\nnotice=%d\n"
                "clip_percent=%g\n",
                s.thresholdDb, s.startSeconds, s.stretchMinutes, s.retry ? 1 : 0, s.notice ? 1 : 0,
                s.clipPercent);
  return WriteFileAtomic(dir, kLevelWatchFile, buf);
}

SilenceWatch::SilenceWatch(const LevelWatchSettings& s, bool canRetry) : s_(s), canRetry_(canRetry) {}

std::vector<LevelEvent> SilenceWatch::Feed(const LevelSecond& l) {
  std::vector<LevelEvent> out;
  next_ = l.second + 1;
  // PeakDb is the louder channel, so sound on one side is enough; a peak exactly at the threshold
  // counts as sound.
  const bool silent = l.PeakDb() < s_.thresholdDb;
  const uint64_t start = static_cast<uint64_t>(s_.startSeconds);
  switch (state_) {
    case State::Checking:
    case State::Rechecking:
      // A single second with sound ends the start check for good.
      if (!silent) {
        state_ = State::Watching;
        break;
      }
      // Counts the seconds checked, this one included: from second 0 with a limit of 30, the
      // finding comes with second 29.
      if (l.second + 1 - checkFrom_ >= start) {
        out.push_back({state_ == State::Checking ? LevelFinding::StartSilent : LevelFinding::StillSilent,
                       checkFrom_});
        // Only the first check can lead to a retry; after StillSilent the state is Watching, so
        // there is at most one.
        state_ = state_ == State::Checking && canRetry_ && s_.retry ? State::WaitRetry
                                                                    : State::Watching;
      }
      break;
    case State::WaitRetry:
      // Sound during the wait makes the retry needless, and a later call of Retried then does
      // nothing.
      if (!silent) state_ = State::Watching;
      break;
    case State::Watching: break;
  }
  // Stretches count once sound has been heard: silence from the start is the start's finding.
  if (!silent) {
    heard_ = true;
    silentRun_ = 0;
    stretchTold_ = false;
  } else if (heard_) {
    if (silentRun_++ == 0) silentFrom_ = l.second;
    // Told once per stretch, until sound resets it. With a limit of 600 and silence from second
    // 100, the event comes with second 699 and carries 100.
    if (!stretchTold_ && silentRun_ >= static_cast<uint64_t>(s_.StretchSeconds())) {
      stretchTold_ = true;
      out.push_back({LevelFinding::Stretch, silentFrom_});
    }
  }
  return out;
}

// The second check begins after the last second fed, so silence from before the retry doesn't
// count towards it.
void SilenceWatch::Retried() {
  if (state_ != State::WaitRetry) return;
  state_ = State::Rechecking;
  checkFrom_ = next_;
}

std::optional<LevelEvent> SilenceWatch::End(const LoudnessSummary& end) const {
  const double p = end.ClippedPercent();
  // The share must exceed the limit; one equal to it gives no finding.
  if (end.samples == 0 || p <= s_.clipPercent) return std::nullopt;
  return LevelEvent{LevelFinding::Clipped, 0, p};
}

std::string LevelEventText(const LevelEvent& e) {
  switch (e.finding) {
    case LevelFinding::StartSilent: return "◆無音 録音の始めから音がありません";
    case LevelFinding::StillSilent: return "◆無音 開始マクロの再実行後も音がありません";
    case LevelFinding::Stretch: return "◆無音 録音の " + Clock(e.second) + " から音がありません";
    case LevelFinding::Clipped: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.2f", e.percent);
      return std::string("◆音割れ 録音の ") + buf + "% のサンプルが最大値です";
    }
  }
  return "";
}

std::string LoudnessEventText(const LoudnessSummary& s) {
  return "ラウドネス " + Fixed1(s.integratedLufs) + "LUFS 幅 " + Fixed1(s.rangeLu) +
         "LU ピーク " + Fixed1(s.truePeakDbtp) + "dBTP";
}

// Only the last extension is replaced: news.1.wav gets news.1.loudness.txt in the same folder.
fs::path LoudnessFilePath(const fs::path& wavPath) {
  return wavPath.parent_path() / (wavPath.stem().string() + ".loudness.txt");
}

std::string LoudnessFileText(const LoudnessSummary& s) {
  return "integrated_lufs=" + Fixed1(s.integratedLufs) + "\nloudness_range_lu=" + Fixed1(s.rangeLu) +
         "\ntrue_peak_dbtp=" + Fixed1(s.truePeakDbtp) + "\n";
}

FileResult WriteLoudnessFile(const fs::path& wavPath, const LoudnessSummary& s) {
  return ReplaceFile(LoudnessFilePath(wavPath), LoudnessFileText(s));
}

}  // namespace zel
