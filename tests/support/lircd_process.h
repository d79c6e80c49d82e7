#pragma once
// lircd for tests: the real daemon with its `file` driver, which writes the pulses and spaces it
// would transmit into a file, and a fake one (tests/data/lirc/fake_lircd.py) that misbehaves.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace zel::test {

// One NEC frame as the file driver wrote it: the 16-bit pre_data (the remote) and the code.
struct NecFrame {
  uint16_t pre = 0, code = 0;
  bool operator==(const NecFrame&) const = default;
};

// The frames in a file of "pulse N" / "space N" lines: a header pulse, then 32 bits, a long
// space for each one.
inline std::vector<NecFrame> DecodeNec(const fs::path& file) {
  std::vector<std::pair<bool, int>> marks;
  std::ifstream in(file);
  std::string kind;
  int us;
  while (in >> kind >> us) marks.push_back({kind == "pulse", us});
  std::vector<NecFrame> frames;
  for (size_t i = 0; i < marks.size(); ++i) {
    if (!marks[i].first || marks[i].second < 8000) continue;
    uint32_t bits = 0;
    size_t j = i + 2;  // past the header's space
    int n = 0;
    for (; n < 32 && j + 1 < marks.size(); ++n, j += 2) bits = bits << 1 | (marks[j + 1].second > 1000);
    if (n == 32) frames.push_back({static_cast<uint16_t>(bits >> 16), static_cast<uint16_t>(bits)});
    i = j;
  }
  return frames;
}

class LircdProcess {
 public:
  explicit LircdProcess(const fs::path& conf) {
    std::ofstream(out()).flush();
    child_ = std::make_unique<Child>(std::vector<std::string>{
        "lircd", "--nodaemon", "--driver=file", "--device=" + out().string(),
        "--output=" + socket(), "--pidfile=" + (dir_ / "lircd.pid").string(),
        "--logfile=" + log().string(), "--loglevel=trace", conf.string()});
    ready_ = WaitFor([&] { return Slurp(log()).find("ready") != std::string::npos; }, 10);
  }
  bool ready() const { return ready_; }
  std::string socket() const { return (dir_ / "lircd.socket").string(); }
  fs::path out() const { return dir_ / "sent.txt"; }
  fs::path log() const { return dir_ / "lircd.log"; }
  std::vector<NecFrame> Frames() const { return DecodeNec(out()); }
  // Milliseconds of the day at which the driver was given each code, from the log's stamps
  // ("Jan  3 20:08:55.457896 host lircd: Trace: file.c: sending, code: KEY_1").
  std::vector<double> SendTimes() const {
    std::vector<double> t;
    std::istringstream in(Slurp(log()));
    std::string line;
    while (std::getline(in, line)) {
      if (line.find("sending, code:") == std::string::npos || line.size() < 22) continue;
      const int h = std::stoi(line.substr(7, 2)), m = std::stoi(line.substr(10, 2));
      const double s = std::stod(line.substr(13, 9));
      t.push_back(((h * 60 + m) * 60 + s) * 1000);
    }
    return t;
  }

 private:
  TempDir dir_;
  std::unique_ptr<Child> child_;
  bool ready_ = false;
};

class FakeLircd {
 public:
  FakeLircd() {
    child_ = std::make_unique<Child>(std::vector<std::string>{
        "python3", std::string(ZEL_TEST_DATA) + "/lirc/fake_lircd.py", socket(), log().string()});
    ready_ = WaitFor([&] { return fs::exists(socket()); }, 10);
  }
  bool ready() const { return ready_; }
  std::string socket() const { return (dir_ / "lircd.socket").string(); }
  fs::path log() const { return dir_ / "commands.log"; }
  struct Command {
    int64_t epochMs;
    std::string text;
  };
  std::vector<Command> Commands() const {
    std::vector<Command> v;
    std::ifstream in(log());
    Command c;
    while (in >> c.epochMs && std::getline(in >> std::ws, c.text)) v.push_back(c);
    return v;
  }

 private:
  TempDir dir_;
  std::unique_ptr<Child> child_;
  bool ready_ = false;
};

}  // namespace zel::test
