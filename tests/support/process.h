#pragma once
// Child processes for tests, one harness for all of them: a program left running (zel, the
// controller simulator, Xvfb) is a `Child`; a program run to its end is `RunProgram`; a
// display for the built programs is `Xvfb` (it picks its own number with -displayfd).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/wait_for.h"

extern char** environ;

namespace zel::test {

namespace fs = std::filesystem;

inline std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct ChildOptions {
  std::vector<std::string> env;  // "NAME=value" on top of this process's environment; "NAME" removes
  fs::path out = "/dev/null";    // standard output
  fs::path err;                  // standard error; empty: where standard output goes
  bool pipeOut = false;          // standard output to a pipe, read with ReadLine
  int keepFd = -1;               // a descriptor the child keeps (Xvfb's -displayfd)
  fs::path workDir;
};

// A program running beside the test. Standard input is empty. Ended with SIGTERM (then SIGKILL)
// when the object goes.
class Child {
 public:
  explicit Child(std::vector<std::string> argv, ChildOptions o = {}) {
    // Everything the child needs is built before fork: after it only exec-safe calls follow.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const std::string& add : o.env) {
      const std::string name = add.substr(0, add.find('='));
      std::erase_if(env, [&](const std::string& e) { return e.compare(0, name.size() + 1, name + "=") == 0; });
      if (add.find('=') != std::string::npos) env.push_back(add);
    }
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int out = -1, pipeFds[2] = {-1, -1};
    if (o.pipeOut) {
      if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
      out = pipeFds[1];
    } else {
      out = ::open(o.out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
    int err = o.err.empty() ? out : ::open(o.err.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const std::string dir = o.workDir.string();
    pid_ = ::fork();
    if (pid_ == 0) {
      if (in >= 0) ::dup2(in, 0);
      if (out >= 0) ::dup2(out, 1);
      if (err >= 0) ::dup2(err, 2);
      if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(127);
      ::execvpe(cargv[0], cargv.data(), cenv.data());
      ::_exit(127);
    }
    if (in >= 0) ::close(in);
    if (err >= 0 && err != out) ::close(err);
    if (out >= 0) ::close(out);
    outPipe_ = pipeFds[0];
  }
  ~Child() {
    Stop();
    if (outPipe_ >= 0) ::close(outPipe_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool Running() {
    if (pid_ <= 0) return false;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      pid_ = -1;
      status_ = st;
      return false;
    }
    return true;
  }
  void Signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
  }
  // Waits for the end: the exit code, 128 + the signal that ended it, or -1 after `seconds`.
  int Wait(double seconds) {
    if (!WaitFor([&] { return !Running(); }, seconds)) return -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  }
  // SIGTERM, then SIGKILL after `seconds`; true when it ended by itself in time.
  bool Stop(double seconds = 10) {
    if (!Running()) return true;
    Signal(SIGTERM);
    if (Wait(seconds) >= 0) return true;
    Signal(SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
    status_ = st;
    return false;
  }
  // One line of the piped standard output, without its end; empty after `seconds` or at its end.
  std::string ReadLine(double seconds = 20) {
    std::string line;
    const double until = MonoMs() + seconds * 1000;
    while (outPipe_ >= 0) {
      pollfd p{outPipe_, POLLIN, 0};
      const double left = until - MonoMs();
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
      char c;
      if (::read(outPipe_, &c, 1) != 1) break;
      if (c == '\n') break;
      if (c != '\r') line += c;
    }
    return line;
  }

 private:
  pid_t pid_ = -1;
  int status_ = 0;
  int outPipe_ = -1;
};

// Paths of the files `pid` holds open under `dir` (an unnamed O_TMPFILE file shows as
// "dir/#inode (deleted)"): how a test sees that a program has begun writing its output.
inline std::vector<std::string> OpenFilesIn(pid_t pid, const fs::path& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  const std::string prefix = (dir / "").string();
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code lec;
    const std::string target = fs::read_symlink(e.path(), lec).string();
    if (!lec && target.rfind(prefix, 0) == 0) found.push_back(target);
  }
  return found;
}

struct RunResult {
  int exitCode = -1;
  bool crashed = false;  // ended by a signal
  bool timedOut = false;
  std::string out, err;
};

// Runs `program` with `args` to its end; `env` entries are added to (empty value: removed from)
// this process's environment.
inline RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& env = {},
                            double timeoutSeconds = 60, const std::string& workDir = {}) {
  TempDir dir;
  ChildOptions o;
  for (const auto& [k, v] : env) o.env.push_back(v.empty() ? k : k + "=" + v);
  o.out = dir / "out";
  o.err = dir / "err";
  o.workDir = workDir;
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult r;
  {
    Child c(argv, o);
    int code = c.Wait(timeoutSeconds);
    if (code < 0) {
      r.timedOut = true;
      c.Signal(SIGKILL);
      code = c.Wait(5);
    }
    r.crashed = code >= 128;
    r.exitCode = r.crashed ? -1 : code;
  }
  r.out = Slurp(dir / "out");
  r.err = Slurp(dir / "err");
  return r;
}

// The start of a shell command that bounds what follows to `kb` KiB of address space; empty
// under the address and thread sanitizers, whose shadow memory alone reserves terabytes of it.
inline std::string AddressSpaceBound(long kb) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  (void)kb;
  return {};
#else
  return "ulimit -v " + std::to_string(kb) + " && ";
#endif
}

inline bool OnPath(const std::string& program) {
  return RunProgram("sh", {"-c", "command -v \"$0\"", program}, {}, 10).exitCode == 0;
}

// An X server of its own for a test, with xdotool to drive it.
class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    ChildOptions o;
    o.keepFd = fds[1];
    server_ = std::make_unique<Child>(
        std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                 "1280x1024x24", "-nolisten", "tcp"},
        o);
    ::close(fds[1]);
    std::string n;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (::poll(&p, 1, 20000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') n += c;
    ::close(fds[0]);
    if (!n.empty()) display_ = ":" + n;
  }
  static bool Available() { return OnPath("Xvfb") && OnPath("xdotool"); }
  // ":N", or empty when the server did not start.
  const std::string& display() const { return display_; }
  // xdotool's standard output, without the last line's end.
  std::string Xdotool(const std::vector<std::string>& args, int* exitCode = nullptr) const {
    RunResult r = RunProgram("xdotool", args, {{"DISPLAY", display_}}, 30);
    if (exitCode) *exitCode = r.exitCode;
    while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == '\r')) r.out.pop_back();
    return r.out;
  }
  std::string FocusName() const { return Xdotool({"getwindowfocus", "getwindowname"}); }
  // Waits until the name of the window with the input focus matches `pattern`.
  bool WaitFocus(const std::string& pattern, double seconds) const {
    const std::regex re(pattern);
    return WaitFor([&] { return std::regex_search(FocusName(), re); }, seconds);
  }

 private:
  std::unique_ptr<Child> server_;
  std::string display_;
};

}  // namespace zel::test
