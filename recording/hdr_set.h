#pragma once
// The rules of the recorder settings window HDR_Set: the option texts of the MP3 and WMA forms,
// the manual recording's lists and its file ManuRec.DAT, the manual start and stop.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/atomic_file.h"
#include "core/loudness_target.h"
#include "core/recorder_port.h"
#include "core/schedule.h"
#include "recording/recorder_settings.h"

namespace zel {

namespace fs = std::filesystem;

// --- MP3 options ----------------------------------------------------------------------------

enum class Mp3Shape { None, Easy, Detailed };

struct Mp3Choice {
  Mp3Shape shape = Mp3Shape::None;
  int rate = 1;  // index into kMp3Rates ("128Kbps" until told otherwise)
  bool noPsy = false;
  std::string text;  // the detailed text
};

struct Mp3Rate {
  const char* caption;
  const char* tag;  // six characters: "Easy" + tag + " -nopsy" puts "-nopsy" at character 12
};
inline constexpr std::array<Mp3Rate, 10> kMp3Rates{{{"160Kbps", "-b 160"},
                                                    {"128Kbps", "-b 128"},
                                                    {"112Kbps", "-b 112"},
                                                    {" 96Kbps", " -b 96"},
                                                    {" 80Kbps", " -b 80"},
                                                    {" 64Kbps", " -b 64"},
                                                    {" 56Kbps", " -b 56"},
                                                    {" 48Kbps", " -b 48"},
                                                    {" 40Kbps", " -b 40"},
                                                    {" 32Kbps", " -b 32"}}};
inline constexpr int kMp3DefaultRate = 1;

// The stored text as the window shows it; `before` holds the choices that a text leaves as they
// are (the rate of an Easy text whose tag matches none).
Mp3Choice ParseMp3Opt(const std::string& opt, Mp3Choice before = {});
// The text stored for the window's choices.
std::string Mp3OptText(const Mp3Choice& c);

// A typed option: line breaks removed, blanks around it removed.
std::string CleanOptionText(const std::string& typed);

// --- WMA options ----------------------------------------------------------------------------

struct WmaRate {
  const char* caption;
  const char* tag;  // bit rate _ sample rate _ channels
};
extern const std::array<WmaRate, 33> kWmaRates;

inline constexpr const char* kWmaEncoders[] = {"WMA Ver8", "WMA Ver9以上（簡易設定）",
                                               "WMA Ver9以上（詳細設定）"};

struct WmaChoice {
  int encoder = 0;   // 0 Ver8, 1 Ver9 simple, 2 Ver9 detailed
  int rate = 0;      // index into kWmaRates
  std::string text;  // shown only for encoder 2
};

// The window's WMA choices for a stored option and encoder.
WmaChoice ParseWmaOpt(const std::string& opt, int encoder);
// The option stored for the choices: the tag, "-a_setting " + tag, or the cleaned text.
std::string WmaOptText(const WmaChoice& c);

// --- Manual recording -----------------------------------------------------------------------

inline constexpr int kFormatCount = 24;
inline constexpr const char* kOutputForms[] = {
    "WAVE", "MP3a", "WAVE+MP3a", "MP3b", "WAVE+MP3b", "WMAa", "WAVE+WMAa", "WMAb", "WAVE+WMAb"};
inline constexpr int kFormCount = 9;
inline constexpr const char* kConversions[] = {"変換しない", "高速", "標準", "高品位", "最高品位"};

struct ManualFormat {
  int rate = 0, channels = 0, bits = 0;
};
// Line `index` of the format list (index = 6 k + r - 1 of FormatNo 10 k + r).
ManualFormat FormatOfIndex(int index);
// "48000Hz Stereo 16bit", " 8000Hz Mono    8bit".
std::string FormatLine(int index);

// The five controls of the manual tab, as ManuRec.DAT keeps them.
struct ManualChoice {
  int format = 0;      // format list index
  int form = 0;        // form list index
  int conversion = 0;  // 0 変換しない, 1 高速 .. 4 最高品位
  bool emph = false;
  bool gain = false;
  // How the tick normalises: the peak to full scale, or the loudness by EBU R128 to `targetLufs`
  // (the true peak at most -1 dBTP). Kept in a file of ours beside ManuRec.DAT.
  bool loudness = false;
  int targetLufs = kLoudnessTargetDefault;
};
// Values not read, or out of their range, leave `c` as it is.
void LoadManuRec(const fs::path& dir, ManualChoice& c);
FileResult SaveManuRec(const fs::path& dir, const ManualChoice& c);

// The normalisation's way and target: UTF-8 lines "normalise=peak" or "normalise=loudness"
// and "target_lufs=-16". Lines not understood leave `c` as it is.
inline constexpr char kManuRecGainFile[] = "ManuRecGain.txt";
void LoadManuRecGain(const fs::path& dir, ManualChoice& c);
FileResult SaveManuRecGain(const fs::path& dir, const ManualChoice& c);

// GainOpt of the choices: "0" none, "1" the peak, "R" and the target for the loudness ("R-16",
// which sondrix hands to waveconv as "r-16").
std::string GainOptOf(const ManualChoice& c);

// Fs44Opt of a conversion choice: "9" none, "0".."3" fast .. very high.
std::string Fs44OptOf(int conversion);

enum class ManualStart { Started, AlreadyRecording, Failed };
inline constexpr const char* kManualBusyText = "録音中のため録音開始は出来ません。";
inline constexpr const char* kManualFailText =
    "ハードディスクの容量不足、または録音モジュールの起動失敗により録音開始は出来ません。";

// 録音開始 with the time stamp `now` (refreshed by the caller): names the recording by the manual
// rule, sets the post-processing options and the output form, starts the recorder. A failed start
// leaves RecFileName empty.
ManualStart StartManualRecording(RecState& rec, Recorder& recorder, const RecorderSettings& s,
                                 DTNum now, const ManualChoice& c);
// 録音終了: false when no recording runs.
bool StopManualRecording(RecState& rec, Recorder& recorder);

// --- Saving ---------------------------------------------------------------------------------

// Writes the files of SaveData in its order (FilePath, MP3_Opt, WMA_Enc, WMA8_Opt, Buffer,
// Recorder, RecShow, WaveName); `recType` goes to Recorder.DAT only. Every file is written even
// after a failure; the result names the first that failed.
FileResult SaveRecorderFiles(const fs::path& dir, const RecorderSettings& s, int recType);

// Buffer field: the digit typed replaces the one there; "0" becomes "1".
std::string BufferFieldAfterKey(char digit);
// BufferMs of the field's text (an emptied field counts as one second).
int BufferMsOfField(const std::string& field);

}  // namespace zel
