// torvan-sim: a TORVAN2 remote controller on a pseudo-terminal, for tests and for trying macros
// without hardware. Prints the path of the device end on its first output line; point zel at it
// with ZEL_COM<n>=PATH (or --link PATH).
//
// What it does: answers "/c" CR with "Ok" CR LF; a "/t d,s" CR starts "transmitting" signal s of
// dial d until the next empty line (the CR CR that ends a signal); with --need-init it answers no
// check until it got the 256-byte initialisation block, which it asks for by sending "GO" once
// four checks went unanswered (when zel shows its instructions, the user would put the
// controller into its initialisation mode).
//
// The log (--log FILE, or stderr with --log -) has one line per event, flushed at once:
//   <CLOCK_MONOTONIC ms> <event>
// events: CR (an empty line), CHECK, SIGNAL d,s, END d,s <length ms>, JUNK <text>, ANSWER <text>,
// GO, INIT ok, INIT bad <first wrong byte>, INIT short <bytes>, EXIT.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "device/torvan.h"

namespace {

volatile sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }

double NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

struct Options {
  std::string link, logPath;
  bool silent = false, garbage = false, needInit = false, splitGo = false;
  int slowMs = 0;
  int badChecks = 0;
  int goAfterMs = 500;
  int exitAfterSignals = 0;
};

void Usage(FILE* to = stderr) {
  std::fprintf(to,
               "usage: torvan-sim [--link PATH] [--log FILE|-] [--silent] [--slow MS] [--garbage]\n"
               "                  [--bad-checks N] [--need-init] [--go-after MS] [--split-go]\n"
               "                  [--exit-after-signals N]\n"
               "  --link PATH              also make PATH a symbolic link to the device\n"
               "  --log FILE               write every event with its time to FILE ('-': stderr)\n"
               "  --silent                 never answer\n"
               "  --slow MS                answer MS milliseconds late\n"
               "  --garbage                answer something that is not \"Ok\" CR LF\n"
               "  --bad-checks N           leave the first N checks unanswered\n"
               "  --need-init              answer nothing until initialised; sends \"GO\"\n"
               "  --go-after MS            when to send \"GO\" (default 500 ms after the 4th unanswered check)\n"
               "  --split-go               send \"G\" and \"O\" in two pieces\n"
               "  --exit-after-signals N   vanish (like a pulled cable) after the Nth signal\n");
}

bool ParseInt(const char* s, int& out) {
  char* end = nullptr;
  long v = std::strtol(s, &end, 10);
  if (!s[0] || *end || v < 0 || v > 100000000) return false;
  out = static_cast<int>(v);
  return true;
}

std::string Escape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", c);
      out += b;
    }
  }
  return out;
}

class Sim {
 public:
  Sim(const Options& o, int master, FILE* log) : o_(o), fd_(master), log_(log) {
    start_ = NowMs();
  }

  int Run() {
    std::vector<char> buf(4096);
    while (!gStop) {
      double now = NowMs();
      Due(now);
      int timeout = 50;
      pollfd p{fd_, POLLIN, 0};
      int r = poll(&p, 1, timeout);
      if (r < 0) {
        if (errno == EINTR) continue;
        return 1;
      }
      if (r > 0 && (p.revents & POLLIN)) {
        ssize_t n = read(fd_, buf.data(), buf.size());
        if (n > 0) Feed(std::string_view(buf.data(), static_cast<size_t>(n)));
        if (exitNow_) {
          Log("EXIT");
          return 0;
        }
      }
    }
    return 0;
  }

 private:
  struct Pending {
    double at;
    std::string bytes;
  };

  void Log(const std::string& what) {
    if (!log_) return;
    std::fprintf(log_, "%.1f %s\n", NowMs(), what.c_str());
    std::fflush(log_);
  }

