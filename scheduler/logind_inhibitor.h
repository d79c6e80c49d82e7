#pragma once
// The sleep lock through logind's D-Bus API: a "block" inhibitor for sleep and idle, and the
// PrepareForSleep signal that tells of a resume. Every call is asynchronous: a slow or missing
// logind never holds up the scheduler.

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

#include "scheduler/power.h"

namespace zel {

class LogindInhibitor final : public QObject, public SleepInhibitor {
  Q_OBJECT
 public:
  // `bus` is the system bus in the program; `log` gets one line when there is no logind.
  LogindInhibitor(QDBusConnection bus, std::ostream& log, QObject* parent = nullptr);

  void Hold(const std::string& why) override;
  void Release() override;
  bool Lost() const override { return lost_; }
  // A lock is held now (its descriptor is open).
  bool Holding() const { return fd_.isValid(); }
  // Calls logind refused or did not answer.
  int failures() const { return failures_; }
  // Called when the machine has woken up.
  std::function<void()> onResumed;

 private slots:
  void PrepareForSleep(bool start);

 private:
  void Unavailable(const std::string& detail);

  QDBusConnection bus_;
  std::ostream& log_;
  bool told_ = false;
  bool lost_ = false;
  int failures_ = 0;
  uint64_t generation_ = 0;
  QDBusUnixFileDescriptor fd_;
};

}  // namespace zel
