#pragma once
// Macros: every system's start and end macro, 100 step slots each, the step codes, the labels that
// show them, and the files Macro<n>S.DAT / Macro<n>E.DAT.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/atomic_file.h"
#include "core/file_set.h"
#include "device/dial_names.h"

namespace zel {

inline constexpr int kMacroSteps = 100;
inline constexpr int kMacroStart = 0;  // MacroKind of the start macro
inline constexpr int kMacroEnd = 1;    // MacroKind of the end macro
inline constexpr int kDeviceRecorder = 1000;

// Signal codes.
inline constexpr int kSigChDirect = 100;
inline constexpr int kSigChOnes = 101;
inline constexpr int kSigChTens = 102;
inline constexpr int kSigChHundreds = 103;
inline constexpr int kSigRecEnd = 200;
inline constexpr int kSigRecStartFirst = 201;
inline constexpr int kSigRecStartLast = 1099;
inline constexpr int kSigOptionFirst = 10000;
inline constexpr int kSigOptionLast = 10099;
inline constexpr int kSigFs44Fast = 10000;  // ..10003 VeryHigh
inline constexpr int kSigDeEmphasis = 10010;
inline constexpr int kSigNormalize = 10011;

struct MacroStep {
  int16_t StepDevice = 0;
  int16_t StepSignal = 0;
  int32_t StepLength = 0;
  int32_t StepInterval = 0;
  std::string StepComment;

  bool operator==(const MacroStep&) const = default;
};

struct Macro {
  std::array<MacroStep, kMacroSteps> steps;
  std::string MacroDesc;
  // Set when its file held step lines that do not read (the steps may not be what the user
  // made); not stored, and not part of what the macro is.
  bool damaged = false;

  bool operator==(const Macro& o) const { return steps == o.steps && MacroDesc == o.MacroDesc; }
};

// Both macros of systems 0..SysMax. Sized once at start-up; keeps its size for the run.
class MacroTable {
 public:
  int SysMax() const { return static_cast<int>(macros_.size()) - 1; }
  void Size(int sysMax);

  Macro& at(int sys, int kind) { return macros_.at(sys).at(kind); }
  const Macro& at(int sys, int kind) const { return macros_.at(sys).at(kind); }
  MacroStep& Step(int sys, int kind, int slot) { return at(sys, kind).steps.at(slot); }
  const MacroStep& Step(int sys, int kind, int slot) const { return at(sys, kind).steps.at(slot); }
  std::string& MacroDesc(int sys, int kind) { return at(sys, kind).MacroDesc; }
  const std::string& MacroDesc(int sys, int kind) const { return at(sys, kind).MacroDesc; }

 private:
  std::vector<std::array<Macro, 2>> macros_;
};

// Creates the table for systems 0..sysMax, both kinds, all slots empty.
void SizeMacroTable(MacroTable& table, int sysMax);

// "Macro" + n + "S.DAT" / "E.DAT".
std::string MacroFileName(int sys, int kind);
// Reads every system's files (all start files, then all end files). Whatever cannot be read keeps
// its value; no error is reported.
void ReadMacros(const std::filesystem::path& dir, MacroTable& table);
// Writes every system's files (101 records each) as one set: all or none.
bool WriteMacros(const std::filesystem::path& dir, const MacroTable& table);
// The files WriteMacros writes, for a larger set.
SetFile MacroFile(int sys, int kind, const Macro& macro);
void AddMacroFiles(std::vector<SetFile>& set, const MacroTable& table);
// One file of one macro.
void ReadMacroFile(const std::filesystem::path& dir, int sys, int kind, Macro& macro);
FileResult WriteMacroFile(const std::filesystem::path& dir, int sys, int kind, const Macro& macro);

// Recording formats, FormatNo = 10 * k + r.
struct RecFormat {
  int FormatNo;
  int rate;
  int channels;
  int bits;
  const char* label;     // 5 characters, used in SignalLabel
  const char* listText;  // the macro editor's recorder list
};
const std::vector<RecFormat>& RecFormats();
const RecFormat* FindRecFormat(int formatNo);

// Output forms, FormNo 2..10. Empty for another number.
std::string OutputForm(int formNo);
// The 8-character label: "WAVE" written "WAV", filled with blanks to 8.
std::string OutputFormLabel(int formNo);

// 13 bytes (CP932) naming a signal code.
std::string SignalLabel(int code, const DeviceNames& names);
// 20 bytes (CP932) naming a step device.
std::string DeviceLabel(int device, const DeviceNames& names);

}  // namespace zel