  void Send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
      if (n > 0) done += static_cast<size_t>(n);
      else if (n < 0 && errno != EINTR && errno != EAGAIN) return;
    }
  }

  void Due(double now) {
    for (size_t i = 0; i < pending_.size();) {
      if (pending_[i].at <= now) {
        Send(pending_[i].bytes);
        pending_.erase(pending_.begin() + static_cast<long>(i));
      } else {
        ++i;
      }
    }
    if (goAt_ > 0 && now >= goAt_) {
      goAt_ = 0;
      Log("GO");
      if (o_.splitGo) {
        Send("G");
        pending_.push_back({now + 100, "O"});
      } else {
        Send("GO");
      }
      initMode_ = true;
      block_.clear();
      lastBlockByte_ = now;
    }
    if (initMode_ && !block_.empty() && now - lastBlockByte_ > 3000) {
      Log("INIT short " + std::to_string(block_.size()));
      initMode_ = false;
    }
  }

  void Feed(std::string_view bytes) {
    for (char c : bytes) {
      if (initMode_) {
        block_ += c;
        lastBlockByte_ = NowMs();
        if (block_.size() == zel::kInitBlockSize) {
          std::string_view want = zel::InitBlockBytes();
          size_t bad = 0;
          while (bad < want.size() && block_[bad] == want[bad]) ++bad;
          if (bad == want.size()) {
            Log("INIT ok");
            initialised_ = true;
          } else {
            Log("INIT bad " + std::to_string(bad));
          }
          initMode_ = false;
        }
        continue;
      }
      if (c == '\r') {
        Line(line_);
        line_.clear();
        if (exitNow_) return;
      } else {
        line_ += c;
      }
    }
  }

  void Line(const std::string& l) {
    if (l.empty()) {
      Log("CR");
      if (transmitting_) {
        Log("END " + signal_ + " " + std::to_string(static_cast<long>(NowMs() - txStart_)));
        transmitting_ = false;
      }
      return;
    }
    if (l == "/c") {
      Log("CHECK");
      if (o_.needInit && !initialised_) {
        if (++unanswered_ % 4 == 0 && goAt_ == 0) goAt_ = NowMs() + o_.goAfterMs;
        return;
      }
      if (o_.silent) return;
      if (badChecks_ < o_.badChecks) {
        ++badChecks_;
        return;
      }
      std::string answer = o_.garbage ? "Ok!\r\n" : "Ok\r\n";
      pending_.push_back({NowMs() + o_.slowMs, answer});
      Log("ANSWER " + Escape(answer));
      return;
    }
    int d = 0, s = 0;
    char tail = 0;
    if (l.size() > 2 && l.compare(0, 2, "/t") == 0 &&
        std::sscanf(l.c_str() + 2, "%d,%d%c", &d, &s, &tail) == 2 && d >= 0 && s >= 0) {
      signal_ = std::to_string(d) + "," + std::to_string(s);
      Log("SIGNAL " + signal_);
      transmitting_ = true;
      txStart_ = NowMs();
      if (o_.exitAfterSignals > 0 && ++signals_ >= o_.exitAfterSignals) exitNow_ = true;
      return;
    }
    Log("JUNK " + Escape(l));
  }

  const Options& o_;
  int fd_;
  FILE* log_;
  double start_ = 0;
  double goAt_ = 0;
  std::vector<Pending> pending_;
  std::string line_;
  bool transmitting_ = false;
  std::string signal_;
  double txStart_ = 0;
  int badChecks_ = 0;
  int unanswered_ = 0;
  int signals_ = 0;
  bool exitNow_ = false;
  bool initMode_ = false;
  bool initialised_ = false;
  std::string block_;
  double lastBlockByte_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](int& out) {
      if (i + 1 >= argc || !ParseInt(argv[i + 1], out)) {
        Usage();
        std::exit(2);
      }
      ++i;
    };
    if (a == "--link" && i + 1 < argc) o.link = argv[++i];
    else if (a == "--log" && i + 1 < argc) o.logPath = argv[++i];
    else if (a == "--silent") o.silent = true;
    else if (a == "--garbage") o.garbage = true;
    else if (a == "--need-init") o.needInit = true;
    else if (a == "--split-go") o.splitGo = true;
    else if (a == "--slow") value(o.slowMs);
    else if (a == "--bad-checks") value(o.badChecks);
    else if (a == "--go-after") value(o.goAfterMs);
    else if (a == "--exit-after-signals") value(o.exitAfterSignals);
    else if (a == "--help" || a == "-h") {
      Usage(stdout);
      return 0;
    } else if (a == "--version") {
      std::printf("torvan-sim (Zellomat) %s\n", ZEL_VERSION);
      return 0;
    } else {
      Usage();
      return 2;
    }
  }

  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::perror("torvan-sim: pseudo-terminal");
    return 1;
  }
  const char* slavePath = ptsname(master);
  if (!slavePath) {
    std::perror("torvan-sim: ptsname");
    return 1;
  }
  std::string path = slavePath;
  // Hold the device end open ourselves: the line stays up between zel's opens and closes, and
  // it starts raw (no echo) before zel configures it.
  int slave = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    std::perror("torvan-sim: open device end");
    return 1;
  }
  termios t{};
  if (tcgetattr(slave, &t) == 0) {
    cfmakeraw(&t);
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    tcsetattr(slave, TCSANOW, &t);
  }
  if (tcgetattr(master, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(master, TCSANOW, &t);
  }

  FILE* log = nullptr;
  if (o.logPath == "-") log = stderr;
  else if (!o.logPath.empty() && !(log = std::fopen(o.logPath.c_str(), "w"))) {
    std::perror("torvan-sim: log");
    return 1;
  }
  if (!o.link.empty()) {
    unlink(o.link.c_str());
    if (symlink(path.c_str(), o.link.c_str()) != 0) {
      std::perror("torvan-sim: link");
      return 1;
    }
  }

  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);

  std::printf("%s\n", path.c_str());
  std::fflush(stdout);

  int rc = Sim(o, master, log).Run();
  if (!o.link.empty()) unlink(o.link.c_str());
  if (log && log != stderr) std::fclose(log);
  close(slave);
  close(master);
  return rc;
}
