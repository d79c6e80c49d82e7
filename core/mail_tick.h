#pragma once
// The mail work of the scheduler tick, as the tick sees it. The mail code implements it; the
// scheduler only calls it.

namespace zel {

// The mail settings the tick reads.
struct MailTickSettings {
  bool enabled = false;         // "メール予約を行う"
  int intervalSec = 600;        // check interval (held as seconds)
  int firstHour = 0;            // first and last hour of the daily check window
  int lastHour = 23;
  bool quietWhileRecording = false;  // "録音中はメールチェックしない"
};

// The mail operations of the tick.
class MailTickPort {
 public:
  virtual ~MailTickPort() = default;
  virtual MailTickSettings Settings() const = 0;
  // True when nothing is left waiting to be sent.
  virtual bool SendPendingMail() = 0;
  // True when no reservation starts or ends within `minutes`.
  virtual bool MailQuietAhead(int minutes) = 0;
  virtual void PollMailbox() = 0;
  // A check or send started by these calls still runs on the mail worker: the mail steps of the
  // tick wait for its end (passes go on).
  virtual bool Busy() const { return false; }
  // Called by every tick after its pass: takes what the mail worker handed back.
  virtual void BetweenPasses() {}
};

}  // namespace zel
