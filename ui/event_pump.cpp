/*
 * Runs a nested event loop until a timer quits it.
 */
#include "ui/event_pump.h"

#include <QEventLoop>
#include <QTimer>

namespace zel {

void QtEventPump::ProcessFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms < 0 ? 0 : ms, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace zel
