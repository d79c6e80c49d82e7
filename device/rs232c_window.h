#pragma once
// The runner window Rs232c: small, blue, borderless, centred, closed to input, with three white
// labels. Its timer TimerStep drives a MacroRunner until the runner closes.

#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>
#include <string>

#include "device/macro_runner.h"

class QLabel;

namespace zel {

class Rs232c final : public QDialog {
  Q_OBJECT
 public:
  Rs232c(MacroRunner& runner, Ui& ui, QWidget* parent = nullptr);

  // Shows the window modally with the first tick 100 ms ahead; returns when the runner has closed.
  void Run();

  // Called after an unexpected failure inside a tick has been shown; the program must end. The
  // default leaves every event loop with exit code 1.
  std::function<void()> onFatal;

 protected:
  void closeEvent(QCloseEvent* e) override;
  void reject() override;

 private:
  void OnTick();
  void ShowLabels();

  MacroRunner& runner_;
  Ui& ui_;
  QLabel* msg1_;
  QLabel* msg2_;
  QLabel* msg3_;
  QTimer TimerStep;
  bool done_ = false;
};

// The caller's side of a run: creates the runner and its window, runs the macro and returns when
// the window has closed. The caller pauses its own timers around it. `onFatal`, when set, replaces
// the window's default end after an unexpected failure.
void RunMacroWindow(RunnerContext ctx, QWidget* parent = nullptr,
                    std::function<void()> onFatal = {});

}  // namespace zel
