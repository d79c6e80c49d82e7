#pragma once
// An in-memory serial port whose far end behaves like the controller: it answers every "/c" CR
// from a script. Every operation is recorded with the fake clock's time.

#include <cerrno>
#include <deque>
#include <string>
#include <vector>

#include "device/serial_port.h"
#include "support/fakes.h"

namespace zel::test {

class FakeSerial final : public SerialPort {
 public:
  explicit FakeSerial(FakeClock& clock) : clock_(clock) {}

  struct Op {
    int64_t ms;
    std::string what;  // "open", "discard-in", "discard-out", "config", "read", or the written bytes
  };
  std::vector<Op> ops;
  // Answer to each check, front first; when empty, `answer`.
  std::deque<std::string> answers;
  std::string answer = "Ok\r\n";
  // Every operation fails as on a pulled device.
  bool pulled = false;
  // OutQueue reports this many bytes for ever (a line that never drains).
  int stuckBytes = 0;
  std::string rx;

  // The written byte strings, in order.
  std::vector<std::string> Writes() const {
    std::vector<std::string> w;
    for (const auto& o : ops)
      if (IsWrite(o)) w.push_back(o.what);
    return w;
  }
  static bool IsWrite(const Op& o) {
    return o.what != "open" && o.what != "discard-in" && o.what != "discard-out" &&
           o.what != "config" && o.what != "read";
  }

  SerialStatus Open(int) override { return Rec("open"); }
  void Close() override {}
  bool IsOpen() const override { return true; }
  SerialStatus Configure() override { return Rec("config"); }
  SerialStatus DiscardIn() override {
    if (!pulled) rx.clear();
    return Rec("discard-in");
  }
  SerialStatus DiscardOut() override { return Rec("discard-out"); }
  SerialStatus Write(std::string_view bytes) override {
    SerialStatus s = Rec(std::string(bytes));
    if (s.ok() && bytes == "/c\r") {
      std::string a = answer;
      if (!answers.empty()) {
        a = answers.front();
        answers.pop_front();
      }
      rx += a;
    }
    return s;
  }
  int OutQueue(SerialStatus& status) override {
    status = pulled ? Fail() : SerialStatus::Ok();
    return pulled ? -1 : stuckBytes;
  }
  std::string TakeReceived(SerialStatus& status) override {
    status = Rec("read");
    std::string r;
    r.swap(rx);
    return pulled ? std::string() : r;
  }

 private:
  static SerialStatus Fail() { return SerialStatus::Fail(SerialFault::Other, EIO, "EIO"); }
  SerialStatus Rec(std::string what) {
    ops.push_back({clock_.MonotonicMs(), std::move(what)});
    return pulled ? Fail() : SerialStatus::Ok();
  }
  FakeClock& clock_;
};

}  // namespace zel::test
