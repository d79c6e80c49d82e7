#pragma once
// The link between zel and the external recorder `record`: one local socket per program in the
// user's runtime folder ("ZelSoundRecorder" for the recorder, "ZelTimer-<pid>" for zel, whose
// path `record` gets in ZEL_LINK_REPLY). A frame is a 32-bit little-endian length and UTF-8 text.
// Both sockets admit only the user.

#include <QByteArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "recording/pc_recorder.h"

namespace zel {

inline constexpr const char* kRecorderSocketName = "ZelSoundRecorder";

// The folder of the link's sockets: $XDG_RUNTIME_DIR, else a folder of zel's own (mode 0700).
std::string LinkSocketFolder();

QByteArray LinkFrame(const std::string& text);
// Takes every whole frame off the front of `buffer`.
std::vector<std::string> TakeLinkFrames(QByteArray& buffer);

// Sends frames to one peer's socket, connecting on demand.
class LinkSender {
 public:
  explicit LinkSender(std::string path) : path_(std::move(path)) {}
  // False when the peer's socket is not there (nothing is sent, nothing raised).
  bool Send(const std::string& text);
  void Close();

 private:
  std::string path_;
  std::unique_ptr<QLocalSocket> socket_;
};

// Receives the frames sent to a socket of ours.
class LinkReceiver : public QObject {
 public:
  // Listens at `path` (a stale socket there is replaced when nobody answers on it).
  bool Listen(const std::string& path);
  std::function<void(const std::string&)> onText;
  std::function<void()> onPeerGone;
  const std::string& path() const { return path_; }

 private:
  QLocalServer server_;
  std::string path_;
};

class RecorderLink final : public LinkPort {
 public:
  using History = std::function<void(const std::string& event)>;
  // Starts `record`; returns its pid, or 0 when it could not be started.
  using StartRecord = std::function<long(const std::string& arg, const std::string& replyPath)>;
  using IsRunning = std::function<bool(long pid)>;

  RecorderLink(const Clock& clock, EventPump& pump, History history, StartRecord start,
               IsRunning running);
  ~RecorderLink() override;

  // Link_Setup: listens for replies. False when the socket cannot be made.
  bool Setup();
  void Close();

  bool StartLinkRecording(int rate, int channels, int bits, int bufferMs, int recShow,
                          const std::string& filePath) override;
  void StopLinkRecording() override;
  bool SendLinkCommand(const std::string& text);
  void ResetLinkText();
  // The last reply ends with "BUSY": the recorder never confirmed the end of a recording.
  bool Busy() const;

  // The last command (sets and sends it) and the last reply.
  void SetCommand(const std::string& text);
  void SetReply(const std::string& text);
  const std::string& command() const { return command_; }
  const std::string& reply() const { return reply_; }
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
  std::string command_, reply_;
  long recordPid_ = 0;
};

// The real ways of RecorderLink: `record` beside zel (else on PATH), detached; kill(pid, 0).
RecorderLink::StartRecord StartRecordProcess();
bool ProcessRunning(long pid);

}  // namespace zel
