/*
 * Runs the simulator as a child process with a log file of its own. The constructor waits for the
 * first line of the child's output, which is the terminal path a test opens. Events reads the log
 * afresh on each call, and the destructor stops the child before removing the log.
 */
#pragma once
// Starts the controller simulator (torvan-sim) on a pseudo-terminal for a test and reads its log.

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zel::test {

// The monotonic clock is not moved by setting the system time, but only differences between its
// values mean anything.
inline double MonoMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

class SimProcess {
 public:
  struct Event {
    double ms;
    std::string what;
  };

  explicit SimProcess(std::vector<std::string> args) {
    // The counter keeps log names apart when one process starts several simulators.
    static int n = 0;
    log_ = std::filesystem::temp_directory_path() /
           ("torvan-sim-" + std::to_string(getpid()) + "-" + std::to_string(n++) + ".log");
    std::vector<std::string> argv = {std::string(ZEL_BIN_DIR) + "/torvan-sim", "--log",
                                     log_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      std::vector<char*> cargs;
      for (auto& a : argv) cargs.push_back(a.data());
      cargs.push_back(nullptr);
      execv(cargs[0], cargs.data());
      // _exit skips the exit handlers and buffered output copied from the parent.
      _exit(127);
    }
    // With the parent's write end closed, fgets meets end of file instead of blocking if the child
    // dies without printing.
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    char line[512];
    if (f && fgets(line, sizeof line, f)) {
      path_ = line;
      while (!path_.empty() && (path_.back() == '\n' || path_.back() == '\r')) path_.pop_back();
    }
    if (f) fclose(f);
  }
  ~SimProcess() {
    Stop();
    std::filesystem::remove(log_);
  }

  const std::string& path() const { return path_; }
  bool running() {
    if (pid_ <= 0) return false;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      // The child is now reaped, so its number may be reused and Stop must not signal it.
      pid_ = -1;
      return false;
    }
    return true;
  }
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

  std::vector<Event> Events(const std::string& prefix = "") const {
    std::vector<Event> v;
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream ls(line);
      Event e;
      // A line such as "12.5 open" gives ms 12.5 and what "open".
      ls >> e.ms;
      std::getline(ls >> std::ws, e.what);
      if (e.what.rfind(prefix, 0) == 0) v.push_back(e);
    }
    return v;
  }

 private:
  pid_t pid_ = -1;
  std::string path_;
  std::filesystem::path log_;
};

}  // namespace zel::test
