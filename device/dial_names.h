#pragma once
// Names of the controller's six dials and of its 41 signal numbers, with their files
// DIALNAME.DAT and SigName.DAT.

#include <array>
#include <filesystem>
#include <string>

#include "core/atomic_file.h"

namespace zel {

inline constexpr int kDialCount = 6;
inline constexpr int kSignalCount = 41;
// In memory a dial name is always exactly this many CP932 bytes.
inline constexpr int kDialNameBytes = 20;
// A signal name set by the user is cut to this many bytes.
inline constexpr int kSigNameBytes = 12;

struct DeviceNames {
  // Index 1..6; index 0 unused.
  std::array<std::string, kDialCount + 1> DialNames;
  // Index 0..40 for signals 1..41.
  std::array<std::string, kSignalCount> SigNames;

  DeviceNames();  // defaults
};

// "ダイヤル", a blank and the full-width digit k, filled with blanks to 20 bytes.
std::string DefaultDialName(int k);
// The default name of signal index i (0..40).
std::string DefaultSigName(int i);
// Cut to 20 bytes, then filled with blanks to 20 bytes.
std::string FitDialName(std::string name);

// Reads DIALNAME.DAT; each dial not read gets its default. Every name ends up at 20 bytes.
void ReadDialNames(const std::filesystem::path& dir, DeviceNames& names);
// Reads SigName.DAT; unless all 41 names read, all 41 take their defaults.
void ReadSigNames(const std::filesystem::path& dir, DeviceNames& names);
// The names dialog's list lines: "ダイヤル" + full-width digit + two blanks + the name without
// trailing blanks; the default name of the signal filled to 13 bytes, two blanks, its name.
std::string DialListLine(const DeviceNames& names, int k);
std::string SigListLine(const DeviceNames& names, int i);
// Trailing half-width blanks removed.
std::string TrimRightBlanks(std::string s);

FileResult WriteDialNames(const std::filesystem::path& dir, const DeviceNames& names);
FileResult WriteSigNames(const std::filesystem::path& dir, const DeviceNames& names);

}  // namespace zel
