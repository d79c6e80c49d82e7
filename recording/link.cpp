/*
 * Carries short texts between two programs over local stream sockets and drives an external
 * recorder with them. LinkSender frames a text and queues what the socket does not take;
 * LinkReceiver accepts connections, cuts the bytes back into texts and hands them to onText.
 * RecorderLink joins the two: a command goes out through the sender, the answer lands in reply_,
 * and the waiting methods pump events until reply_ holds what they expect. Everything relies on
 * that event loop, as the socket notifiers deliver nothing without it. Setup has to succeed before
 * a recording is started, or no answer can arrive.
 */
#include "recording/link.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "recording/processes.h"

namespace zel {

// Prefers XDG_RUNTIME_DIR when it names an existing directory, else a per-user folder under the
// temp path. If neither will do, the variable's text is returned as it is, possibly empty.
std::string LinkSocketFolder() {
  const QByteArray rt = qgetenv("XDG_RUNTIME_DIR");
  struct stat st {};
  if (!rt.isEmpty() && ::stat(rt.constData(), &st) == 0 && S_ISDIR(st.st_mode))
    return rt.toStdString();
  // The result of mkdir is not looked at, since the folder may exist from an earlier run; the
  // check after it decides. It uses lstat so that a symbolic link put there is not taken for the
  // folder.
  const std::string own = QDir::tempPath().toStdString() + "/zel-link-" + std::to_string(::getuid());
  ::mkdir(own.c_str(), 0700);
  // Only a folder of ours that nobody else can enter will do.
  if (::lstat(own.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()) {
    if ((st.st_mode & 077) != 0) ::chmod(own.c_str(), 0700);
    return own;
  }
  return rt.toStdString();
}

// The canonical path makes two spellings of one folder, or a link to it, give the same name; it is
// empty for a folder that does not exist, and then the text itself is hashed. The name is 33
// characters however long the folder's path is, which matters because SocketAddress refuses long
// paths.
std::string RecorderSocketName(const std::string& dataDir) {
  const QString canonical = QFileInfo(QString::fromStdString(dataDir)).canonicalFilePath();
  const QByteArray id = QCryptographicHash::hash(
      (canonical.isEmpty() ? QString::fromStdString(dataDir) : canonical).toUtf8(),
      QCryptographicHash::Sha256);
  return std::string(kRecorderSocketName) + "-" + id.toHex().left(16).toStdString();
}

namespace {

// A steady clock, so setting the system time neither closes connections early nor keeps idle ones
// open.
int64_t MonotonicNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Takes the lock `path`.lock; -1 when another program holds it.
int TakeSocketLock(const std::string& path) {
  // The lock lasts as long as this descriptor is open, so the kernel frees it even when the
  // program is killed. Close-on-exec keeps a started recorder from inheriting it and holding the
  // lock after we end.
  const int fd = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The path must leave room for the ending zero that memset put there: with the 108 bytes Linux
// has, 107 characters fit and 108 are refused.
bool SocketAddress(const std::string& path, sockaddr_un& a) {
  std::memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof a.sun_path) return false;
  std::memcpy(a.sun_path, path.data(), path.size());
  return true;
}

// A connection to `path` made within `ms` (non-blocking, close-on-exec); -1 when none.
int ConnectTo(const std::string& path, int ms) {
  sockaddr_un a;
  if (!SocketAddress(path, a)) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  // A listener whose queue is full: the connection comes when it accepts, or not in time.
  if (errno == EAGAIN || errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    if (::poll(&p, 1, ms) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
      return fd;
  }
  ::close(fd);
  return -1;
}

}  // namespace

// Connecting is the whole test; no frame is sent, and the listener sees a peer that closes at
// once.
bool LinkAnswers(const std::string& path, int ms) {
  const int fd = ConnectTo(path, ms);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

namespace {
}  // namespace

void RemoveStaleLinkSockets(const std::string& folder) {
  namespace fs = std::filesystem;
  // With an error code a folder that cannot be opened gives an empty loop instead of an exception.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    if ((name.rfind("ZelTimer-", 0) != 0 && name.rfind(kRecorderSocketName, 0) != 0) ||
        name.ends_with(".lock") || !e.is_socket(ec))
      continue;
    const std::string path = e.path().string();
    if (fs::exists(path + ".lock", ec)) {
      // Getting the lock shows that no program holds this name any more. It is kept until both
      // files are removed.
      const int fd = TakeSocketLock(path);
      if (fd < 0) continue;  // its program runs
      ::unlink(path.c_str());
      ::unlink((path + ".lock").c_str());
      ::close(fd);
    } else if (!LinkAnswers(path, 200)) {
      ::unlink(path.c_str());
    }
  }
}

// The length goes lowest byte first: 300 characters give 2C 01 00 00. An empty text is a valid
// frame of four zero bytes, which ResetLinkText sends.
QByteArray LinkFrame(const std::string& text) {
  QByteArray f;
  const uint32_t n = static_cast<uint32_t>(text.size());
  for (int i = 0; i < 4; ++i) f.append(static_cast<char>((n >> (8 * i)) & 0xFF));
  f.append(text.data(), static_cast<qsizetype>(text.size()));
  return f;
}

// A frame that has not fully arrived stays in `buffer` for the next call. With 12 bytes waiting
// and a first length of 4, one text is taken and the last 4 bytes remain as the next header. Texts
// cut off before a bad length are still returned.
std::vector<std::string> TakeLinkFrames(QByteArray& buffer, bool* bad) {
  std::vector<std::string> out;
  while (buffer.size() >= 4) {
    uint32_t n = 0;
    // The cast to an unsigned byte matters: a plain char of 0x80 or more could be sign-extended
    // and set the upper bits of the length.
    for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<uint8_t>(buffer[i]);
    // Checked before waiting for the body, so a huge length is refused on its header alone.
    if (n > kLinkMaxFrame) {  // not one of ours: drop what came
      buffer.clear();
      if (bad) *bad = true;
      break;
    }
    if (buffer.size() < 4 + static_cast<qsizetype>(n)) break;
    out.emplace_back(buffer.constData() + 4, n);
    buffer.remove(0, 4 + n);
  }
  return out;
}

// Takes over the path alone. An open connection is closed on both sides and its waiting bytes are
// dropped, because the notifier's handler points at the object that made it.
LinkSender& LinkSender::operator=(LinkSender&& o) noexcept {
  Close();
  path_ = std::move(o.path_);
  o.Close();
  return *this;
}

// True means the frame was written or queued, not that the peer has read it.
bool LinkSender::Send(const std::string& text) {
  // A connection the peer closed (it ended, another one listens now) is made anew.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (fd_ < 0) {
      // A local socket connects at once or not at all.
      fd_ = ConnectTo(path_, 500);
      if (fd_ < 0) return false;
    }
    // If nothing waited before, a failed write lost this text alone, and the second round sends it
    // whole on a new connection. A part that had already gone out does no harm, as the receiver
    // keeps a buffer per connection.
    const bool fresh = waiting_.isEmpty();
    waiting_.append(LinkFrame(text));
    if (Flush()) return true;
    if (!fresh) return false;  // frames before it were lost with the connection
  }
  return false;
}

