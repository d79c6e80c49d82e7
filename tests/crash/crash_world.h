#pragma once
// The crash campaigns' two halves. A driver makes the program's real saves in a loop with changing
// content and writes, before each, an intent record naming every file it is about to write and a
// hash of the new content ("B step kind name=hash ..."), and after it "D step". The checker takes
// a folder after start-up recovery, the hashes the folder held before the driver ran and that
// record, and says what is wrong: a file neither old nor new, a save of several files half done,
// a completed save lost, a file the real reader refuses, a temporary left behind.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zel::crash {

namespace fs = std::filesystem;

// Content hash of a file's bytes; "-" stands for a missing file.
using Hashes = std::map<std::string, std::string>;
std::string HashOf(const std::string& bytes);
Hashes FolderHashes(const fs::path& dir);

// How the driver writes one of its single files (RIREKI.DAT): the real writer, or one of two
// test-only writers that leave out the file's fsync or the folder's.
enum class Writer { Real, NoFileSync, NoFolderSync };
bool ParseWriter(const std::string& s, Writer& w);

// Saves `steps` times (forever when steps < 0) into `dir`, the intent records appended to `log`.
// `shadow` is a scratch folder of the driver's own (outside `dir`).
void Drive(const fs::path& dir, const fs::path& shadow, const fs::path& log, uint64_t seed,
           long steps, Writer writer);

struct CheckResult {
  std::vector<std::string> failures;
  bool pending = false;  // the log ends inside a save
  std::string pendingWhat;  // "save 12 (set of 9 files)"
};
// `dir` after RecoverFileSets; `before` its hashes when the driver started; `log` the intent
// records written so far.
CheckResult Check(const fs::path& dir, const Hashes& before, const std::string& log);

}  // namespace zel::crash
