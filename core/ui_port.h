#pragma once
// How logic talks to the user: message boxes, Yes/No questions, the beep.
// The Qt implementation lives in ui/; tests use a fake that records calls and answers from a script.

#include <string>

namespace zel {

enum class MsgIcon { Information, Warning, Critical, Question };

class Ui {
 public:
  virtual ~Ui() = default;
  // A modal message box with OK.
  virtual void Message(const std::string& title, const std::string& text,
                       MsgIcon icon = MsgIcon::Warning) = 0;
  // A modal Yes/No question; true for Yes. `defaultYes` names the default button.
  virtual bool AskYesNo(const std::string& title, const std::string& text,
                        bool defaultYes = true) = 0;
  virtual void Beep() = 0;
};

}  // namespace zel