bool LinkSender::Flush() {
  while (!waiting_.isEmpty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error; otherwise SIGPIPE would end the
    // program. The call may take fewer bytes than offered, so just those are removed.
    const ssize_t n = ::send(fd_, waiting_.constData(), static_cast<size_t>(waiting_.size()),
                             MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      waiting_.remove(0, n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The peer reads slowly: the rest goes when its socket takes it.
      if (!writable_) {
        writable_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Write);
        QObject::connect(writable_.get(), &QSocketNotifier::activated, [this] {
          if (!Flush()) Close();
        });
      }
      writable_->setEnabled(true);
      return true;
    }
    Close();
    return false;
  }
  // An idle socket is nearly always writable, so a notifier left on would fire without end.
  if (writable_) writable_->setEnabled(false);
  return true;
}

void LinkSender::Close() {
  // Deleted later: this may run inside the notifier's own call.
  if (writable_) {
    // Switched off before the descriptor is closed, since its number may soon belong to another
    // file. Calling Close again is harmless.
    writable_->setEnabled(false);
    writable_.release()->deleteLater();
  }
  waiting_.clear();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

LinkReceiver::~LinkReceiver() {
  for (auto& [id, p] : peers_) {
    delete p.readable;
    ::close(p.fd);
  }
  incoming_.reset();
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    ::unlink(path_.c_str());
  }
  // The lock goes last: while it is held no other receiver can put its socket at this path, so the
  // unlink above removes our own.
  if (lockFd_ >= 0) ::close(lockFd_);
}

