#pragma once
// The power-cut model: from the trace the shim recorded (powercut_shim.c), the folder as a power
// cut after each operation could leave it, and the checker's verdict on each such folder after
// start-up recovery.
//
// What survives a cut:
// - a file's data up to its last fsync always; writes after it all, none, or a prefix with the
//   last write torn in half;
// - the folder's entries (creations, links, renames, unlinks) up to its last fsync always; those
//   after it as a prefix in their order (a journalling file system commits them in order);
// - both independently: a rename made durable does not carry the renamed file's unsynced data.
// fsync of a file does not make its name durable; sync/syncfs make everything durable.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zel::crash {

namespace fs = std::filesystem;

struct PowerCutReport {
  long cuts = 0;      // points of the trace where a cut changes something
  long states = 0;    // distinct folders rebuilt and checked
  long failing = 0;   // of those, the ones the checker refused
  std::vector<std::string> first;  // the first failures, with their cut point
};

// `initial`: the folder's files before the traced run (all durable); `trace`: the shim's record;
// `scratch`: an empty folder to rebuild in.
PowerCutReport RunPowerCutModel(const std::map<std::string, std::string>& initial,
                                const std::string& trace, const fs::path& scratch, size_t keep = 5);

}  // namespace zel::crash
