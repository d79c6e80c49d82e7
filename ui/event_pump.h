#pragma once
// The EventPump of the running program: a local event loop, never a sleep on the UI thread.

#include "core/clock.h"

namespace zel {

class QtEventPump final : public EventPump {
 public:
  void ProcessFor(int ms) override;
};

}  // namespace zel