bool LinkReceiver::Listen(const std::string& path) {
  path_ = path;
  // Binding below replaces a live socket as readily as a stale one: the lock decides.
  lockFd_ = TakeSocketLock(path);
  if (lockFd_ < 0) return false;
  // Made under a name of its own, admitting only the user, then put in place (replacing a socket
  // left by a killed program): nobody else can connect in between.
  const std::string fresh = path + ".new";
  sockaddr_un a;
  // The longer temporary name has to fit as well, so `path` itself may have at most 103 characters
  // on Linux.
  if (!SocketAddress(fresh, a)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ::unlink(fresh.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::chmod(fresh.c_str(), 0600) != 0 || ::listen(fd, kLinkMaxConnections) != 0 ||
      ::rename(fresh.c_str(), path.c_str()) != 0) {
    ::unlink(fresh.c_str());
    ::close(fd);
    return false;
  }
  listenFd_ = fd;
  incoming_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  QObject::connect(incoming_.get(), &QSocketNotifier::activated, this, [this] { Accept(); });
  // Looks every 15 seconds, so a silent connection is closed after roughly 60 to 75 seconds.
  idle_.setInterval(kLinkIdleMs / 4);
  QObject::connect(&idle_, &QTimer::timeout, this, [this] { CloseIdle(); });
  idle_.start();
  return true;
}

// Takes every connection that is waiting, until accept4 reports that none is left. A connection
// its peer gave up in the meantime is skipped.
void LinkReceiver::Accept() {
  for (;;) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    if (connections() >= kLinkMaxConnections) {
      // A flood: the newcomer goes, the server and the connections it serves stay.
      ::close(fd);
      continue;
    }
    // Handlers get this number rather than the descriptor, which the system reuses: a late Read
    // for a dropped peer finds nothing instead of another peer's connection.
    const uint64_t id = nextId_++;
    Peer& p = peers_[id];
    p.fd = fd;
    p.lastMs = MonotonicNowMs();
    p.readable = new QSocketNotifier(fd, QSocketNotifier::Read);
    QObject::connect(p.readable, &QSocketNotifier::activated, this, [this, id] { Read(id); });
  }
}

