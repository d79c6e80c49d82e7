#pragma once
// Fakes of the ports for unit tests of logic.

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/time_calc.h"
#include "core/ui_port.h"

namespace zel::test {

// A clock that stands where it is told; Advance moves it.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(DTNum t = 20240315190000) { Set(t); }
  void Set(DTNum t) {
    DateNum d = DatePart(t);
    int h = TimePart(t);
    now_ = {d / 10000, (d / 100) % 100, d % 100, h / 10000, (h / 100) % 100, h % 100};
  }
  DTNum Get() const { return ToDT(now_); }
  void AdvanceSeconds(int n) {
    Set(AddSeconds(Get(), n));
    mono_ += static_cast<int64_t>(n) * 1000;
  }
  void AdvanceMs(int64_t ms) {
    mono_ += ms;
    subMs_ += ms;
    while (subMs_ >= 1000) {
      subMs_ -= 1000;
      Set(AddSeconds(Get(), 1));
    }
  }
  LocalTime Now() const override { return now_; }
  int64_t MonotonicMs() const override { return mono_; }

 private:
  LocalTime now_;
  int64_t mono_ = 0;
  int64_t subMs_ = 0;
};

// An event pump that advances a FakeClock instead of waiting.
class FakePump final : public EventPump {
 public:
  explicit FakePump(FakeClock& c) : clock_(c) {}
  void ProcessFor(int ms) override {
    clock_.AdvanceMs(ms);
    ++calls;
  }
  int calls = 0;

 private:
  FakeClock& clock_;
};

// Records every box; questions are answered Yes or No from `answers` (front first), else
// `defaultAnswer`, else their default.
class FakeUi final : public Ui {
 public:
  struct Box {
    std::string title, text;
    bool question = false;
    bool notice = false;  // shown without waiting (Notify)
  };
  void Message(const std::string& title, const std::string& text, MsgIcon) override {
    boxes.push_back({title, text, false});
    if (onMessage) onMessage();  // what runs while a real box waits
  }
  // Recorded like a box, but nothing waits for it.
  void Notify(const std::string& title, const std::string& text, MsgIcon) override {
    boxes.push_back({title, text, false, true});
  }
  Answer Ask(const std::string& title, const std::string& text, bool defaultYes, int) override {
    boxes.push_back({title, text, true});
    if (!answers.empty()) {
      bool a = answers.front();
      answers.pop_front();
      return a ? Answer::Yes : Answer::No;
    }
    return defaultAnswer.value_or(defaultYes) ? Answer::Yes : Answer::No;
  }
  void Beep() override { ++beeps; }

  std::vector<Box> boxes;
  std::deque<bool> answers;
  std::optional<bool> defaultAnswer;
  int beeps = 0;
  std::function<void()> onMessage;
};

}  // namespace zel::test
