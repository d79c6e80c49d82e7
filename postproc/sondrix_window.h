#pragma once
// sondrix's one window, "変換中": small, fixed size, light magenta, two lines of text (the
// second three lines high), and the message boxes of the job.
//
// Like every box of zel, the boxes honour two switches of the environment, for tests:
//   ZEL_UI_LOG=1   each box is also written to standard error as one line "title<TAB>text";
//   ZEL_UI_AUTO=1  nothing is shown, the box counts as answered (the line is still written).

#include <QLabel>
#include <QWidget>

#include "postproc/sondrix_job.h"

namespace zel::postproc {

class SondrixWindow final : public QWidget, public JobView {
 public:
  SondrixWindow();
  void ShowStatus(const std::string& line1, const std::string& line2) override;
  void Warn(const std::string& title, const std::string& text) override;
  void Plain(const std::string& text) override;

  // The program may close the window; the user may not while work runs.
  void AllowClose() { closable_ = true; }

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  void Box(const std::string& title, const std::string& text, bool warning);

  QLabel* line1_;
  QLabel* line2_;
  bool log_, auto_;
  bool closable_ = false;
};

}  // namespace zel::postproc
