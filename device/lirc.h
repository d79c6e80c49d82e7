#pragma once
// The LIRC daemon as a transmitter: its socket protocol (one command, one reply block read to its
// END), the mapping of dials to lircd remotes and signals to keys, and the file that says which
// transmitter zel uses. Every wait is bounded: a hung daemon costs one failed step.

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/atomic_file.h"
#include "core/ui_port.h"
#include "device/dial_names.h"
#include "device/transmitter.h"

namespace zel {

// Which transmitter drives the macro steps, and where lircd listens (file kTransmitterFile).
enum class TransmitterKind { Serial, Lircd };
inline constexpr char kTransmitterFile[] = "Transmitter.txt";
inline constexpr char kLircMapFile[] = "LircMap.txt";
inline constexpr char kDefaultLircSocket[] = "/run/lirc/lircd";

struct TransmitterSettings {
  TransmitterKind kind = TransmitterKind::Serial;
  std::string socket = kDefaultLircSocket;
};
TransmitterSettings LoadTransmitterSettings(const std::filesystem::path& dir);
FileResult SaveTransmitterSettings(const std::filesystem::path& dir, const TransmitterSettings& s);

// One reply of lircd: BEGIN, the command, SUCCESS or ERROR, optionally DATA with a count of
// lines, END.
struct LircReply {
  bool success = false;
  std::vector<std::string> data;
};

// Collects the reply to `command` from the bytes as they come. Lines outside a BEGIN...END block
// (the button events lircd sends every client) and whole blocks for other commands (SIGHUP) are
// passed over.
class LircReplyParser {
 public:
  enum class State { Partial, Done, Bad };
  explicit LircReplyParser(std::string command);
  State Feed(std::string_view bytes);
  State state() const { return state_; }
  const LircReply& reply() const { return reply_; }
  // What made the reply unreadable (state Bad).
  const std::string& bad() const { return bad_; }

 private:
  void Line(std::string line);
  void Fail(std::string why);

  enum class Expect { Begin, Command, Status, DataOrEnd, Count, Data, End, SkipToEnd };
  std::string command_;
  std::string pending_;
  Expect expect_ = Expect::Begin;
  long left_ = 0;
  State state_ = State::Partial;
  LircReply reply_;
  std::string bad_;
};

// Whether `name` can be sent as one word of a lircd command (no blank or control byte).
bool IsLircName(std::string_view name);

// The remotes lircd knows and the keys of each (LIST, LIST remote).
struct LircCatalog {
  std::vector<std::string> remotes;
  std::map<std::string, std::vector<std::string>> keys;
  bool HasRemote(const std::string& r) const;
  bool HasKey(const std::string& r, const std::string& k) const;
};

// Dial -> remote and (dial, signal) -> key as the user set them; what is not set here maps by
// name: a dial whose name is a remote's, a signal whose name is a key of that remote.
struct LircMap {
  std::array<std::string, kDialCount + 1> remote;  // index 1..6; empty: by the dial's name
  std::map<std::pair<int, int>, std::string> key;  // (dial 1..6, signal 1..)
  bool operator==(const LircMap&) const = default;
};
struct LircKey {
  std::string remote, key;
  bool operator==(const LircKey&) const = default;
};
// The remote of dial 1..6, when there is one.
std::optional<std::string> MappedRemote(const LircMap& map, const DeviceNames& names,
                                        const LircCatalog& known, int dial);
// The remote and key of signal `signal` (1-based; 1..41 also by name) of dial 1..6.
std::optional<LircKey> MappedKey(const LircMap& map, const DeviceNames& names,
                                 const LircCatalog& known, int dial, int signal);
// The remotes the user named in the map (the ones the check requires).
std::vector<std::string> NamedRemotes(const LircMap& map);

// Reads kLircMapFile; lines it cannot use are told in `bad` (line numbers) and skipped.
LircMap LoadLircMap(const std::filesystem::path& dir, std::vector<int>* bad = nullptr);
FileResult SaveLircMap(const std::filesystem::path& dir, const LircMap& map);

// One command on its own connection: connect and write at once, the reply read later within a
// bound.
class LircExchange {
 public:
  LircExchange() = default;
  ~LircExchange();
  LircExchange(const LircExchange&) = delete;
  LircExchange& operator=(const LircExchange&) = delete;

  // Connects to `socket` and writes `command`; a failure is told in the result.
  TxStatus Begin(const std::string& socket, const std::string& command);
  // Reads the reply until it is complete or `waitMs` have passed (0: only what is there).
  TxStatus Finish(int waitMs);
  bool started() const { return parser_.has_value(); }
  // Forgets the command (closes its connection).
  void Reset() {
    Close();
    parser_.reset();
  }
  const LircReply& reply() const { return parser_->reply(); }

 private:
  void Close();
  int fd_ = -1;
  std::optional<LircReplyParser> parser_;
};

// A SEND_ONCE reply is waited for at most this long after the command was written; the check's
// exchanges all together at most kLircCheckMs.
inline constexpr int kLircReplyMs = 1000;
inline constexpr int kLircCheckMs = 2000;

struct LircCheckResult {
  bool ok = false;
  std::string why;      // lircd's reason or ours, when not ok
  std::string version;  // lircd's VERSION
};

class LircTransmitter final : public Transmitter {
 public:
  LircTransmitter(const TransmitterSettings& settings, const LircMap& map,
                  const DeviceNames& names)
      : settings_(settings), map_(map), names_(names) {}

  // VERSION, LIST and LIST of every remote the map uses: lircd answers and knows every remote
  // the user named. Keeps the catalog for the default mapping.
  LircCheckResult Check();
  const LircCatalog& catalog() const { return catalog_; }
  // LIST and LIST remote for the names dialog (the catalog's when it has them); empty when
  // lircd does not answer.
  std::vector<std::string> Remotes();
  std::vector<std::string> Keys(const std::string& remote);
  void SetCatalog(LircCatalog c) { catalog_ = std::move(c); }

  TxStatus Prepare() override { return TxStatus::Ok(); }
  TxStatus SendCheck() override { return TxStatus::Ok(); }
  bool CheckAnswered(TxStatus& status) override {
    status = TxStatus::Ok();
    return true;
  }
  TxStatus Send(int dial, int signal) override;
  TxStatus EndSignal() override;

 private:
  // One command and its reply within `waitMs`; `why` tells a failure.
  bool Ask(const std::string& command, int waitMs, LircReply& reply, std::string& why);

  const TransmitterSettings& settings_;
  const LircMap& map_;
  const DeviceNames& names_;
  LircCatalog catalog_;
  LircExchange send_;
  std::string sent_;  // "remote key" of the send in progress
  int64_t sentAt_ = 0;
  std::optional<TxStatus> unsent_;
};

// Texts of the lircd transmitter.
inline constexpr char kLircNoAnswer[] = "ＬＩＲＣ（lircd）の応答がありません";
// The question after "学習リモコンで外部機器を制御しますか？" (No: the serial controller).
inline constexpr char kAskLircdText[] =
    "ＬＩＲＣ（lircd）の赤外線送信機で制御しますか？\r（いいえ：ＣＯＭポートの学習リモコン）";
inline constexpr char kLircdNotUsedNote[] = "ＬＩＲＣ（lircd）を使わずに起動しました";

// A failed check told as the controller's silence is: "エラー発生" with lircd's reason.
void TellLircdFailed(Ui& ui, const std::string& why);
// Nothing listens on the socket yet (lircd not started, or starting).
bool LircSocketMissing(const TransmitterSettings& s);

}  // namespace zel
