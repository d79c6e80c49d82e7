#pragma once
// Signals as events of the Qt event loop: the handler only writes the signal number to a socket
// pair (async-signal-safe), and a notifier on the other end calls back in the loop's thread.

#include <functional>
#include <initializer_list>
#include <memory>

class QSocketNotifier;

namespace zel {

// Routes the signals `sigs` to `onSignal`, called once for the signals that arrived together,
// with the first one's number. The route lasts as long as the returned notifier; one route per process.
// Nullptr when the socket pair cannot be made: the signals then keep their default action.
std::unique_ptr<QSocketNotifier> RouteSignals(std::initializer_list<int> sigs,
                                              std::function<void(int sig)> onSignal);

}  // namespace zel
