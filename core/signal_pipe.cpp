/*
 * Turns signals into calls in the event loop by passing each signal number as one byte through a
 * socket pair.
 */
#include "core/signal_pipe.h"

#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace zel {
namespace {

// At file scope because a signal handler gets no context argument; the handler writes to [1], the
// notifier watches [0].
int signalFds[2] = {-1, -1};

void OnSignal(int sig) {
  unsigned char c = static_cast<unsigned char>(sig);
  // Only async-signal-safe work here: the event loop picks the byte up.
  [[maybe_unused]] ssize_t n = ::write(signalFds[1], &c, 1);
}

}  // namespace

std::unique_ptr<QSocketNotifier> RouteSignals(std::initializer_list<int> sigs,
                                              std::function<void(int sig)> onSignal) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalFds) != 0) return nullptr;
  auto notifier = std::make_unique<QSocketNotifier>(signalFds[0], QSocketNotifier::Read);
  QObject::connect(notifier.get(), &QSocketNotifier::activated,
                   [onSignal = std::move(onSignal)] {
                     unsigned char buf[16];
                     // Takes up to 16 waiting bytes at once: with 15 and 2 queued, only 15 is
                     // reported.
                     ssize_t n = ::read(signalFds[0], buf, sizeof buf);
                     if (n > 0) onSignal(buf[0]);
                   });
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  // Handlers go in last, once the socket pair and notifier they feed exist.
  for (int s : sigs) sigaction(s, &sa, nullptr);
  return notifier;
}

}  // namespace zel