void LinkReceiver::Read(uint64_t id) {
  auto it = peers_.find(id);
  if (it == peers_.end()) return;
  Peer& p = it->second;
  bool gone = false;
  while (p.buffer.size() < kLinkMaxUnread) {
    char chunk[16384];
    // Asks for no more than the room left, so the buffer cannot grow past kLinkMaxUnread.
    const size_t want = std::min<size_t>(sizeof chunk, static_cast<size_t>(kLinkMaxUnread - p.buffer.size()));
    const ssize_t n = ::recv(p.fd, chunk, want, 0);
    if (n > 0) {
      p.buffer.append(chunk, n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes is the peer's orderly end. EAGAIN just means that all sent so far has been read.
    gone = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    break;
  }
  p.lastMs = MonotonicNowMs();
  bool bad = false;
  std::vector<std::string> texts = TakeLinkFrames(p.buffer, &bad);
  // A frame longer than any of ours, or a buffer full without a whole frame.
  if (bad || p.buffer.size() >= kLinkMaxUnread) {
    Drop(id);
    // A peer dropped for its data is not told through onPeerGone, but the whole texts it sent
    // before are still handed out below.
    gone = false;
  } else if (gone) {
    Drop(id);
  } else {
    // Nothing more of this peer is read while its texts are handled (they may wait in an
    // event loop): its texts keep their order.
    p.readable->setEnabled(false);
  }
  for (const std::string& t : texts)
    if (onText) onText(t);
  // Looked up anew because a handler may run the event loop, where the peer can be dropped and `p`
  // with it. Bytes that came meanwhile make the notifier fire again once it is on.
  if (auto again = peers_.find(id); again != peers_.end()) again->second.readable->setEnabled(true);
  if (gone && onPeerGone) onPeerGone();
}

void LinkReceiver::Drop(uint64_t id) {
  auto it = peers_.find(id);
  if (it == peers_.end()) return;
  it->second.readable->setEnabled(false);
  it->second.readable->deleteLater();
  ::close(it->second.fd);
  peers_.erase(it);
}

void LinkReceiver::CloseIdle() {
  const int64_t now = MonotonicNowMs();
  // Collected first, since Drop erases from the map that the loop walks through.
  std::vector<uint64_t> idle;
  for (const auto& [id, p] : peers_)
    if (now - p.lastMs >= kLinkIdleMs) idle.push_back(id);
  for (uint64_t id : idle) Drop(id);
}

RecorderLink::RecorderLink(const Clock& clock, EventPump& pump, History history,
                           StartRecord start, IsRunning running, EndProcess end)
    : clock_(clock), pump_(pump), history_(std::move(history)), start_(std::move(start)),
      running_(std::move(running)),
      sender_(LinkSocketFolder() + "/" + kRecorderSocketName), end_(std::move(end)) {
  receiver_.onText = [this](const std::string& t) {
    // Levels must not reach reply_: one arriving after "Start:OK" would overwrite the answer
    // SendLinkCommand is waiting to see.
    if (t.rfind("Level=", 0) == 0 || t.rfind("Loudness=", 0) == 0) {
      if (onLevelText) onLevelText(t);
      return;
    }
    SetReply(t);
  };
}

RecorderLink::~RecorderLink() { Close(); }

bool RecorderLink::Setup() {
  RemoveStaleLinkSockets(LinkSocketFolder());
  const std::string path = LinkSocketFolder() + "/ZelTimer-" + std::to_string(::getpid());
  return receiver_.Listen(path);
}

void RecorderLink::Close() { sender_.Close(); }

// The result of Send is not passed on; a recorder that cannot be reached shows itself by the
// missing reply.
void RecorderLink::SetCommand(const std::string& text) {
  command_ = text;
  if (onShow) onShow(command_, reply_);
  sender_.Send(text);
}

void RecorderLink::SetReply(const std::string& text) {
  reply_ = text;
  if (onShow) onShow(command_, reply_);
}

bool RecorderLink::Busy() const {
  return reply_.size() >= 4 && reply_.compare(reply_.size() - 4, 4, "BUSY") == 0;
}

// Waits up to 5 seconds for the command's own echo: "Fs=44100" is answered by "Fs=44100:OK" or
// "Fs=44100:BUSY". Both count as answered, so a caller that must tell them apart asks Busy().
bool RecorderLink::SendLinkCommand(const std::string& text) {
  SetCommand(text);
  const int64_t until = clock_.MonotonicMs() + 5000;
  for (;;) {
    pump_.ProcessFor(0);
    if (reply_ == text + ":OK" || reply_ == text + ":BUSY") return true;
    if (clock_.MonotonicMs() >= until || cancelled_) return false;
    // A recorder that has gone answers nothing more.
    if (recordPid_ && running_ && !running_(recordPid_)) return false;
    pump_.ProcessFor(100);
  }
}

// A "BUSY" reply is kept on purpose of the next start, which checks it before launching another
// recorder.
void RecorderLink::ResetLinkText() {
  if (Busy()) return;
  command_.clear();
  reply_.clear();
  if (onShow) onShow(command_, reply_);
  sender_.Send("");
}

// Launches the recorder, waits up to 60 seconds for its "Open", then sends the settings one at a
// time, each confirmed before the next, and "Start" last. A failure after the launch goes through
// `fail`, which also ends the recorder.
bool RecorderLink::StartLinkRecording(int rate, int channels, int bits, int bufferMs, int recShow,
                                      const std::string& filePath) {
  if (Busy()) {
    // A "BUSY" whose recorder has ended is stale.
    if (recordPid_ && running_ && running_(recordPid_)) return false;
    reply_.clear();
  }
  starting_ = true;
  cancelled_ = false;
  // Clears starting_ on every way out, so that CancelStart has no effect once the start is over.
  struct Done {
    bool& b;
    ~Done() { b = false; }
  } done{starting_};
  // The error text is written down first, because the "Stop" sent by EndRecorder may bring a reply
  // that replaces it.
  auto fail = [this] {
    if (reply_.rfind("Error=", 0) == 0 && history_) history_(reply_);
    EndRecorder();
    return false;
  };
  // The old connection may lead to an earlier recorder; the first command connects anew.
  sender_.Close();
  recordPid_ = start_ ? start_(recShow == 1 ? "1" : "0", receiver_.path()) : 0;
  if (recordPid_ == 0) {
    if (history_) history_("Error=録音プログラム record を起動できません");
    return false;
  }
  const int64_t until = clock_.MonotonicMs() + 60000;
  while (reply_ != "Open") {
    if (clock_.MonotonicMs() >= until || cancelled_) return fail();
    if (running_ && !running_(recordPid_) && reply_ != "Open") {
      pump_.ProcessFor(0);  // its last words may still be on the way
      if (reply_ != "Open") return fail();
    }
    pump_.ProcessFor(50);
  }
  for (const std::string& c :
       {"Fs=" + std::to_string(rate), "Ch=" + std::to_string(channels),
        "Bit=" + std::to_string(bits), std::string("Input=0"), "Buffer=" + std::to_string(bufferMs),
        "FileName=" + filePath}) {
    // Lets a CancelStart that is already waiting in the event loop take effect before the next
    // command.
    pump_.ProcessFor(0);
    if (cancelled_ || !SendLinkCommand(c)) return fail();
  }
  if (cancelled_ || !SendLinkCommand("Start")) return fail();
  return true;
}

// Sets a flag and returns; the waiting loops of the start notice it on their next round.
void RecorderLink::CancelStart() {
  if (starting_) cancelled_ = true;
}

void RecorderLink::EndRecorder() {
  if (!recordPid_ || !running_ || !running_(recordPid_)) return;
  // Not yet recording: "Stop" ends it at once; one that does not hear it is ended.
  SetCommand("Stop");
  // Half a second to answer or end; after that a recorder still running without "Stop:OK" is
  // handed to end_.
  const int64_t until = clock_.MonotonicMs() + 500;
  while (running_(recordPid_) && reply_ != "Stop:OK" && clock_.MonotonicMs() < until)
    pump_.ProcessFor(50);
  if (reply_ != "Stop:OK" && running_(recordPid_) && end_) end_(recordPid_);
  command_.clear();
  // Another reply, such as an "Error=" text, stays to be seen.
  if (reply_ == "Stop:OK") reply_.clear();
  if (onShow) onShow(command_, reply_);
}

// Handles events for one second before sending "Stop", then waits up to 5 more for the answer. A
// "Stop:BUSY" is not written to the history here; ResetLinkText leaves it in place for the next
// start.
void RecorderLink::StopLinkRecording() {
  if (reply_.rfind("Error=", 0) == 0 && history_) history_(reply_);
  const int64_t until = clock_.MonotonicMs() + 1000;
  while (clock_.MonotonicMs() < until) pump_.ProcessFor(100);
  if (!SendLinkCommand("Stop") && history_) history_("録音の終了を検出できませんでした");
  ResetLinkText();
}

// The returned function gives 0 when the program is not found or does not start, which
// StartLinkRecording writes to the history.
RecorderLink::StartRecord StartRecordProcess(const std::string& recorderPath) {
  return [recorderPath](const std::string& arg, const std::string& replyPath) -> long {
    const std::string program = FindHelper("record");
    if (program.empty()) return 0;
    QProcess p;
    p.setProgram(QString::fromStdString(program));
    p.setArguments({QString::fromStdString(arg)});
    // Starts from our own environment, since the one set here replaces the child's whole
    // environment.
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("ZEL_LINK_REPLY", QString::fromStdString(replyPath));
    e.insert("ZEL_LINK_RECORDER", QString::fromStdString(recorderPath));
    p.setProcessEnvironment(e);
    p.setStandardInputFile(QProcess::nullDevice());
    qint64 pid = 0;
    if (!p.startDetached(&pid)) return 0;
    return static_cast<long>(pid);
  };
}

void EndProcessNow(long pid) {
  // The check matters: kill with 0 would signal our whole process group, and with -1 every process
  // we may signal.
  if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGTERM);
}

// Signal 0 delivers nothing and only asks whether the process exists.
bool ProcessRunning(long pid) {
  if (pid <= 0) return false;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) {
    // A zombie child counts as ended.
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    if (FILE* f = std::fopen(path, "r")) {
      char state = 0;
      // The third field is the state: "1234 (record) Z" gives 'Z'.
      const int n = std::fscanf(f, "%*d %*s %c", &state);
      std::fclose(f);
      if (n == 1 && state == 'Z') return false;
    }
    return true;
  }
  // EPERM means that the process exists but belongs to someone else, so it counts as running.
  return errno == EPERM;
}

}  // namespace zel
