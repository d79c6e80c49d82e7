#pragma once
// The Ui port of the running program: modal message boxes with the Japanese titles.
//
// Black-box tests cannot press OK, so two switches are read from the environment:
//   ZEL_UI_LOG=1   every box is also written to standard error as one line "title<TAB>text"
//                  (line breaks of the text written as the two characters \n);
//   ZEL_UI_AUTO=1  nothing is shown; a question takes its default answer at once
//                  (a log line is still written, with "?Y" or "?N" appended after a TAB).
//
// While the schedule waits for the screen (ScreenHold, ui/zel_dialog.h) a box closes itself after
// its idle time without activity, or at once after its dialog has closed by idle time; a question
// so closed is Unanswered. ZEL_UI_LOG then adds the line "(idle close)<TAB>title".

#include <QString>
#include <string>

#include "core/ui_port.h"

class QMessageBox;
class QWidget;

namespace zel {

class QtUi final : public Ui {
 public:
  QtUi();
  void Message(const std::string& title, const std::string& text,
               MsgIcon icon = MsgIcon::Warning) override;
  void Notify(const std::string& title, const std::string& text,
              MsgIcon icon = MsgIcon::Warning) override;
  Answer Ask(const std::string& title, const std::string& text, bool defaultYes = true,
             int idleMs = 0) override;
  void Beep() override;

  // The usual idle time of a box (65 s).
  void SetBoxIdleMs(int ms) { boxIdleMs_ = ms; }

  bool automatic() const { return auto_; }

 private:
  bool log_ = false;
  bool auto_ = false;
  int boxIdleMs_;

  // Shows `box` modally under the idle rule; false when it closed without an answer.
  bool Exec(QMessageBox& box, const std::string& title, int idleMs, int& result);
};

// The text as a box shows it: CR LF and lone CR become line feeds.
QString BoxText(const std::string& text);
// The one-line form written by ZEL_UI_LOG.
std::string LogLine(const std::string& title, const std::string& text);

}  // namespace zel
