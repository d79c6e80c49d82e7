#pragma once
// The start notification mail sent at the normal end of a start macro.

#include <string>

#include "core/schedule.h"

namespace zel {

class StartNotice {
 public:
  virtual ~StartNotice() = default;
  // Builds and queues the notification asked for by the reservation's comment; does nothing
  // when the comment asks for none.
  virtual void SendStartNotice(const std::string& comment) = 0;
  // The notice that reservation `g` of system `sys` (as it stood before it was moved on) passed
  // `times` occurrences without a start, `why` telling the reason; sent only to a reservation
  // whose comment asks for start notices.
  virtual void SendMissedNotice(const Schedule& sched, int sys, const Pgm& g, int times,
                                const std::string& why) {
    (void)sched, (void)sys, (void)g, (void)times, (void)why;
  }
  // Another notice to the start notice's address of reservation (`sys`, `pgm`) (a recording
  // that stays silent): its subject marked with `mark` in front, `body` in place of its own.
  virtual void SendRecordingNotice(const Schedule& sched, int sys, int pgm, const std::string& mark,
                                   const std::string& body) {
    (void)sched, (void)sys, (void)pgm, (void)mark, (void)body;
  }
};

// Stands in until mail is wired.
class NoStartNotice final : public StartNotice {
 public:
  void SendStartNotice(const std::string&) override {}
};

}  // namespace zel
