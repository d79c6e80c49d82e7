/*
 * Fetches, answers and sends mail on one worker thread, while changes to the schedule and the
 * history are handed back through toGui_ and run by BetweenPasses or, for history lines, also by
 * Shutdown. A message goes from Check to HandleFetched, which registers and decides, and on to
 * Answer, which stores and sends the reply. mu_ guards the queues and flags; pending_ and handled_
 * go without it, because jobs run one at a time and the constructor and Shutdown use them only
 * while no worker runs. At most one mail is pending at a time.
 */
#include "mail/mail_service.h"

#include <chrono>

#include "core/data_files.h"
#include "core/file_io.h"
#include "core/rireki.h"
#include "core/text.h"
#include "core/time_calc.h"
#include "mail/mail_request.h"

namespace zel {
namespace {

// Tries, with a Pause between two of them: Stat gets twenty in a check; before a send it gets
// seven, and so does SendMail.
constexpr int kStatAttempts = 20;
constexpr int kSendAttempts = 7;
constexpr int kRetrPauses = 4;
constexpr size_t kHandledKept = 200;

// Fields of the pending file take one line each; a CR or LF inside one would shift those after it.
std::string OneLine(std::string s) {
  for (char& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  return s;
}

int Hour2(const std::string& h) { return h.empty() ? 0 : std::atoi(h.c_str()); }

}  // namespace

MailService::MailService(std::filesystem::path dir, const Clock& clock, Schedule& sched,
                         std::vector<std::string>& rireki, std::function<void(int)> showRegistered,
                         MailOptions opts)
    : dir_(std::move(dir)),
      clock_(clock),
      sched_(sched),
      rireki_(rireki),
      showRegistered_(std::move(showRegistered)),
      opts_(std::move(opts)) {
  key_ = LoadUserKey(opts_.keyPath, true);
  settings_ = LoadMailSettings(dir_, key_);

  // What an earlier run left: the pending mail, the handled messages, a fetched message.
  if (auto bytes = ReadFileBytes(dir_, kMailUidlFile)) {
    size_t p = 0;
    while (p < bytes->size()) {
      size_t e = bytes->find('\n', p);
      if (e == std::string::npos) e = bytes->size();
      std::string uid = TrimBlanks(std::string_view(*bytes).substr(p, e - p));
      // RememberUid ends its lines with CRLF, while the split here is at LF.
      if (!uid.empty() && uid.back() == '\r') uid.pop_back();
      if (!uid.empty()) handled_.push_back(uid);
      p = e + 1;
    }
  }
  if (auto bytes = ReadFileBytes(dir_, kMailPendingFile); bytes && key_) {
    if (auto text = OpenText(*key_, *bytes)) {
      std::vector<std::string> f;
      size_t p = 0;
      // Seven single lines, then the body with its own line breaks. A text cut short, or one
      // without a recipient, is ignored.
      for (int k = 0; k < 7; ++k) {
        size_t e = text->find('\n', p);
        if (e == std::string::npos) break;
        f.push_back(text->substr(p, e - p));
        p = e + 1;
      }
      if (f.size() == 7 && !f[0].empty()) {
        Pending pd;
        // Mail holds its body third, the file holds it last, hence the jump in the indices.
        pd.mail = {f[0], f[1], text->substr(p), f[2], f[3]};
        pd.sentText = f[4];
        pd.lastError = f[5];
        pd.uid = f[6];
        pending_ = pd;
        hasPending_ = true;
      }
    }
  }
  if (auto bytes = ReadFileBytes(dir_, kMailSpoolFile); bytes && key_) {
    if (auto text = OpenText(*key_, *bytes)) {
      const size_t nl = text->find('\n');
      // The first line is the server's id of the message, the rest its raw bytes. With an empty id
      // an earlier answer cannot be recognised, and the message is handled again.
      const std::string uid = text->substr(0, nl);
      const std::string raw = nl == std::string::npos ? std::string() : text->substr(nl + 1);
      // Answered before the restart (its answer may still be the pending mail).
      const bool answered =
          !uid.empty() && (std::find(handled_.begin(), handled_.end(), uid) != handled_.end() ||
                           (pending_ && pending_->uid == uid));
      // An unanswered message waits for BetweenPasses like a fresh one, because HandleFetched may
      // change the schedule.
      if (answered)
        DeleteNoCase(dir_, kMailSpoolFile);
      else
        toGui_.push_back({[this, uid, raw] { HandleFetched(uid, raw); }});
    }
  }
  // Started last, so that the restoring above needs no lock.
  worker_ = std::thread([this] { Loop(); });
}

MailService::~MailService() { Shutdown(); }

// Waiting jobs marked `finish` are taken out and run here after the worker has ended; other
// waiting jobs are dropped. A second call, as from the destructor, finds nothing left to do.
void MailService::Shutdown() {
  std::deque<Task> finish;
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
    jobStop_ = true;
    for (Task& t : queue_)
      if (t.finish) finish.push_back(std::move(t));
    queue_.clear();
  }
  cv_.notify_all();
  if (worker_.joinable()) worker_.join();
  // The worker is gone: the answers of registered messages are stored here, nothing is sent.
  const std::atomic<bool> stopped{true};
  for (Task& t : finish) t.job(stopped);
  // Collected after the jobs, which add history lines of their own. A waiting HandleFetched is not
  // run: its message is still in the spool file for the next start.
  std::vector<GuiEvent> events;
  {
    std::lock_guard lk(mu_);
    events.swap(toGui_);
  }
  for (GuiEvent& e : events)
    if (e.history) e.fn();
}

MailTickSettings MailService::Settings() const {
  MailTickSettings t;
  t.enabled = settings_.MailEnable;
  t.intervalSec = settings_.MailIntervalSec;
  t.firstHour = Hour2(settings_.MailStartHour);
  t.lastHour = Hour2(settings_.MailEndHour);
  t.quietWhileRecording = settings_.MailSkipWhileRec;
  return t;
}

// True only when nothing is pending. Otherwise it starts a round of sending, unless the service is
// busy, and returns false; a later call sees the outcome. It reads hasPending_, since pending_
// belongs to the worker's jobs.
bool MailService::SendPendingMail() {
  if (!hasPending_) return true;
  if (!Busy()) {
    // The job gets its own copy, so that a change of the settings cannot reach it halfway.
    const MailSettings s = settings_;
    Enqueue([this, s](const std::atomic<bool>& stop) { SendPendingSteps(s, stop); }, false);
  }
  return false;
}

bool MailService::MailQuietAhead(int minutes) { return zel::MailQuietAhead(sched_, minutes); }

void MailService::PollMailbox() {
  const MailSettings s = settings_;
  Enqueue([this, s](const std::atomic<bool>& stop) { Check(s, stop); }, true);
}

// No gap shows between the stages: a job is taken and marked running under one lock, and it hands
// its result to toGui_ before running_ falls.
bool MailService::Busy() const {
  std::lock_guard lk(mu_);
  return running_ || !queue_.empty() || !toGui_.empty();
}

void MailService::BetweenPasses() {
  std::vector<GuiEvent> events;
  {
    std::lock_guard lk(mu_);
    // Swapped out so that the functions run without the lock: HandleFetched calls Enqueue, which
    // takes mu_ itself.
    events.swap(toGui_);
  }
  for (GuiEvent& e : events) e.fn();
}

void MailService::SendStartNotice(const std::string& comment) {
  std::optional<Mail> m = BuildStartNotice(sched_, sched_.CurSys, sched_.CurPgm, comment);
  if (!m) return;
  const MailSettings s = settings_;
  Enqueue([this, s, mail = *m](const std::atomic<bool>& stop) { Notice(mail, s, stop); }, false);
}

void MailService::StopCheck() {
  std::lock_guard lk(mu_);
  // Stops whichever job is running, a send as well as a check; a mail already stored stays
  // pending. Of the waiting jobs only checks are removed.
  if (running_) jobStop_ = true;
  std::erase_if(queue_, [](const Task& t) { return t.check; });
  cv_.notify_all();
}

void MailService::Submit(Job job) { Enqueue(std::move(job), false); }

// Waits pauseMs and tells whether to go on. StopCheck and Shutdown wake it early; an Enqueue wakes
// it too, but the condition sends it back to waiting. The caller must not hold mu_.
bool MailService::Pause(const std::atomic<bool>& stop) {
  std::unique_lock lk(mu_);
  cv_.wait_for(lk, std::chrono::milliseconds(opts_.pauseMs),
               [&] { return stop.load() || stopping_; });
  return !stop.load() && !stopping_;
}

bool MailService::WaitIdle(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    // Without this the events in toGui_ would keep Busy true. WaitIdle therefore belongs on the
    // thread that may change the schedule.
    BetweenPasses();
    if (!Busy()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void MailService::Enqueue(Job job, bool check, bool finish) {
  {
    std::lock_guard lk(mu_);
    if (stopping_) return;
    queue_.push_back({std::move(job), check, finish});
  }
  cv_.notify_all();
}

void MailService::Loop() {
  std::unique_lock lk(mu_);
  for (;;) {
    cv_.wait(lk, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    Task t = std::move(queue_.front());
    queue_.pop_front();
    running_ = true;
    runningCheck_ = t.check;
    // Cleared under the lock as the job starts, so that a stop meant for the previous job does not
    // hit this one. The lock is then released, because jobs take it in ToGui and Pause.
    jobStop_ = false;
    lk.unlock();
    t.job(jobStop_);
    lk.lock();
    running_ = false;
    runningCheck_ = false;
  }
}

void MailService::ToGui(std::function<void()> fn, bool history) {
  std::lock_guard lk(mu_);
  toGui_.push_back({std::move(fn), history});
}

void MailService::Hist(const std::string& text) {
  // The line carries the time of its event; NowDT stays the scheduler's.
  const DTNum t = ToDT(clock_.Now());
  ToGui([this, t, line = MailRirekiLine(t, OneLine(text))] { PushRireki(rireki_, line); }, true);
}

void MailService::SavePending() {
  if (!pending_) {
    DeleteNoCase(dir_, kMailPendingFile);
    return;
  }
  // Without a key the mail is kept in memory only.
  if (!key_) return;
  const Pending& p = *pending_;
  const std::string text = OneLine(p.mail.to) + "\n" + OneLine(p.mail.subject) + "\n" +
                           OneLine(p.mail.inReplyTo) + "\n" + OneLine(p.mail.autoSubmitted) +
                           "\n" + OneLine(p.sentText) + "\n" + OneLine(p.lastError) + "\n" +
                           OneLine(p.uid) + "\n" + p.mail.body;
  if (FileResult r = WriteFileAtomic(dir_, kMailPendingFile, SealText(*key_, text)); !r)
    Hist(SaveFailedNote(r));
}

void MailService::SetPending(std::optional<Pending> p) {
  pending_ = std::move(p);
  // hasPending_ must follow pending_, so jobs set or empty pending_ through here.
  hasPending_ = pending_.has_value();
  SavePending();
}

void MailService::RememberUid(const std::string& uid) {
  if (uid.empty()) return;
  handled_.push_back(uid);
  while (handled_.size() > kHandledKept) handled_.pop_front();
  std::string out;
  for (const std::string& u : handled_) out += u + "\r\n";
  if (FileResult r = WriteFileAtomic(dir_, kMailUidlFile, out); !r) Hist(SaveFailedNote(r));
}

void MailService::Check(const MailSettings& s, const std::atomic<bool>& stop) {
  // A message is sealed on disk before it is deleted from the server, and sealing takes the key.
  if (!key_) {
    Hist("鍵ファイルを用意できないのでメールを受信しません: " + opts_.keyPath.string());
    return;
  }
  std::string uid, raw;
  {
    Pop3Session pop({s.Pop3Server, s.MailUser, s.MailPass}, s.pins, opts_.bounds, &stop);
    int count = 0;
    std::string text;
    MailOutcome o;
    for (int attempt = 1; attempt <= kStatAttempts; ++attempt) {
      o = pop.Stat(&count, &text);
      if (o.ok || stop) break;
      if (attempt < kStatAttempts && !Pause(stop)) break;
    }
    if (stop) return;
    if (!o.ok) {
      Hist(o.error);
      return;
    }
    if (TrimBlanks(text).rfind('0', 0) == 0) return;  // no mail
    if (!Pause(stop)) return;
    // If Uidl fails the message is still fetched, but without an id a repeat cannot be recognised.
    if (!pop.Uidl(1, &uid).ok) uid.clear();
    if (!uid.empty() && std::find(handled_.begin(), handled_.end(), uid) != handled_.end()) {
      pop.Delete(1);  // answered already; only its deletion was lost
      return;
    }
    o = pop.Retrieve(1, &raw);
    if (!o.ok) {
      // Up to four pauses pass before the error is noted; a stop meanwhile suppresses it.
      for (int k = 0; k < kRetrPauses && Pause(stop);) ++k;
      if (!stop) Hist(o.error);
      return;
    }
    // On disk before the server lets it go.
    if (!WriteFileAtomic(dir_, kMailSpoolFile, SealText(*key_, uid + "\n" + raw))) {
      Hist("受信したメールを保存できません");
      return;
    }
    pop.Delete(1);
  }  // QUIT: the deletion takes effect
  ToGui([this, uid, raw] { HandleFetched(uid, raw); });
}

void MailService::HandleFetched(const std::string& uid, const std::string& raw) {
  std::string error;
  std::optional<ReadMessage> m = ReadMail(raw, &error);
  const MailSettings s = settings_;
  const DTNum now = ToDT(clock_.Now());
  if (!m) {
    // An unreadable message goes through Answer as well, only without a mail: its id is remembered
    // and the spool file removed.
    Enqueue([this, uid, s, error](const std::atomic<bool>& stop) {
      Answer(uid, std::nullopt, {}, error, s, stop);
    }, false, true);
    return;
  }
  const bool request = IsRequest(*m, s);
  std::string reply;
  if (request) {
    // Between passes: the schedule is the tick's to change.
    sched_.NowDT = now;
    MailRequestResult r = ParseMailRequest(sched_, dir_, m->body);
    reply = r.reply;
    if (r.registered && showRegistered_) showRegistered_(r.sys);
  }
  MailDecision d = DecideMail(*m, s, request, reply, now, limiter_);
  Enqueue([this, uid, s, d](const std::atomic<bool>& stop) {
    Answer(uid, d.answer, d.sentText, d.history, s, stop);
  }, false, true);
}

// The order lets a restart see how far this got: first the uid of the pending mail marks the
// message as done, then the handled list does, and the spool file goes last.
void MailService::Answer(const std::string& uid, std::optional<Mail> mail, std::string sentText,
                         std::string history, const MailSettings& s,
                         const std::atomic<bool>& stop) {
  if (mail) {
    if (pending_) Hist(std::string(kRirekiDiscard) + pending_->mail.subject);
    // The answer is stored with the message it answers: from here on a restart sends it and
    // never handles the message again.
    SetPending(Pending{*mail, sentText, {}, uid});
  }
  RememberUid(uid);
  DeleteNoCase(dir_, kMailSpoolFile);
  if (!history.empty()) Hist(history);
  // Straight to SMTP, without the pause and the POP login of SendPendingSteps, which later rounds
  // go through.
  if (mail && !stop) TrySend(s, stop);  // else sent after the restart
}

void MailService::Notice(Mail mail, const MailSettings& s, const std::atomic<bool>& stop) {
  // There is room for one mail, so the older one gets a last round before it is discarded. False
  // means that pending_ is still set, which makes reading its subject valid.
  if (pending_ && !SendPendingSteps(s, stop)) {
    if (stop) return;
    Hist(std::string(kRirekiDiscard) + pending_->mail.subject);
  }
  SetPending(Pending{std::move(mail), {}, {}, {}});
  SendPendingSteps(s, stop);
}

// True means nothing is left pending, whether sent or refused for good; false means the mail stays
// for another round.
bool MailService::SendPendingSteps(const MailSettings& s, const std::atomic<bool>& stop) {
  if (!pending_) return true;
  if (!Pause(stop)) return false;
  if (!TrimBlanks(s.Pop3Server).empty()) {
    // POP before SMTP.
    Pop3Session pop({s.Pop3Server, s.MailUser, s.MailPass}, s.pins, opts_.bounds, &stop);
    MailOutcome o;
    int count = 0;
    for (int attempt = 1; attempt <= kSendAttempts; ++attempt) {
      o = pop.Stat(&count);
      if (o.ok || stop) break;
      if (attempt < kSendAttempts && !Pause(stop)) break;
    }
    if (stop) return false;
    if (!o.ok) {
      // The same error is noted once, not in every round; lastError is saved with the mail, so
      // this holds across a restart too.
      if (o.error != pending_->lastError) {
        Hist(o.error);
        pending_->lastError = o.error;
        SavePending();
      }
      return false;
    }
    if (!Pause(stop)) return false;
  }
  if (pending_->sentText.empty())
    pending_->sentText = std::string(kRirekiSentPending) + pending_->mail.subject;
  return TrySend(s, stop);
}

// Needs pending_ to be set.
bool MailService::TrySend(const MailSettings& s, const std::atomic<bool>& stop) {
  const Mail& m = pending_->mail;
  OutMail out{m.to, TrimBlanks(s.MailAddress), m.subject, m.body, m.inReplyTo, m.autoSubmitted};
  MailOutcome o;
  for (int attempt = 1; attempt <= kSendAttempts; ++attempt) {
    o = SendMail({s.SmtpServer, s.MailUser, s.MailPass}, s.pins, opts_.bounds, &stop, out,
                 ToDT(clock_.Now()));
    if (o.ok || o.permanent || stop) break;
    if (attempt < kSendAttempts && !Pause(stop)) break;
  }
  // Success is looked at before `stop`: a mail that has gone must be cleared even if a stop came
  // meanwhile, or it would be sent again.
  if (o.ok) {
    // m refers into pending_, so the text is made before SetPending empties it.
    const std::string text = pending_->sentText.empty()
                                 ? std::string(kRirekiSentPending) + m.subject
                                 : pending_->sentText;
    SetPending(std::nullopt);
    Hist(text);
    return true;
  }
  if (stop) return false;
  if (o.permanent) {
    // Refused for good: kept pending it would block every later check.
    Hist(o.error);
    Hist(std::string(kRirekiDiscard) + m.subject);
    SetPending(std::nullopt);
    return true;
  }
  if (o.error != pending_->lastError) {
    Hist(o.error);
    pending_->lastError = o.error;
  }
  // SendPendingSteps then fills in the general text with the subject, which a later success
  // reports instead.
  pending_->sentText.clear();
  SavePending();
  return false;
}

}  // namespace zel
