#pragma once
// The start-up splash: borderless, centred, yellow; closes itself after three seconds.

#include <QDialog>

namespace zel {

inline constexpr int kSplashMs = 3000;

class SplashWindow : public QDialog {
  Q_OBJECT
 public:
  explicit SplashWindow(int ms = kSplashMs, QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent*) override {}  // takes no input
  void closeEvent(QCloseEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  int ms_;
  bool done_ = false;
};

}  // namespace zel
