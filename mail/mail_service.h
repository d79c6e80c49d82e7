#pragma once
// The mail work of the running program. One worker thread runs the mail checks, the sends and
// the mail test's network steps in order, with their attempts and pauses; the scheduler's tick
// never waits for it. Only the tick touches the schedule: between passes it takes what the
// worker fetched, registers a request and hands the answer back.
//
// Nothing is lost: a fetched message is written sealed and flushed to a spool file before it is
// deleted on the server; its answer becomes the pending mail (a file too) before the spool file
// goes; handled messages are remembered, so one whose deletion was lost is deleted, not answered
// twice.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/schedule.h"
#include "core/start_notice.h"
#include "mail/mail_rules.h"
#include "mail/mail_settings.h"
#include "mail/mail_transport.h"
#include "core/mail_tick.h"

namespace zel {

inline constexpr const char* kMailPendingFile = "MailPending.DAT";
inline constexpr const char* kMailSpoolFile = "MailSpool.DAT";
inline constexpr const char* kMailUidlFile = "MailUidl.DAT";

struct MailOptions {
  MailBounds bounds;
  int pauseMs = 5500;  // a pause between attempts (the clock's seconds change six times)
  std::filesystem::path keyPath = UserKeyPath();
};

class MailService final : public MailTickPort, public StartNotice {
 public:
  using Job = std::function<void(const std::atomic<bool>& stop)>;

  // `showRegistered` selects a system in the main window and shows its list.
  MailService(std::filesystem::path dir, const Clock& clock, Schedule& sched,
              std::vector<std::string>& rireki, std::function<void(int)> showRegistered,
              MailOptions opts = {});
  ~MailService() override;  // Shutdown
  // Stops the worker within about a second and takes in its last history lines; a fetched
  // message not yet handled stays in the spool for the next start.
  void Shutdown();

  const MailSettings& Current() const { return settings_; }
  const std::filesystem::path& Dir() const { return dir_; }
  // New settings from the mail dialog's "OK" (saved by the caller).
  void Apply(const MailSettings& s) { settings_ = s; }
  const std::optional<UserKey>& Key() const { return key_; }
  const MailOptions& Options() const { return opts_; }

  // The tick's mail steps.
  MailTickSettings Settings() const override;
  bool SendPendingMail() override;
  bool MailQuietAhead(int minutes) override;
  void PollMailbox() override;
  bool Busy() const override;
  void BetweenPasses() override;

  // The notice of a start macro that ran to its end (CurSys, CurPgm): queued, never waited for.
  void SendStartNotice(const std::string& comment) override;

  // Ends the job running now (a check, a send) and drops queued checks; the mail test calls it
  // so that it never queues behind a hung server.
  void StopCheck();
  // Runs `job` on the worker after the jobs queued before it.
  void Submit(Job job);
  // One pause; false when stopped.
  bool Pause(const std::atomic<bool>& stop);
  // Runs what the worker handed back until it is idle or `ms` passed (tests); true when idle.
  bool WaitIdle(int ms);
  bool HasPending() const { return hasPending_.load(); }

 private:
  struct Pending {
    Mail mail;
    std::string sentText, lastError;
    std::string uid;  // the message it answers (none for notices)
  };
  struct Task {
    Job job;
    bool check = false;
    // Bookkeeping of a message already registered: run even at shutdown (with the stop set),
    // or the next start would handle that message again.
    bool finish = false;
  };
  void Enqueue(Job job, bool check, bool finish = false);
  void Loop();
  // Worker side.
  void Check(const MailSettings& s, const std::atomic<bool>& stop);
  void Answer(const std::string& uid, std::optional<Mail> mail, std::string sentText,
              std::string history, const MailSettings& s, const std::atomic<bool>& stop);
  void Notice(Mail mail, const MailSettings& s, const std::atomic<bool>& stop);
  bool SendPendingSteps(const MailSettings& s, const std::atomic<bool>& stop);
  bool TrySend(const MailSettings& s, const std::atomic<bool>& stop);
  void SetPending(std::optional<Pending> p);
  void SavePending();
  void RememberUid(const std::string& uid);
  void Hist(const std::string& text);
  void ToGui(std::function<void()> fn, bool history = false);
  // GUI side.
  void HandleFetched(const std::string& uid, const std::string& raw);

  std::filesystem::path dir_;
  const Clock& clock_;
  Schedule& sched_;
  std::vector<std::string>& rireki_;
  std::function<void(int)> showRegistered_;
  MailOptions opts_;
  MailSettings settings_;
  std::optional<UserKey> key_;
  ReplyLimiter limiter_;

  // Worker-owned.
  std::optional<Pending> pending_;
  std::deque<std::string> handled_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Task> queue_;
  struct GuiEvent {
    std::function<void()> fn;
    bool history = false;
  };
  std::vector<GuiEvent> toGui_;
  bool running_ = false, runningCheck_ = false, stopping_ = false;
  std::atomic<bool> jobStop_{false};
  std::atomic<bool> hasPending_{false};
  std::thread worker_;
};

}  // namespace zel
