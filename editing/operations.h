#pragma once
// The operations on one reservation that the menu "予約の変更" offers: delete, skip, exchange
// and copy-edit (the edit in place is the entry form's). The dialogs only pick what to do; the
// rules, the saves and the overlap warnings are here.

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/atomic_file.h"
#include "core/schedule.h"
#include "core/time_calc.h"
#include "core/ui_port.h"
#include "editing/edit_context.h"

namespace zel {

inline constexpr std::string_view kOpsTitle = "注意！";
inline constexpr std::string_view kAskDelete = "削除しますか？";
inline constexpr std::string_view kExchangeSame = "交換元と交換先が同じです！";
inline constexpr std::string_view kExchangeRunning =
    "実行中の予約は他のシステムへ移せません！";
inline constexpr std::string_view kCopyTargetFull = "複写先は予約が満杯です！";
inline constexpr std::string_view kCopyEditFile = "CopyEdit.DAT";

// Opens the edit form on (SelSys, slot) with the main list's row slot - 1 selected, and returns
// when it has closed.
using EditInPlace = std::function<void(int slot)>;

// ---- delete

// Asks "削除しますか？"; Yes empties (SelSys, slot), compacts, saves and refreshes the main list.
// A running reservation keeps its running mark in the emptied slot, so the next scheduler pass
// runs its end macro. True when deleted.
bool AskAndDelete(EditContext& ctx, int slot);

// ---- skip

// The skip line: start and end time, channel, count, running mark, the comment's first bytes.
std::string SkipLine(const Pgm& pgm);
// The marker row: "▼" above the start date's weekday when at least two weekdays are set, as
// seven full-width columns (blanks elsewhere); empty otherwise.
std::string StartDayMarker(const Pgm& pgm);
// `pgm` moved on by n occurrences: n times the next day, then the next ticked weekday.
Pgm SkipPreview(const Pgm& pgm, int n);
// Stores the preview into (SelSys, slot): its start kept, the end on the start's date with its
// own time (then FixEndDate), compaction, window, save, main list with the row selected again,
// overlap warnings.
void ApplySkip(EditContext& ctx, int slot, const Pgm& preview);

// ---- exchange

enum class ExchangeSide { Source, Destination };

struct ExchangeResult {
  enum Kind {
    Same,     // the destination is the source itself: nothing changed
    Running,  // a running reservation would move to another system: nothing changed
    Done,
  } kind = Done;
  bool destWasInUse = false;
  int foundSlot = 0;  // where the moved reservation stands after compaction
};

// Where the reservation moved into (sys, dstPgm) stands after compaction: that slot when it is
// in use, else the nearest slot before it that is in use (0 when none).
int FindMovedSlot(const Schedule& sched, int sys, int dstPgm);

// Swaps (srcSys, srcPgm) with (dstSys, dstPgm) and compacts. A reservation that is running never
// leaves its system: its end macro must stop the devices its start macro started. The message
// boxes of the two refusals are shown here. `show` is told each side in turn (source, then
// destination) so the dialog can display it before that side's overlap warnings; SelSys becomes
// the destination system and the main list shows it with the found row selected.
ExchangeResult Exchange(EditContext& ctx, int srcSys, int srcPgm, int dstSys, int dstPgm,
                        const std::function<void(ExchangeSide side, int sys, int pgm)>& show = {});

// ---- copy-edit

// The system list row to select when the dialog opens: the stored CopyTarget when it names a
// system, the highest system when it lies beyond the list (the maxima were lowered), else
// `fallback` (the source's own system).
int CopyTargetRow(int stored, int sysMax, int fallback);
// CopyEdit.DAT: the row chosen last, or nullopt when the file is missing or unreadable.
std::optional<int> LoadCopyTarget(const std::filesystem::path& dir);
FileResult SaveCopyTarget(const std::filesystem::path& dir, int row);

// Copies (SelSys, srcSlot) to slot 1 of `target`, the other reservations of the target moving
// down one. The copy starts idle (the original keeps its run) and gets the target's window.
// SelSys becomes the target and the main list selects its first row. Refuses a full target with
// "複写先は予約が満杯です！". True when copied; the caller then edits (target, 1).
bool CopyToTarget(EditContext& ctx, int srcSlot, int target);
// After the copy's edit: compaction and save.
void FinishCopyEdit(EditContext& ctx);

}  // namespace zel
