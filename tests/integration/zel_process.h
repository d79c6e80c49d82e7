#pragma once
// Runs the built zel as a child process with its own data folder and environment, for
// black-box tests: message boxes reach standard error through ZEL_UI_LOG / ZEL_UI_AUTO.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/field_lines.h"
#include "core/text.h"

namespace zel::test {

namespace fs = std::filesystem;

inline std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Polls `done` every 100 ms for at most `seconds`.
inline bool WaitFor(const std::function<bool()>& done, double seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

class ZelProcess {
 public:
  // `env` entries "NAME=value" come on top of this process's environment; `prefix` runs before
  // zel (faketime and its arguments).
  ZelProcess(const fs::path& home, std::vector<std::string> env,
             std::vector<std::string> prefix = {}) {
    static int n = 0;
    err_ = fs::temp_directory_path() /
           ("zel-run-" + std::to_string(getpid()) + "-" + std::to_string(n++) + ".err");
    runtime_ = err_.string() + ".rt";
    fs::create_directories(runtime_);
    ::chmod(runtime_.c_str(), 0700);
    std::vector<std::string> argv = prefix;
    argv.push_back(std::string(ZEL_BIN_DIR) + "/zel");
    argv.push_back("--home");
    argv.push_back(home.string());
    env.push_back("QT_QPA_PLATFORM=offscreen");
    env.push_back("XDG_RUNTIME_DIR=" + runtime_.string());
    pid_ = fork();
    if (pid_ == 0) {
      FILE* f = std::fopen(err_.c_str(), "w");
      if (f) dup2(fileno(f), 2);
      for (auto& e : env) putenv(e.data());
      std::vector<char*> cargs;
      for (auto& a : argv) cargs.push_back(a.data());
      cargs.push_back(nullptr);
      execvp(cargs[0], cargs.data());
      _exit(127);
    }
  }
  ~ZelProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    fs::remove(err_);
    fs::remove_all(runtime_);
  }

  // Standard error so far (the ZEL_UI_LOG lines).
  std::string Err() const { return Slurp(err_); }
  bool Running() {
    if (pid_ <= 0) return false;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      pid_ = -1;
      status_ = st;
      return false;
    }
    return true;
  }
  // Waits for the end; the exit code, or -1 when it did not end within `seconds`.
  int Wait(double seconds) {
    if (!WaitFor([&] { return !Running(); }, seconds)) return -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  }
  void Signal(int sig) {
    if (pid_ > 0) kill(pid_, sig);
  }

 private:
  pid_t pid_ = -1;
  int status_ = 0;
  fs::path err_, runtime_;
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
