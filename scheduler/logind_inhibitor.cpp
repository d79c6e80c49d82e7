/*
 * Keeps the machine awake by holding a file descriptor from logind; the lock lasts as long as the
 * descriptor is open. Hold sends a request and returns at once, and the answer arrives later in
 * the watcher's handler. Hold and Release both raise generation_, which lets the handler recognise
 * an outdated answer.
 */
#include "scheduler/logind_inhibitor.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <ostream>

namespace zel {

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");

}  // namespace

LogindInhibitor::LogindInhibitor(QDBusConnection bus, std::ostream& log, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), log_(log) {
  if (!bus_.isConnected()) {
    Unavailable("no system bus");
    return;
  }
  bus_.connect(kService, kPath, kManager, QStringLiteral("PrepareForSleep"), this,
               SLOT(PrepareForSleep(bool)));
}

void LogindInhibitor::Hold(const std::string& why) {
  // If Hold takes number 1 and Release then makes it 2, the answer to request 1 no longer matches
  // and is not stored.
  const uint64_t gen = ++generation_;
  lost_ = false;
  if (!bus_.isConnected()) return;
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kManager, "Inhibit");
  call << QStringLiteral("sleep:idle") << QStringLiteral("Zellomat") << QString::fromStdString(why)
       << QStringLiteral("block");
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, gen](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
    if (reply.isError()) {
      ++failures_;
      // Every error counts as a failure, but one for an outdated request says nothing about the
      // current lock.
      if (gen == generation_) lost_ = true;
      Unavailable(reply.error().message().toStdString());
      return;
    }
    // A newer Hold or a Release came meanwhile: this lock goes at once (its copy closes).
    if (gen != generation_) return;
    // The old lock closes only now that the new one is held: no gap between them.
    fd_ = reply.value();
  });
}

void LogindInhibitor::Release() {
  ++generation_;
  lost_ = false;
  // Replacing the stored descriptor with an empty one drops this object's hold on it.
  fd_ = QDBusUnixFileDescriptor();
}

void LogindInhibitor::PrepareForSleep(bool start) {
  // logind signals true before sleeping and false after waking; only the second is passed on.
  if (!start && onResumed) onResumed();
}

void LogindInhibitor::Unavailable(const std::string& detail) {
  if (told_) return;
  told_ = true;
  log_ << "zel: logind is not available (" << detail
       << "); the machine may sleep during reservations\n";
  log_.flush();
}

}  // namespace zel
