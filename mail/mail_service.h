#pragma once
// The mail work of the running program. One worker thread runs the mail checks, the sends and
// the mail test's network steps in order, with their attempts and pauses, and reads and decodes
// every fetched message; the scheduler's tick never waits for it. Only the tick touches the
// schedule: between passes it takes a request the worker read, registers it and stores it as
// handled, while the worker waits.
//
// Exactly once: a message is deleted on the server only once it is handled, and handling it is
// one save of a set of files: the reservation files (a request), the pending answer or forward
// and the handled message's UIDL together. A restart after a kill at any point either finds the
// message unhandled (nothing of it was saved: it is handled again) or handled (it is deleted
// and its stored answer sent, never registered or answered twice).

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
#include "core/file_set.h"
#include "core/mail_tick.h"

namespace zel {

class PgmSaver;

inline constexpr const char* kMailPendingFile = "MailPending.DAT";
// A fetched message an earlier version had already deleted on the server: handled at start.
inline constexpr const char* kMailSpoolFile = "MailSpool.DAT";
inline constexpr const char* kMailUidlFile = "MailUidl.DAT";

// The points between fetching a message and its answer having gone (a test may stop there).
inline constexpr const char* kMailAtFetched = "fetched";  // read, nothing of it saved
inline constexpr const char* kMailAtStored = "stored";    // handled and saved, not yet deleted
inline constexpr const char* kMailAtDeleted = "deleted";  // deleted on the server, not yet sent
inline constexpr const char* kMailAtSent = "sent";        // accepted by the server, still pending

struct MailOptions {
  MailBounds bounds;
  int pauseMs = 5500;  // a pause between attempts (the clock's seconds change six times)
  std::filesystem::path keyPath = UserKeyPath();
  // Called at each of the points above (on the worker).
  std::function<void(std::string_view point)> at;
};

// The line a forward ends with when it leaves out part of the message: `bodyChars` characters of
// its body beyond the bound, and `rawBytes` bytes the transport did not take (-1: unknown).
std::string ShortenedMark(size_t bodyChars, bool rawCut, long long rawBytes);

class MailService final : public MailTickPort, public StartNotice {
 public:
  using Job = std::function<void(const std::atomic<bool>& stop)>;

  // `showRegistered` selects a system in the main window and shows its list.
  MailService(std::filesystem::path dir, PgmSaver& saver, const Clock& clock, Schedule& sched,
              std::vector<std::string>& rireki, std::function<void(int)> showRegistered,
              MailOptions opts = {});
  ~MailService() override;  // Shutdown
  // Stops the worker within about a second and takes in its last history lines; a fetched
  // message not yet handled stays on the server for the next start, and start notices still
  // queued become the pending mail.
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
  // Another notice to a start-notice address (a recording that stays silent), sent as the start
  // notices are.
  void SendNotice(const Mail& mail);
  void SendRecordingNotice(const Schedule& sched, int sys, int pgm, const std::string& mark,
                           const std::string& body) override;
  // The notice of a window that passed unstarted, by the same road.
  void SendMissedNotice(const Schedule& sched, int sys, const Pgm& g, int times,
                        const std::string& why) override;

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
    std::optional<Mail> notice;  // a start notice: stored as the pending mail at exit
  };
  // A request read by the worker, registered between passes while the worker waits.
  struct Handoff {
    std::mutex m;
    std::condition_variable cv;
    enum { Waiting, Done, Dropped } state = Waiting;
    bool stored = false;  // handled and saved: the message may go
    bool answer = false;  // an answer waits to be sent
  };
  void Enqueue(Job job, bool check = false, std::optional<Mail> notice = std::nullopt);
  void Loop();
  void At(const char* point) const;
  // Worker side.
  void Check(const MailSettings& s, const std::atomic<bool>& stop);
  // Handles one read message (with `pop` when it still lies on the server, deleted there once
  // its handling is saved); true when an answer waits to be sent.
  bool Handle(const std::string& uid, const std::string& raw, bool rawCut, long long rawSize,
              const MailSettings& s, const std::atomic<bool>& stop, Pop3Session* pop);
  bool Handled(const std::string& uid) const;
  void Notice(Mail mail, const MailSettings& s, const std::atomic<bool>& stop);
  bool SendPendingSteps(const MailSettings& s, const std::atomic<bool>& stop);
  bool TrySend(const MailSettings& s, const std::atomic<bool>& stop);
  void SetPending(std::optional<Pending> p);
  void SavePending();
  // The pending answer and the handled messages' file as `pending` and `handled` would write
  // them (the pending file only when `pending` is set).
  std::vector<SetFile> HandledFiles(const std::optional<Pending>& pending,
                                    const std::deque<std::string>& handled) const;
  // The message `uid` handled, with `answer` (if any) the new pending mail: `save` stores the
  // files (ok also when committed), then memory takes it (also unsaved with `keepUnsaved`).
  SetResult StoreHandled(const std::string& uid, const std::optional<Mail>& answer,
                         const std::string& sentText, bool keepUnsaved,
                         const std::function<SetResult(std::vector<SetFile>)>& save);
  void Hist(const std::string& text);
  void ToGui(std::function<void()> fn, bool history = false);
  // GUI side.
  void Register(Handoff& h, const std::string& uid, const ReadMessage& m, const MailSettings& s);

  std::filesystem::path dir_;
  PgmSaver& saver_;
  const Clock& clock_;
  Schedule& sched_;
  std::vector<std::string>& rireki_;
  std::function<void(int)> showRegistered_;
  MailOptions opts_;
  MailSettings settings_;
  std::optional<UserKey> key_;
  ReplyLimiter limiter_;

  // Worker-owned (the tick's while the worker waits for a registration).
  std::optional<Pending> pending_;
  std::deque<std::string> handled_;
  std::optional<std::string> spool_;  // a message an earlier version left: uid, LF, raw (tick's)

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
