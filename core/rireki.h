#pragma once
// The history: a table of kRirekiMax lines, index 0 the newest, empty texts after the last
// entry. Lines are added in memory only; the owner saves the table (SaveRireki in
// core/data_files.h) after each start and end, on clearing and at exit.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/data_files.h"
#include "core/schedule.h"
#include "core/ui_port.h"

namespace zel {

// Heading label of the history window's list.
inline constexpr std::string_view kRirekiHeading =
    "     日付         時間      CH  コメント                     (L)";

// Event texts written by the scheduler, the runner and the free-space watch.
inline constexpr std::string_view kRirekiStart = "開始";
inline constexpr std::string_view kRirekiEnd = "終了";
inline constexpr std::string_view kRirekiDiskShort = "◆容";
inline constexpr std::string_view kRirekiNoAnswer = "◆応";

// Bytes of the comment in a history line.
inline constexpr int kRirekiCommentBytes = 30;

// How the main window stands when a line is added. HiddenNotMinimised is the state while the
// history window or the settings menu replaces it; lines written then end in "  送信テスト".
enum class MainView { Shown, Minimised, HiddenNotMinimised };

// The history line of `event` at `now` for the reservation (CurSys, CurPgm) of `sched`:
// event, date, weekday, time, channel and the tail (comment cut to 30 bytes, else the
// system's name; "  送信テスト" while the main window is hidden but not minimised).
std::string RirekiLine(const Schedule& sched, DTNum now, MainView view, std::string_view event);
// "Mail", date, weekday, time and `text`: the mail code's line, without channel or comment.
std::string MailRirekiLine(DTNum now, std::string_view text);
// A note of the program itself: "◆", date, weekday, time and `text`.
std::string NoteRirekiLine(DTNum now, std::string_view text);
// Start-up went on without the controller because nobody answered its questions.
inline constexpr std::string_view kRirekiNoControllerNote =
    "応答がないためトルバン２を使わずに起動しました";

// Puts `line` on top; every line moves one place down and the oldest (index 999) is lost.
// A table of the wrong size is first brought to kRirekiMax lines.
void PushRireki(std::vector<std::string>& lines, std::string line);

// AddRireki(event): RirekiLine at sched.NowDT, pushed on top. NowDT is the time written:
// callers that ran for a while since their last RefreshNow (the macro runner, the mail code)
// refresh it first.
void AddRireki(std::vector<std::string>& lines, const Schedule& sched, MainView view,
               std::string_view event);
// AddMailRireki(text): MailRirekiLine at sched.NowDT, pushed on top.
void AddMailRireki(std::vector<std::string>& lines, const Schedule& sched, std::string_view text);

// Lines shown by the history window: 0 up to the first empty line.
int RirekiShownCount(const std::vector<std::string>& lines);

// The clear command: asks "履歴を消去しますか？" (title "注意！"); on Yes empties every line
// and saves RIREKI.DAT in `dir`. Returns true when the table was cleared. A failed save leaves
// the previous file whole and the table cleared; `saved` (when given) tells which.
bool ClearRireki(std::vector<std::string>& lines, Ui& ui, const std::filesystem::path& dir,
                 bool* saved = nullptr);

}  // namespace zel
