#pragma once
// The link between zel and the external recorder `record`: one local socket per program in the
// user's runtime folder ("ZelSoundRecorder-<identity of the data folder>" for the recorder, whose
// path `record` gets in ZEL_LINK_RECORDER, and "ZelTimer-<pid>" for zel, in ZEL_LINK_REPLY). A
// frame is a 32-bit little-endian length and UTF-8 text. Both sockets admit only the user; each
// is held by a lock beside it, so a second program for the same name is refused.

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "recording/pc_recorder.h"

namespace zel {

inline constexpr const char* kRecorderSocketName = "ZelSoundRecorder";

// The folder of the link's sockets: $XDG_RUNTIME_DIR, else a folder of zel's own (mode 0700).
std::string LinkSocketFolder();

// The recorder's socket name for the data folder `dataDir`: two zels with their own data folders
// never share a recorder.
std::string RecorderSocketName(const std::string& dataDir);
// Removes the link sockets in `folder` whose programs have ended (their lock is free, or, without
// a lock, nobody answers).
void RemoveStaleLinkSockets(const std::string& folder);
// True when a program accepts a connection at the socket `path` within `ms`.
bool LinkAnswers(const std::string& path, int ms);

// The bounds of a link socket: connections at once (one more is closed at once), the length of a
// frame and the bytes waiting unread on one connection (beyond either it is dropped), and the
// idle time after which a connection is closed (a peer that sends again reconnects).
inline constexpr int kLinkMaxConnections = 8;
inline constexpr uint32_t kLinkMaxFrame = 64 * 1024;
inline constexpr qsizetype kLinkMaxUnread = 256 * 1024;
inline constexpr int kLinkIdleMs = 60000;

QByteArray LinkFrame(const std::string& text);
// Takes every whole frame off the front of `buffer`; a length over kLinkMaxFrame sets `bad`
// (when given) and empties the buffer.
std::vector<std::string> TakeLinkFrames(QByteArray& buffer, bool* bad = nullptr);

// Sends frames to one peer's socket, connecting on demand. Never blocks on the peer: what its
// socket does not take at once is written as it reads.
class LinkSender {
 public:
  explicit LinkSender(std::string path) : path_(std::move(path)) {}
  ~LinkSender() { Close(); }
  LinkSender(const LinkSender&) = delete;
  LinkSender& operator=(LinkSender&& o) noexcept;
  // False when the peer's socket is not there (nothing is sent, nothing raised).
  bool Send(const std::string& text);
  void Close();

 private:
  // Writes what waits; false when the connection is gone.
  bool Flush();
  std::string path_;
  int fd_ = -1;
  QByteArray waiting_;
  std::unique_ptr<QSocketNotifier> writable_;
};

// Receives the frames sent to a socket of ours.
class LinkReceiver : public QObject {
 public:
  ~LinkReceiver() override;
  // Listens at `path` once it holds the lock `path`.lock (a stale socket there is replaced);
  // false when another program holds it.
  bool Listen(const std::string& path);
  std::function<void(const std::string&)> onText;
  std::function<void()> onPeerGone;
  const std::string& path() const { return path_; }
  int connections() const { return static_cast<int>(peers_.size()); }

 private:
  struct Peer {
    int fd = -1;
    QSocketNotifier* readable = nullptr;  // deleted later: it may be the one calling
    QByteArray buffer;
    int64_t lastMs = 0;
  };
  void Accept();
  void Read(uint64_t id);
  // Closes the connection; nothing more of it is read or told.
  void Drop(uint64_t id);
  void CloseIdle();

  std::map<uint64_t, Peer> peers_;
  uint64_t nextId_ = 0;
  QTimer idle_;
  int listenFd_ = -1;
  std::unique_ptr<QSocketNotifier> incoming_;
  std::string path_;
  int lockFd_ = -1;
};

class RecorderLink final : public LinkPort {
 public:
  using History = std::function<void(const std::string& event)>;
  // Starts `record`; returns its pid, or 0 when it could not be started.
  using StartRecord = std::function<long(const std::string& arg, const std::string& replyPath)>;
  using IsRunning = std::function<bool(long pid)>;
  using EndProcess = std::function<void(long pid)>;

  RecorderLink(const Clock& clock, EventPump& pump, History history, StartRecord start,
               IsRunning running, EndProcess end = {});
  ~RecorderLink() override;

  // Link_Setup: listens for replies. False when the socket cannot be made.
  bool Setup();
  void Close();

  bool StartLinkRecording(int rate, int channels, int bits, int bufferMs, int recShow,
                          const std::string& filePath) override;
  void StopLinkRecording() override;
  // A stop that came while a start runs: the start ends at its next wait, the recorder told.
  void CancelStart() override;
  bool SendLinkCommand(const std::string& text);
  void ResetLinkText();
  // The last reply ends with "BUSY": the recorder never confirmed the end of a recording.
  bool Busy() const;

  // The last command (sets and sends it) and the last reply.
  void SetCommand(const std::string& text);
  void SetReply(const std::string& text);
  const std::string& command() const { return command_; }
  const std::string& reply() const { return reply_; }
  // The recorder's levels ("Level=", "Loudness=" texts): they go here, never into the last reply.
  std::function<void(const std::string& text)> onLevelText;
  // Shows both texts (the main window's two fields).
  std::function<void(const std::string& command, const std::string& reply)> onShow;

  std::string replyPath() const { return receiver_.path(); }
  void SetRecorderPath(const std::string& p) { sender_ = LinkSender(p); }

 private:
  const Clock& clock_;
  EventPump& pump_;
  History history_;
  StartRecord start_;
  IsRunning running_;
  LinkReceiver receiver_;
  LinkSender sender_;
  // A start that failed: the recorder, if it runs, is told to stop and ends.
  void EndRecorder();

  EndProcess end_;
  std::string command_, reply_;
  long recordPid_ = 0;
  bool starting_ = false, cancelled_ = false;
};

// The real ways of RecorderLink: `record` beside zel (else on PATH), detached, told its socket
// `recorderPath`; kill(pid, 0); SIGTERM.
RecorderLink::StartRecord StartRecordProcess(const std::string& recorderPath);
bool ProcessRunning(long pid);
void EndProcessNow(long pid);

}  // namespace zel
