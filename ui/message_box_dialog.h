#pragma once
// The Ui port of the running program: modal message boxes with the Japanese titles.
//
// Black-box tests cannot press OK, so two switches are read from the environment:
//   ZEL_UI_LOG=1   every box is also written to standard error as one line "title<TAB>text"
//                  (line breaks of the text written as the two characters \n);
//   ZEL_UI_AUTO=1  nothing is shown; a question takes its default answer at once
//                  (a log line is still written, with "?Y" or "?N" appended after a TAB).

#include <QString>
#include <string>

#include "core/ui_port.h"

class QWidget;

namespace zel {

class QtUi final : public Ui {
 public:
  QtUi();
  void Message(const std::string& title, const std::string& text,
               MsgIcon icon = MsgIcon::Warning) override;
  bool AskYesNo(const std::string& title, const std::string& text,
                bool defaultYes = true) override;
  void Beep() override;

  bool logging() const { return log_; }
  bool automatic() const { return auto_; }

 private:
  bool log_ = false;
  bool auto_ = false;
};

// The text as a box shows it: CR LF and lone CR become line feeds.
QString BoxText(const std::string& text);
// The one-line form written by ZEL_UI_LOG.
std::string LogLine(const std::string& title, const std::string& text);

}  // namespace zel
