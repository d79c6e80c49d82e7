#pragma once
// The controller check of start-up (Syokika): a state machine driven by a timer. Every Tick
// performs the state held (CheckStep) and returns the delay to the next tick, or nullopt when the
// window is to close. The dialog (syokika_dialog.h) shows its texts and buttons.

#include <optional>
#include <string>

#include "core/ui_port.h"
#include "device/torvan.h"

namespace zel {

inline constexpr char kSyokikaChecking[] = "確認中";
inline constexpr char kSyokikaConfirmed[] = "初期化を確認！";
inline constexpr char kSyokikaInitialising[] = "初期化します";
// The instructions shown after the fourth failed check, lines joined by CR LF.
extern const char kSyokikaInstructions[];

// The check's states; the old state numbers beside them.
enum class CheckStep {
  Configure,    // 0 port settings
  ResetRetries, // 1 retry count reset
  SendCrCr,     // 2 CR CR
  SendCheck,    // 3 the check command
  ReadAnswer,   // 4 the answer
  Passed,       // 5 passed
  WaitForGo,    // 10 waiting for "GO" from a controller put into its initialisation mode by hand
};

class PortCheck {
 public:
  enum class Outcome { Running, Passed, Failed };

  PortCheck(Torvan& torvan, Ui& ui);

  // Opening: the texts and the first delay (100 ms).
  int Open();
  // One timer event.
  std::optional<int> Tick();

  CheckStep CheckState() const { return state_; }
  const std::string& MesString() const { return mes_; }
  const std::string& RecString() const { return rec_; }
  // The three buttons and the window take input (WaitForGo only).
  bool ButtonsEnabled() const { return buttons_; }
  Outcome outcome() const { return outcome_; }
  // The serial failure that ended the check (outcome Failed).
  const SerialStatus& failure() const { return failure_; }

 private:
  // Ends the check on a serial failure; true when `s` failed.
  bool Fail(const SerialStatus& s);

  Torvan& torvan_;
  Ui& ui_;
  CheckStep state_ = CheckStep::Configure;
  int retry_ = 0;
  int interval_ = 100;
  std::string recv_;
  std::string mes_, rec_;
  bool buttons_ = false;
  Outcome outcome_ = Outcome::Running;
  SerialStatus failure_;
};

}  // namespace zel
