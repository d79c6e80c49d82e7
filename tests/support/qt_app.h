#pragma once
// One QApplication for a whole test executable, made on first use (offscreen in ctest).

#include <QApplication>
#include <QTimer>
#include <functional>

namespace zel::test {

inline QApplication& QtApp() {
  static int argc = 1;
  static char name[] = "zel-tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// Runs `fn` once the event loop runs again (a modal dialog's exec, say).
inline void Later(std::function<void()> fn, int ms = 0) {
  QTimer::singleShot(ms, QtApp().instance(), std::move(fn));
}

}  // namespace zel::test
