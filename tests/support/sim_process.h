#pragma once
// The controller simulator (torvan-sim) on a pseudo-terminal for a test, and its event log.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace zel::test {

class SimProcess {
 public:
  struct Event {
    double ms;  // MonoMs() time
    std::string what;
  };

  explicit SimProcess(std::vector<std::string> args) {
    std::vector<std::string> argv = {std::string(ZEL_BIN_DIR) + "/torvan-sim", "--log",
                                     (dir_ / "sim.log").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildOptions o;
    o.pipeOut = true;
    child_ = std::make_unique<Child>(argv, o);
    path_ = child_->ReadLine();  // the device path comes first
  }

  const std::string& path() const { return path_; }
  bool running() { return child_->Running(); }
  void Stop() { child_->Stop(); }

  std::vector<Event> Events(const std::string& prefix = "") const {
    std::vector<Event> v;
    std::ifstream in(dir_ / "sim.log");
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream ls(line);
      Event e;
      ls >> e.ms;
      std::getline(ls >> std::ws, e.what);
      if (e.what.rfind(prefix, 0) == 0) v.push_back(e);
    }
    return v;
  }
  // Waits until the log holds `n` events starting with `prefix`.
  bool WaitEvents(const std::string& prefix, size_t n, double seconds = 10) const {
    return WaitFor([&] { return Events(prefix).size() >= n; }, seconds);
  }

 private:
  TempDir dir_;
  std::unique_ptr<Child> child_;
  std::string path_;
};

}  // namespace zel::test
