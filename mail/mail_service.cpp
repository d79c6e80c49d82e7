/*
 * Runs the mail checks and sends on one worker thread fed by a queue of jobs, while the schedule
 * and the history list stay with the tick. The worker hands closures back for those two, and
 * BetweenPasses runs them, among them the registration of a mailed request, for which the worker
 * waits. mu_ guards both queues and the running flags; pending_ and handled_ have no lock and
 * belong to the worker except during that wait, before it starts and after it ends. At most one
 * mail is pending, in memory and, given a key, in a sealed file.
 */
#include "mail/mail_service.h"

#include <chrono>
#include <cstdlib>

#include "core/data_files.h"
#include "core/file_io.h"
#include "core/rireki.h"
#include "core/text.h"
#include "core/time_calc.h"
#include "mail/mail_reader.h"
#include "mail/mail_request.h"

namespace zel {
namespace {

constexpr int kStatAttempts = 20;
constexpr int kSendAttempts = 7;
constexpr int kRetrPauses = 4;
constexpr size_t kHandledKept = 200;
// How long a check waits for the tick to register a request; then the message stays on the
// server for the next check.
constexpr auto kRegisterWait = std::chrono::seconds(120);

// The name of a message whose server gives none: its content (the same message fetched again
// is known; two messages differ at least in their Message-ID or Date).
std::string ContentUid(std::string_view raw) {
  // 64-bit FNV-1a. The names are stored in the UIDL file and compared after a restart, so another
  // hash would make messages already handled look new.
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : raw) {
    h ^= c;
    h *= 1099511628211ull;
  }
  // A message of 1500 bytes gives "#1500:" and 16 hex digits. The longest form, with a 20-digit
  // size, takes 39 bytes with its terminator.
  char b[40];
  std::snprintf(b, sizeof b, "#%zu:%016llx", raw.size(), static_cast<unsigned long long>(h));
  return b;
}

std::string OneLine(std::string s) {
  for (char& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  return s;
}

int Hour2(const std::string& h) { return h.empty() ? 0 : std::atoi(h.c_str()); }

}  // namespace

MailService::MailService(std::filesystem::path dir, PgmSaver& saver, const Clock& clock,
                         Schedule& sched, std::vector<std::string>& rireki,
                         std::function<void(int)> showRegistered, MailOptions opts)
    : dir_(std::move(dir)),
      saver_(saver),
      clock_(clock),
      sched_(sched),
      rireki_(rireki),
      showRegistered_(std::move(showRegistered)),
      opts_(std::move(opts)) {
  // Without a key the pending mail and the spooled message are not read; the list of handled
  // messages is plain text and is read all the same.
  key_ = LoadUserKey(opts_.keyPath, true);
  settings_ = LoadMailSettings(dir_, key_);

  // What an earlier run left: the pending mail, the handled messages, a fetched message.
  if (auto bytes = ReadFileBytes(dir_, kMailUidlFile)) {
    size_t p = 0;
    while (p < bytes->size()) {
      size_t e = bytes->find('\n', p);
      if (e == std::string::npos) e = bytes->size();
      std::string uid = TrimBlanks(std::string_view(*bytes).substr(p, e - p));
      if (!uid.empty() && uid.back() == '\r') uid.pop_back();
      if (!uid.empty()) handled_.push_back(uid);
      p = e + 1;
    }
  }
  if (auto bytes = ReadFileBytes(dir_, kMailPendingFile); bytes && key_) {
    if (auto text = OpenText(*key_, *bytes)) {
      std::vector<std::string> f;
      size_t p = 0;
      // Seven single lines come first, in the order PendingText writes them; everything after them
      // is the body. A file with fewer lines or no recipient is ignored.
      for (int k = 0; k < 7; ++k) {
        size_t e = text->find('\n', p);
        if (e == std::string::npos) break;
        f.push_back(text->substr(p, e - p));
        p = e + 1;
      }
      if (f.size() == 7 && !f[0].empty()) {
        Pending pd;
        // Follows the member order of Mail, so the body stands third here although the file holds
        // it last.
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
      const std::string uid = text->substr(0, text->find('\n'));
      // Answered before the restart (its answer may still be the pending mail).
      const bool answered = !uid.empty() && (Handled(uid) || (pending_ && pending_->uid == uid));
      if (answered)
        DeleteNoCase(dir_, kMailSpoolFile);
      else
        spool_ = std::move(*text);
    }
  }
  // Started last: the worker uses the members loaded above without a lock.
  worker_ = std::thread([this] { Loop(); });
}

MailService::~MailService() { Shutdown(); }

// The order matters: stop, join, store the notices, then run the history lines, since storing can
// add some. A second call finds no queue and no thread to join, so the destructor may follow an
// explicit call.
void MailService::Shutdown() {
  std::vector<Mail> notices;
  {
    std::lock_guard lk(mu_);
    // Both flags are set under mu_, so Loop cannot clear jobStop_ afterwards: it either took its
    // job earlier or sees stopping_ and ends.
    stopping_ = true;
    jobStop_ = true;
    for (Task& t : queue_)
      if (t.notice) notices.push_back(std::move(*t.notice));
    queue_.clear();
  }
  cv_.notify_all();
  if (worker_.joinable()) worker_.join();
  // The worker is gone: notices still queued are stored as the pending mail (each replacing the
  // one before, as a new notice does) and go at the next start.
  for (Mail& m : notices) {
    if (pending_) Hist(std::string(kRirekiDiscard) + pending_->mail.subject);
    SetPending(Pending{std::move(m), {}, {}, {}});
  }
  std::vector<GuiEvent> events;
  {
    std::lock_guard lk(mu_);
    events.swap(toGui_);
  }
  for (GuiEvent& e : events)
    if (e.history) e.fn();
}

namespace {

// ZEL_MAIL_INTERVAL_SEC (tests): the check interval in seconds, in place of Mail.DAT's minutes.
int CheckIntervalSec(int fromSettings) {
  // Read once per process. "90" gives 90 seconds; "90s", "0" or more than 86400 leave the interval
  // to the settings.
  static const int forced = [] {
    const char* v = std::getenv("ZEL_MAIL_INTERVAL_SEC");
    char* end = nullptr;
    const long n = v && *v ? std::strtol(v, &end, 10) : 0;
    return (end && *end == 0 && n > 0 && n <= 24L * 3600) ? static_cast<int>(n) : 0;
  }();
  return forced > 0 ? forced : fromSettings;
}

}  // namespace

MailTickSettings MailService::Settings() const {
  MailTickSettings t;
  t.enabled = settings_.MailEnable;
  t.intervalSec = CheckIntervalSec(settings_.MailIntervalSec);
  t.firstHour = Hour2(settings_.MailStartHour);
  t.lastHour = Hour2(settings_.MailEndHour);
  t.quietWhileRecording = settings_.MailSkipWhileRec;
  return t;
}

// True means nothing stands in the way of a check. Otherwise one send is queued, only when idle so
// that passes do not pile up jobs, and the caller asks again later. It reads the atomic
// hasPending_ because pending_ is the worker's.
bool MailService::SendPendingMail() {
  if (!hasPending_) return true;
  if (!Busy()) {
    // The job gets its own copy, as Apply may replace settings_ while the worker runs.
    const MailSettings s = settings_;
    Enqueue([this, s](const std::atomic<bool>& stop) { SendPendingSteps(s, stop); });
  }
  return false;
}

// The zel:: is needed: inside the class the plain name finds this member, not the free function.
bool MailService::MailQuietAhead(int minutes) { return zel::MailQuietAhead(sched_, minutes); }

void MailService::PollMailbox() {
  const MailSettings s = settings_;
  // Marked as a check, so that StopCheck can drop it from the queue.
  Enqueue([this, s](const std::atomic<bool>& stop) { Check(s, stop); }, true);
}

// Closures not yet run count as busy too, so idle also means that the history and the schedule
// have taken in the worker's results.
bool MailService::Busy() const {
  std::lock_guard lk(mu_);
  return running_ || !queue_.empty() || !toGui_.empty() || spool_;
}

// Must be called on the thread that owns the schedule, and often enough that a registration is
// served before kRegisterWait runs out.
void MailService::BetweenPasses() {
  // A message an earlier version spooled: handled with the settings of the running program.
  if (spool_) {
    Enqueue([this, text = std::move(*spool_), s = settings_](const std::atomic<bool>& stop) {
      const size_t nl = text.find('\n');
      std::string uid = text.substr(0, nl);
      const std::string raw = nl == std::string::npos ? std::string() : text.substr(nl + 1);
      if (uid.empty()) uid = ContentUid(raw);
      // There is no server session here, so the spool file plays the server's part: it goes only
      // once the message is recorded as handled, and otherwise is read again at the next start.
      const bool answer = Handle(uid, raw, false, -1, s, stop, nullptr);
      if (Handled(uid)) DeleteNoCase(dir_, kMailSpoolFile);
      if (answer && !stop) TrySend(s, stop);
    });
    spool_.reset();
  }
  std::vector<GuiEvent> events;
  {
    std::lock_guard lk(mu_);
    // The events are taken out first and run without the lock, because they call Hist, which locks
    // mu_ again. What they add waits for the next pass.
    events.swap(toGui_);
  }
  for (GuiEvent& e : events) e.fn();
}

void MailService::SendStartNotice(const std::string& comment) {
  // Built at once, on the tick, while CurSys and CurPgm still name the reservation; the worker
  // gets only the finished mail.
  std::optional<Mail> m = BuildStartNotice(sched_, sched_.CurSys, sched_.CurPgm, comment);
  if (!m) return;
  const MailSettings s = settings_;
  // The mail goes in twice: in the job that sends it, and as the notice Shutdown stores if the job
  // never runs.
  Enqueue([this, s, mail = *m](const std::atomic<bool>& stop) { Notice(mail, s, stop); }, false, *m);
}

void MailService::SendNotice(const Mail& mail) {
  const MailSettings s = settings_;
  Enqueue([this, s, mail](const std::atomic<bool>& stop) { Notice(mail, s, stop); }, false, mail);
}

void MailService::SendRecordingNotice(const Schedule& sched, int sys, int pgm,
                                      const std::string& mark, const std::string& body) {
  // The start notice supplies only the address and the subject; its body is replaced.
  std::optional<Mail> m = BuildStartNotice(sched, sys, pgm, sched.at(sys, pgm).PgmComment);
  if (!m) return;
  m->subject = mark + m->subject;
  m->body = body;
  SendNotice(*m);
}

void MailService::SendMissedNotice(const Schedule& sched, int sys, const Pgm& g, int times,
                                   const std::string& why) {
  std::optional<Mail> m = BuildMissedNotice(sched, sys, g, times, why);
  if (!m) return;
  const MailSettings s = settings_;
  Enqueue([this, s, mail = *m](const std::atomic<bool>& stop) { Notice(mail, s, stop); }, false, *m);
}

// Stops whatever job is running, not only a check; a mail it was sending stays pending. Queued
// notices and other jobs are kept. The notify wakes a job that is in Pause, which waits on the
// same cv_.
void MailService::StopCheck() {
  std::lock_guard lk(mu_);
  if (running_) jobStop_ = true;
  std::erase_if(queue_, [](const Task& t) { return t.check; });
  cv_.notify_all();
}

void MailService::Submit(Job job) { Enqueue(std::move(job)); }

// Takes mu_, so the caller must not hold it.
bool MailService::Pause(const std::atomic<bool>& stop) {
  std::unique_lock lk(mu_);
  cv_.wait_for(lk, std::chrono::milliseconds(opts_.pauseMs),
               [&] { return stop.load() || stopping_; });
  return !stop.load() && !stopping_;
}

// Runs BetweenPasses itself; without that a worker waiting for a registration would sit out its
// full wait.
bool MailService::WaitIdle(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    BetweenPasses();
    if (!Busy()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void MailService::Enqueue(Job job, bool check, std::optional<Mail> notice) {
  {
    std::lock_guard lk(mu_);
    // After Shutdown has begun nothing more is accepted, as no worker would run it.
    if (stopping_) return;
    queue_.push_back({std::move(job), check, std::move(notice)});
  }
  cv_.notify_all();
}

void MailService::At(const char* point) const {
  if (opts_.at) opts_.at(point);
}

void MailService::Loop() {
  std::unique_lock lk(mu_);
  for (;;) {
    cv_.wait(lk, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    Task t = std::move(queue_.front());
    queue_.pop_front();
    // Set before the lock is released, so Busy never sees a moment with the job neither queued nor
    // running.
    running_ = true;
    runningCheck_ = t.check;
    // Cleared for each job: a stop meant for the previous one must not end this one.
    jobStop_ = false;
    // The job runs unlocked, since Hist, ToGui and Pause lock mu_ themselves.
    lk.unlock();
    t.job(jobStop_);
    lk.lock();
    running_ = false;
    runningCheck_ = false;
  }
}

// `history` marks the closures that Shutdown still runs; the others are dropped there.
void MailService::ToGui(std::function<void()> fn, bool history) {
  std::lock_guard lk(mu_);
  toGui_.push_back({std::move(fn), history});
}

void MailService::Hist(const std::string& text) {
  // The line carries the time of its event; NowDT stays the scheduler's.
  const DTNum t = ToDT(clock_.Now());
  ToGui([this, t, line = MailRirekiLine(t, OneLine(text))] { PushRireki(rireki_, line); }, true);
}

namespace {

// The constructor reads this layout back line by line. A line break inside a field would shift the
// fields after it, so it becomes a blank; the body may keep its breaks because it comes last.
std::string PendingText(const std::string& to, const std::string& subject,
                        const std::string& inReplyTo, const std::string& autoSubmitted,
                        const std::string& sentText, const std::string& lastError,
                        const std::string& uid, const std::string& body) {
  auto line = [](std::string t) {
    for (char& c : t)
      if (c == '\r' || c == '\n') c = ' ';
    return t + "\n";
  };
  return line(to) + line(subject) + line(inReplyTo) + line(autoSubmitted) + line(sentText) +
         line(lastError) + line(uid) + body;
}

}  // namespace

std::vector<SetFile> MailService::HandledFiles(const std::optional<Pending>& pending,
                                               const std::deque<std::string>& handled) const {
  std::vector<SetFile> files;
  if (pending && key_) {
    const Pending& p = *pending;
    // The pending file has to stay first in the list: SavePending takes the front entry.
    files.push_back({kMailPendingFile,
                     SealText(*key_, PendingText(p.mail.to, p.mail.subject, p.mail.inReplyTo,
                                                 p.mail.autoSubmitted, p.sentText, p.lastError,
                                                 p.uid, p.mail.body))});
  }
  std::string out;
  for (const std::string& u : handled) out += u + "\r\n";
  files.push_back({kMailUidlFile, out});
  return files;
}

void MailService::SavePending() {
  if (!pending_) {
    DeleteNoCase(dir_, kMailPendingFile);
    return;
  }
  // Without a key the mail lives in memory only. HandledFiles would then return just the UIDL
  // file, and its contents would land under the pending file's name.
  if (!key_) return;
  const std::vector<SetFile> f = HandledFiles(pending_, {});
  if (FileResult r = WriteFileAtomic(dir_, kMailPendingFile, f.front().bytes); !r)
    Hist(SaveFailedNote(r));
}

// Changes the mail, the flag the tick reads and the file together.
void MailService::SetPending(std::optional<Pending> p) {
  pending_ = std::move(p);
  hasPending_ = pending_.has_value();
  SavePending();
}

bool MailService::Handled(const std::string& uid) const {
  return std::find(handled_.begin(), handled_.end(), uid) != handled_.end();
}

SetResult MailService::StoreHandled(const std::string& uid, const std::optional<Mail>& answer,
                                    const std::string& sentText, bool keepUnsaved,
                                    const std::function<SetResult(std::vector<SetFile>)>& save) {
  // Works on copies, so that a failed save can leave memory as it was.
  std::optional<Pending> pending = pending_;
  if (answer) pending = Pending{*answer, sentText, {}, uid};
  std::deque<std::string> handled = handled_;
  handled.push_back(uid);
  while (handled.size() > kHandledKept) handled.pop_front();
  // The pending file is part of the set only with a new answer; otherwise the one on disk stays
  // untouched.
  SetResult r = save(HandledFiles(answer ? pending : std::nullopt, handled));
  r.ok = r.ok || r.committed;  // the new contents win, now or at the next save or start
  if (!r.ok) Hist("メールの処理を保存できません：" + SaveFailedNote(r.why));
  // Kept in memory when not saved: this run answers it and deletes it at the next check rather
  // than handle it twice; a restart finds it unhandled on the server.
  if (!r.ok && !keepUnsaved) return r;
  if (answer && pending_) Hist(std::string(kRirekiDiscard) + pending_->mail.subject);
  pending_ = std::move(pending);
  hasPending_ = pending_.has_value();
  handled_ = std::move(handled);
  return r;
}

// 120 characters left out and 3000 bytes not received give both parts, joined by "、". With an
// unknown byte count the text names the receiving limit instead.
std::string ShortenedMark(size_t bodyChars, bool rawCut, long long rawBytes) {
  if (bodyChars == 0 && !rawCut) return {};
  std::string left;
  if (bodyChars > 0) left = "本文の残り " + std::to_string(bodyChars) + " 文字";
  if (rawCut) {
    if (!left.empty()) left += "、";
    left += rawBytes > 0 ? "受信しなかった残り " + std::to_string(rawBytes) + " バイト"
                         : "受信しなかった " + std::to_string(kMailRawCap) + " バイトより後の部分";
  }
  return "※長すぎるため省略して転送しています：" + left;
}

// Handles at most one message, number 1 on the server; the others move up once it is deleted. Each
// early return closes the session through its destructor.
void MailService::Check(const MailSettings& s, const std::atomic<bool>& stop) {
  if (!key_) {
    Hist("鍵ファイルを用意できないのでメールを受信しません: " + opts_.keyPath.string());
    return;
  }
  bool answer = false;
  {
    Pop3Session pop({s.Pop3Server, s.MailUser, s.MailPass}, s.pins, opts_.bounds, &stop);
    int count = 0;
    std::string text;
    MailOutcome o;
    // No pause follows the last attempt: 20 attempts have 19 pauses between them, about 105
    // seconds at the default 5.5.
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
    std::string uid, raw;
    // Without a UIDL the name comes from the content, which is known only after the fetch; hence
    // the second Handled test below.
    if (!pop.Uidl(1, &uid).ok) uid.clear();
    if (!uid.empty() && Handled(uid)) {
      pop.Delete(1);  // handled already; only its deletion was lost
      return;
    }
    long long size = -1;
    if (!pop.List(1, &size).ok) size = -1;
    bool cut = false;
    o = pop.Retrieve(1, &raw, &cut);
    if (!o.ok) {
      // The message is not requested again in this check: up to four pauses pass, then the error
      // is recorded unless the job was stopped.
      for (int k = 0; k < kRetrPauses && Pause(stop);) ++k;
      if (!stop) Hist(o.error);
      return;
    }
    if (uid.empty()) uid = ContentUid(raw);
    if (Handled(uid)) {
      pop.Delete(1);
      return;
    }
    // A listed size of 50000 with 30000 bytes received leaves 20000. If LIST failed, size is -1,
    // the difference is not positive and -1 is passed for unknown.
    const long long left = size - static_cast<long long>(raw.size());
    answer = Handle(uid, raw, cut, cut && left > 0 ? left : -1, s, stop, &pop);
  }  // QUIT: the deletion takes effect
  if (!answer) return;
  At(kMailAtDeleted);
  if (!stop) TrySend(s, stop);  // else sent after the restart
}

bool MailService::Handle(const std::string& uid, const std::string& raw, bool rawCut,
                         long long rawLeft, const MailSettings& s, const std::atomic<bool>& stop,
                         Pop3Session* pop) {
  std::string error;
  std::optional<ReadMessage> m = ReadMail(raw, &error);
  At(kMailAtFetched);
  const auto saveSet = [this](std::vector<SetFile> files) { return SaveFileSet(dir_, files); };
  bool stored = false, answer = false;
  if (!m) {
    // An unreadable message is recorded as handled too; otherwise it would stay number 1 and hold
    // up every message behind it.
    stored = StoreHandled(uid, std::nullopt, {}, true, saveSet).ok;
    Hist(error);
  } else if (!IsRequest(*m, s)) {
    ReplyLimiter unused;  // forwards are not limited
    MailDecision d = DecideMail(*m, s, false, {}, ToDT(clock_.Now()), unused);
    if (d.answer) {
      const std::string mark = ShortenedMark(m->bodyCharsLeftOut, rawCut, rawLeft);
      if (!mark.empty()) {
        std::string& b = d.answer->body;
        // Ends an unfinished last line first, so that the mark stands on a line of its own.
        if (b.size() < 2 || b.compare(b.size() - 2, 2, "\r\n") != 0) b += "\r\n";
        b += mark + "\r\n";
      }
    }
    stored = StoreHandled(uid, d.answer, d.sentText, true, saveSet).ok;
    answer = d.answer.has_value();
    if (!d.history.empty()) Hist(d.history);
  } else {
    // The schedule is the tick's: it registers the request between passes while we wait.
    auto h = std::make_shared<Handoff>();
    ToGui([this, h, uid, msg = std::move(*m), s] { Register(*h, uid, msg, s); });
    std::unique_lock lk(h->m);
    const auto end = std::chrono::steady_clock::now() + kRegisterWait;
    // Waits in short steps, because a stop request does not notify h->cv.
    while (h->state != Handoff::Done && !stop && std::chrono::steady_clock::now() < end)
      h->cv.wait_for(lk, std::chrono::milliseconds(50));
    if (h->state != Handoff::Done) {
      // Set under h->m, which Register holds from start to end: it has either finished by now or
      // will see Dropped and do nothing.
      h->state = Handoff::Dropped;  // still on the server: the next check handles it
      return false;
    }
    stored = h->stored;
    answer = h->answer;
  }
  // The server's copy goes only after the save. If the save failed but memory took the result, the
  // next check finds the name in handled_ and deletes the message.
  if (stored) {
    At(kMailAtStored);
    if (pop) pop->Delete(1);
  }
  return answer;
}

// Runs on the tick's thread while the worker waits in Handle, and may therefore use pending_ and
// handled_. Hist locks mu_ while h.m is held, so h.m must not be taken under mu_.
void MailService::Register(Handoff& h, const std::string& uid, const ReadMessage& m,
                           const MailSettings& s) {
  std::lock_guard lk(h.m);
  if (h.state == Handoff::Dropped) return;
  const DTNum now = ToDT(clock_.Now());
  sched_.NowDT = now;
  // A full copy of the schedule, taken before the request can change it, for the undo below.
  const Schedule before = sched_;
  MailRequestResult r = CheckMailRequest(sched_, m.body);
  MailDecision d = DecideMail(m, s, true, r.reply, now, limiter_);
  // A registration that fails to save is kept out of memory so that it can be undone; a refusal
  // has nothing to undo and is kept even unsaved. The saver writes the reservations and the mail
  // files as one set.
  SetResult saved = StoreHandled(uid, d.answer, d.sentText, !r.registered,
                                 [this](std::vector<SetFile> files) {
                                   return saver_.Save(dir_, sched_, std::move(files));
                                 });
  if (!saved && r.registered) {
    // The registration could not be saved: undone, and answered as the failure it is.
    sched_ = before;
    r.registered = false;
    Hist("予約を保存できませんでした：" + SaveFailedNote(saved.why));
    // Decided anew with the failure as the reply. This result is kept in memory even if its own
    // save fails, so the request is not tried again in this run.
    d = DecideMail(m, s, true, MailRefusal(kMailSaveFailed, m.body), now, limiter_);
    saved = StoreHandled(uid, d.answer, d.sentText, true,
                         [this](std::vector<SetFile> files) { return SaveFileSet(dir_, files); });
  }
  if (r.registered && showRegistered_) showRegistered_(r.sys);
  if (!d.history.empty()) Hist(d.history);
  h.stored = saved.ok;
  h.answer = d.answer.has_value();
  h.state = Handoff::Done;
  h.cv.notify_all();
}

void MailService::Notice(Mail mail, const MailSettings& s, const std::atomic<bool>& stop) {
  // Stopped meanwhile, the notice is stored all the same and goes at the next start.
  if (pending_ && !SendPendingSteps(s, stop)) Hist(std::string(kRirekiDiscard) + pending_->mail.subject);
  SetPending(Pending{std::move(mail), {}, {}, {}});
  if (!stop) SendPendingSteps(s, stop);
}

// Returns true when nothing is pending any more, whether the mail was sent or refused for good;
// false leaves it for a later try.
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
      // The same error is recorded once. lastError is saved with the mail, so this holds across a
      // restart too.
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

// Needs pending_ to be set. m refers into it, so the history texts are made before SetPending
// clears it.
bool MailService::TrySend(const MailSettings& s, const std::atomic<bool>& stop) {
  const Mail& m = pending_->mail;
  OutMail out{m.to, TrimBlanks(s.MailAddress), m.subject, m.body, m.inReplyTo, m.autoSubmitted};
  MailOutcome o;
  for (int attempt = 1; attempt <= kSendAttempts; ++attempt) {
    o = SendMail({s.SmtpServer, s.MailUser, s.MailPass}, s.pins, opts_.bounds, &stop, out,
                 ToDT(clock_.Now()));
    // A permanent refusal ends the attempts at once; other errors get up to kSendAttempts tries
    // with a pause between them.
    if (o.ok || o.permanent || stop) break;
    if (attempt < kSendAttempts && !Pause(stop)) break;
  }
  if (o.ok) {
    At(kMailAtSent);
    const std::string text = pending_->sentText.empty()
                                 ? std::string(kRirekiSentPending) + m.subject
                                 : pending_->sentText;
    SetPending(std::nullopt);
    Hist(text);
    return true;
  }
  // A stop is not an error: the mail stays pending, unchanged and without a history line.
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
  // Once a send has failed, a later success is recorded with the general text and the subject,
  // which SendPendingSteps fills in.
  pending_->sentText.clear();
  SavePending();
  return false;
}

}  // namespace zel
