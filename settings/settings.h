#pragma once
// The rules behind the settings dialogs: the maxima, the exchange of two systems and the files it
// writes, the group and frying/overrun lists.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/data_files.h"
#include "core/file_set.h"
#include "core/schedule.h"
#include "device/macro.h"

namespace zel {

namespace fs = std::filesystem;

inline constexpr int kSystemNameBytes = 30;
inline constexpr int kFryOverMax = 999;

// Heading lines of the dialogs' lists.
inline constexpr char kSysnameHeading[] = "システムNo. システム名称             (0-9,M)";
inline constexpr char kFryOverHeading[] = " Frying  OverRun  システム                    (M)";

// A refusal shown in a box: title and text.
struct Refusal {
  std::string title;
  std::string text;
};

// --- Maxima -------------------------------------------------------------------------------

// 決定(T) of the maxima dialog with the two fields' values: nullopt when they may be written.
// Besides the ranges, a maximum below what a stored reservation needs is refused, naming the
// systems in the way (their reservations would vanish at the next start).
// `mostSystems`: the largest number of systems taken (100 only where the files already hold it).
std::optional<Refusal> MaximaRefusal(const Schedule& sched, int systemsField, int pgmField,
                                     int mostSystems = 99);
// Which field gets the focus after a refusal: 'S' or 'P'.
char MaximaRefusalField(int systemsField);

// --- System names and order -------------------------------------------------------------

// "システム" + number (full-width 0..9) + two blanks + the name.
std::string SysnameLine(const Schedule& sched, int sys);
// The name as stored: cut to 30 bytes.
std::string CutSystemName(std::string name);

// Exchanges everything that belongs to systems a and b: every reservation slot (running flags
// and windows included), frying, overrun, group, name, both macros and their descriptions.
void SwapSystems(Schedule& sched, MacroTable& macros, int a, int b);

// Every file an exchange touches: every PGMn.DAT, then SysnameOtherFiles.
std::vector<SetFile> SysnameFiles(const Schedule& sched, const MacroTable& macros);
// Both macros of every system, Frying.DAT, OverRun.DAT, Groups.DAT, SYSNAME.DAT (the
// reservation files go with them through the PgmSaver).
std::vector<SetFile> SysnameOtherFiles(const Schedule& sched, const MacroTable& macros);

// --- Groups, frying and overrun ---------------------------------------------------------

// nn, two blanks, ten marks Ａ..Ｊ / －, two blanks, the name.
std::string GroupLine(const Schedule& sched, int sys);
// Index 0 empties the set, 1..10 toggles group A..J.
void ApplyGroupButton(Schedule& sched, int sys, int index);

// " fff 秒   ooo 秒  name".
std::string FryOverLine(const Schedule& sched, int sys);
// Frying.DAT and OverRun.DAT as one set.
std::vector<SetFile> FryOverFiles(const Schedule& sched);
// The windows of every occupied reservation again, with the present seconds. A reservation
// already running keeps its start (a shorter lead time would otherwise end and restart it).
void RecalcWindows(Schedule& sched);

}  // namespace zel
