#pragma once
// How logic talks to the user: message boxes, Yes/No questions, the beep.
// The Qt implementation lives in ui/; tests use a fake that records calls and answers from a script.

#include <string>

namespace zel {

enum class MsgIcon { Information, Warning, Critical, Question };

// How a question ended. Unanswered: nobody answered within its idle time (the box closed itself
// so that the schedule could go on); each caller decides what that means.
enum class Answer { Yes, No, Unanswered };

class Ui {
 public:
  virtual ~Ui() = default;
  // A modal message box with OK.
  virtual void Message(const std::string& title, const std::string& text,
                       MsgIcon icon = MsgIcon::Warning) = 0;
  // A box with OK that does not make the caller wait: it stays until OK or its idle time
  // (the macro runner's failures, which must not hold the schedule). The same box already on
  // the screen is not shown twice.
  virtual void Notify(const std::string& title, const std::string& text,
                      MsgIcon icon = MsgIcon::Warning) {
    Message(title, text, icon);
  }
  // A modal Yes/No question. `defaultYes` names the default button; `idleMs` replaces the usual
  // idle time after which an unanswered question closes (0: the usual one).
  virtual Answer Ask(const std::string& title, const std::string& text, bool defaultYes = true,
                     int idleMs = 0) = 0;
  // For callers where an unanswered question may safely count as No.
  bool AskYesNo(const std::string& title, const std::string& text, bool defaultYes = true) {
    return Ask(title, text, defaultYes) == Answer::Yes;
  }
  virtual void Beep() = 0;
};

}  // namespace zel
