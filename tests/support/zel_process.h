#pragma once
// The built zel as a child process with its own data folder and environment, for black-box
// tests: message boxes reach standard error through ZEL_UI_LOG / ZEL_UI_AUTO.

#include <filesystem>
#include <string>
#include <vector>

#include "core/field_lines.h"
#include "core/text.h"
#include "support/process.h"

namespace zel::test {

class ZelProcess {
 public:
  // `env` entries "NAME=value" come on top of this process's environment; `prefix` runs before
  // zel (faketime and its arguments); `program` is another zel than the built one. Offscreen
  // unless `env` names another platform.
  ZelProcess(const fs::path& home, std::vector<std::string> env,
             std::vector<std::string> prefix = {}, const fs::path& program = {}) {
    std::vector<std::string> argv = prefix;
    argv.push_back(program.empty() ? std::string(ZEL_BIN_DIR) + "/zel" : program.string());
    argv.push_back("--home");
    argv.push_back(home.string());
    ChildOptions o;
    o.env.push_back("QT_QPA_PLATFORM=offscreen");
    o.env.push_back("XDG_RUNTIME_DIR=" + dir_.Sub("run", true).string());
    o.env.insert(o.env.end(), env.begin(), env.end());
    o.err = dir_ / "err";
    o.out = dir_ / "out";
    child_ = std::make_unique<Child>(argv, o);
  }
  // A test that is over leaves nothing to save.
  ~ZelProcess() {
    child_->Signal(SIGKILL);
    child_->Wait(10);
  }

  // Standard error so far (the ZEL_UI_LOG lines).
  std::string Err() const { return Slurp(dir_ / "err"); }
  bool Running() { return child_->Running(); }
  pid_t pid() const { return child_->pid(); }
  // Waits for the end; the exit code, or -1 when it did not end within `seconds`.
  int Wait(double seconds) { return child_->Wait(seconds); }
  void Signal(int sig) { child_->Signal(sig); }
  // SIGTERM and the wait for an orderly end; true when it came within `seconds`.
  bool Stop(double seconds = 10) { return child_->Stop(seconds); }

 private:
  TempDir dir_;
  std::unique_ptr<Child> child_;
};

// The history file's lines, newest first (CP932 decoded), up to the first empty one.
inline std::vector<std::string> ReadHistory(const fs::path& home) {
  std::vector<std::string> lines;
  FieldReader r = FieldReader::Open(home, "RIREKI.DAT");
  while (!r.atEnd()) {
    auto t = r.Text();
    r.EndRecord();
    if (!t || t->empty()) break;
    lines.push_back(*t);
  }
  return lines;
}

}  // namespace zel::test
