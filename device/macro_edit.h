#pragma once
// The rules of the macro editor (手順編集): its list lines, the codes its lists stand for, and
// insert, delete, clip and copy on one macro. The dialog (macro_edit_dialog.h) calls these.

#include <optional>
#include <string>
#include <vector>

#include "core/schedule.h"
#include "device/dial_names.h"
#include "device/macro.h"

namespace zel {

// Lines of the editor's input lists.
inline constexpr int kListSignalLines = kSignalCount + 4;  // 41 names, then Ch codes 100..103
inline constexpr int kListMciLines = 31;
inline constexpr int kListFormatLines = 9;

// Heading above ListMacro.
inline constexpr char kMacroListHeading[] =
    "No 装置                 信号         信号mS 間隔mS コメント                  (L)";

// Limits of the two number fields.
inline constexpr int kStepLengthMin = 50;
inline constexpr int kStepLengthMax = 65000;
inline constexpr int kStepIntervalMin = 250;
inline constexpr int kStepIntervalMax = 65000;
inline constexpr int kRecorderStepLength = 1000;
inline constexpr int kStepCommentChars = 100;
inline constexpr int kMacroDescChars = 500;

// Texts of the editor's boxes.
inline constexpr char kSettingErrorTitle[] = "設定エラー";
inline constexpr char kLengthRangeText[] = "信号長は50mS～65000mS(0.05秒～65秒)です！";
inline constexpr char kIntervalRangeText[] = "次信号間隔は250mS～65000mS(0.25秒～65秒)です！";
inline constexpr char kMacroFullText[] = "手順が満杯です！";
inline constexpr char kCannotInsertText[] = "ここには挿入できません！";
inline constexpr char kCannotClipText[] = "この項目はクリップできません！";
inline constexpr char kNoticeTitle[] = "注意";
inline constexpr char kRecEndNotice[] =
    "録音終了は処理に膨大な時間が掛かります。処理の間パソコンは止まったような状態になり、"
    "マクロ処理も先に進みません。録音終了はマクロの先頭か最後尾が無難です。"
    "設定後、動作確認をしてマクロの動作を確認して下さい。";
inline constexpr char kOptionNotice[] =
    "録音したWAVEファイルの変換指定は録音開始の前でなければ無効になりますので留意してください。";

// Whether the editor's lists can make this step (a damaged or hand-made file may hold others).
bool IsListedDevice(int device);
bool IsListedSignal(int device, int signal);

// The list line of slot `slot` (0..99): its number's last two digits, a blank, and for a used
// slot the device, signal, length, interval and comment. Codes the lists cannot make are shown
// by their number.
std::string MacroListLine(const Macro& m, int slot, const DeviceNames& names);
// What ShowMacroList shows from slot `from`: slots from..k, stopping after slot i >= 2 when slot
// i - 2 is empty.
std::vector<std::string> MacroListLines(const Macro& m, int from, const DeviceNames& names);

// ListHard: the six dial names. ListSignal: 41 signal names, then the four channel codes.
std::vector<std::string> ListHardLines(const DeviceNames& names);
std::vector<std::string> ListSignalLines(const DeviceNames& names);
// ListMCI: REC END, the 24 recording formats, the conversion options. ListFormat: output forms.
std::vector<std::string> ListMciLines();
std::vector<std::string> ListFormatLines();

// Codes of the chosen lines.
int RemoteSignalCode(int signalLine);
int GetMciSignalCode(int mciLine, int formatLine);

// Where Clip puts the input lists for a step.
struct ClipChoice {
  bool recorder = false;          // Object index 1
  int hardLine = 0, signalLine = 0;
  std::optional<int> mciLine;     // unset: ListMCI stays as it was
  std::optional<int> formatLine;  // set for a recording start
};
ClipChoice ClipFor(const MacroStep& step);

// The automatic comment: the device label and the signal label, outer blanks removed, joined by
// a blank.
std::string AutoComment(int device, int signal, const DeviceNames& names);

// A step as the input controls describe it.
struct StepInput {
  bool recorder = false;
  int hardLine = 0, signalLine = 0;
  int mciLine = 0, formatLine = 0;
  int length = 0, interval = 0;
  bool autoComment = true;
  std::string comment;
  // A step clipped from a code the lists cannot make: inserted as it was while the choice stays.
  std::optional<std::pair<int, int>> raw;  // device, signal
};

enum class InsertRefusal { None, Length, Interval, Full, Gap };
struct InsertResult {
  InsertRefusal refusal = InsertRefusal::None;
  int signal = 0;  // the new step's code (for the notices)
};
// Inserts a step at slot p, moving p..98 one down. A recorder step takes the fixed length.
InsertResult InsertStep(Macro& m, int p, const StepInput& in, const DeviceNames& names);
// The text of a refusal.
const char* RefusalText(InsertRefusal r);
// The notice shown after inserting `signal`, or nullptr.
const char* InsertNotice(int signal);

// Removes slot p, moving the later ones up; false (nothing done) for an empty slot.
bool DeleteStep(Macro& m, int p);

// Both macros and descriptions of `from` become those of `to` (nothing when they are the same).
void CopyMacros(MacroTable& table, int from, int to);

// The copy question.
std::string CopyQuestion(const Schedule& sched, int from, int to);

}  // namespace zel
