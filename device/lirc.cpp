/*
 * Talks to lircd over its Unix socket and decides which remote and key a dial and signal stand
 * for. LircExchange sends one command per connection and feeds the answer to LircReplyParser until
 * the block is complete, malformed or late. Check and the list queries go through Ask, and what
 * they learn lands in the catalog that mapping by name depends on. Send only starts an exchange;
 * EndSignal must follow to collect its result, including a failure that Send held back. The
 * settings and the map are plain text files of blank-separated words.
 */
#include "device/lirc.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/file_io.h"
#include "core/text.h"

namespace zel {

namespace {

namespace fs = std::filesystem;

// No reply line or block of ours comes near these; a daemon sending more is not lircd.
constexpr size_t kMaxLine = 4096;
// Six digits, the longest text Number accepts; a larger limit needs a change there as well.
constexpr long kMaxDataLines = 100000;

// The steady clock keeps the deadlines right when the system time is set during a wait.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::vector<std::string> Words(std::string_view line) {
  std::vector<std::string> w;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    if (j > i) w.emplace_back(line.substr(i, j - i));
    i = j;
  }
  return w;
}

// Takes digits only, so a sign or a blank gives nullopt. The limit of six characters keeps n below
// 1000000, so it cannot overflow; leading zeros are fine, "007" gives 7.
std::optional<int> Number(const std::string& s, int lo, int hi) {
  if (s.empty() || s.size() > 6) return std::nullopt;
  int n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n < lo || n > hi) return std::nullopt;
  return n;
}

// Empty lines inside the text are kept, because LoadLircMap counts lines to report the bad ones. A
// final newline adds no extra line, and a last line without one still counts.
std::vector<std::string> Lines(std::string_view bytes) {
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < bytes.size()) {
    size_t e = bytes.find('\n', i);
    if (e == std::string_view::npos) e = bytes.size();
    std::string l(bytes.substr(i, e - i));
    if (!l.empty() && l.back() == '\r') l.pop_back();
    lines.push_back(std::move(l));
    i = e + 1;
  }
  return lines;
}

// A daemon's text as a history line can hold it: no control bytes, at most `bytes` long.
std::string Shown(std::string text, int bytes) {
  // The cast matters where char is signed: bytes of Japanese text would be negative there and
  // would all be blanked.
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return CutToBytes(text, bytes);
}

std::string Joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += (s.empty() ? "" : " ") + x;
  return s;
}

}  // namespace

// A missing file, or a line that is not exactly two words, leaves the defaults in place. When a
// word is repeated the last line wins, and a kind other than "lircd" means serial.
TransmitterSettings LoadTransmitterSettings(const fs::path& dir) {
  TransmitterSettings s;
  const std::optional<std::string> bytes = ReadFileBytes(dir, kTransmitterFile);
  if (!bytes) return s;
  for (const std::string& line : Lines(*bytes)) {
    const std::vector<std::string> w = Words(line);
    if (w.size() != 2) continue;
    if (w[0] == "kind") s.kind = w[1] == "lircd" ? TransmitterKind::Lircd : TransmitterKind::Serial;
    if (w[0] == "socket") s.socket = w[1];
  }
  return s;
}

FileResult SaveTransmitterSettings(const fs::path& dir, const TransmitterSettings& s) {
  return WriteFileAtomic(dir, kTransmitterFile,
                         std::string("kind ") +
                             (s.kind == TransmitterKind::Lircd ? "lircd" : "serial") +
                             "\nsocket " + s.socket + "\n");
}

LircReplyParser::LircReplyParser(std::string command) : command_(std::move(command)) {}

void LircReplyParser::Fail(std::string why) {
  state_ = State::Bad;
  bad_ = std::move(why);
}

// Bytes may come in pieces of any size: an unfinished line waits in pending_ for the next call.
// Once the state is Done or Bad the remaining bytes are ignored, so a broadcast behind the reply
// does no harm.
LircReplyParser::State LircReplyParser::Feed(std::string_view bytes) {
  for (char c : bytes) {
    if (state_ != State::Partial) break;
    if (c == '\n') {
      std::string line = std::move(pending_);
      // A moved-from string has no promised content, so it is emptied before the next line is
      // gathered.
      pending_.clear();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      Line(std::move(line));
    } else if (pending_.size() >= kMaxLine) {
      Fail("行が長すぎます");
    } else {
      pending_ += c;
    }
  }
  return state_;
}

// Takes one step of the reply grammar per line. For the command LIST, the lines BEGIN, LIST,
// SUCCESS, DATA, 2, tv, amp, END pass through Begin, Command, Status, DataOrEnd, Count, Data twice
// and End, and leave two data lines.
void LircReplyParser::Line(std::string line) {
  switch (expect_) {
    case Expect::Begin:
      // Button events and anything else between blocks are not ours.
      if (line == "BEGIN") expect_ = Expect::Command;
      break;
    case Expect::Command:
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
      // lircd also sends blocks to all its clients, such as the SIGHUP notice. A block that echoes
      // another command is skipped up to its END, and the wait for our own begins again.
      expect_ = line == command_ ? Expect::Status : Expect::SkipToEnd;
      break;
    case Expect::SkipToEnd:
      if (line == "END") expect_ = Expect::Begin;
      break;
    case Expect::Status:
      if (line == "SUCCESS" || line == "ERROR") {
        // ERROR is a well-formed answer too: it still ends in Done, and success alone tells the
        // two apart.
        reply_.success = line == "SUCCESS";
        expect_ = Expect::DataOrEnd;
      } else {
        Fail(line);
      }
      break;
    case Expect::DataOrEnd:
      if (line == "DATA")
        expect_ = Expect::Count;
      else if (line == "END")
        state_ = State::Done;
      else
        Fail(line);
      break;
    case Expect::Count: {
      std::optional<int> n = Number(line, 0, static_cast<int>(kMaxDataLines));
      if (!n) return Fail(line);
      left_ = *n;
      // A count of 0 must go straight to End, since Data takes a line and decrements before it
      // tests for zero.
      expect_ = left_ > 0 ? Expect::Data : Expect::End;
      break;
    }
    case Expect::Data:
      // Data lines are stored without being interpreted, so one that reads "END" does not close
      // the block.
      reply_.data.push_back(std::move(line));
      if (--left_ == 0) expect_ = Expect::End;
      break;
    case Expect::End:
      if (line == "END")
        state_ = State::Done;
      else
        Fail(line);
      break;
  }
}

// A name becomes one word of a command line and of the map file, so a blank would split it and a
// newline would end the command early. Bytes above 0x7F pass, which allows names that are not
// ASCII.
bool IsLircName(std::string_view name) {
  if (name.empty() || name.size() > 200) return false;
  for (unsigned char c : name)
    if (c <= 0x20 || c == 0x7F) return false;
  return true;
}

bool LircCatalog::HasRemote(const std::string& r) const {
  return std::find(remotes.begin(), remotes.end(), r) != remotes.end();
}

// Also false for a remote whose keys have not been fetched yet.
bool LircCatalog::HasKey(const std::string& r, const std::string& k) const {
  auto it = keys.find(r);
  return it != keys.end() && std::find(it->second.begin(), it->second.end(), k) != it->second.end();
}

// The map's entry wins and is not checked against the catalog. Only without an entry does the
// dial's name count, trimmed of its fill blanks, and then lircd must have listed it.
std::optional<std::string> MappedRemote(const LircMap& map, const DeviceNames& names,
                                        const LircCatalog& known, int dial) {
  if (dial < 1 || dial > kDialCount) return std::nullopt;
  if (!map.remote[dial].empty()) return map.remote[dial];
  std::string byName = TrimRightBlanks(names.DialNames[dial]);
  if (IsLircName(byName) && known.HasRemote(byName)) return byName;
  return std::nullopt;
}

std::optional<LircKey> MappedKey(const LircMap& map, const DeviceNames& names,
                                 const LircCatalog& known, int dial, int signal) {
  std::optional<std::string> remote = MappedRemote(map, names, known, dial);
  if (!remote) return std::nullopt;
  // The map is asked before the signal's range is tested, because it may hold signals above 41;
  // only the lookup by name needs an index into SigNames. Signals count from 1 here, so signal 17
  // reads SigNames[16].
  if (auto it = map.key.find({dial, signal}); it != map.key.end()) return LircKey{*remote, it->second};
  if (signal < 1 || signal > kSignalCount) return std::nullopt;
  std::string byName = TrimRightBlanks(names.SigNames[signal - 1]);
  if (IsLircName(byName) && known.HasKey(*remote, byName)) return LircKey{*remote, byName};
  return std::nullopt;
}

// Lists a remote once even when several dials share it, in the order of the dials.
std::vector<std::string> NamedRemotes(const LircMap& map) {
  std::vector<std::string> r;
  for (int d = 1; d <= kDialCount; ++d)
    if (!map.remote[d].empty() && std::find(r.begin(), r.end(), map.remote[d]) == r.end())
      r.push_back(map.remote[d]);
  return r;
}

// Reads lines such as "remote 2 tv" and "key 2 17 KEY_UP"; a later line for the same place
// replaces the earlier one. A line that does not fit is skipped, and its number, counted from 1,
// goes to bad if the caller passed a list.
LircMap LoadLircMap(const fs::path& dir, std::vector<int>* bad) {
  LircMap map;
  const std::optional<std::string> bytes = ReadFileBytes(dir, kLircMapFile);
  if (!bytes) return map;
  int no = 0;
  for (const std::string& line : Lines(*bytes)) {
    // Counted before comments and empty lines are skipped, so the number matches what an editor
    // shows.
    ++no;
    const std::vector<std::string> w = Words(line);
    if (w.empty() || w[0][0] == '#') continue;
    std::optional<int> dial;
    if (w.size() >= 2) dial = Number(w[1], 1, kDialCount);
    if (w[0] == "remote" && w.size() == 3 && dial && IsLircName(w[2])) {
      map.remote[*dial] = w[2];
    } else if (w[0] == "key" && w.size() == 4 && dial && IsLircName(w[3])) {
      if (std::optional<int> sig = Number(w[2], 1, 9999)) map.key[{*dial, *sig}] = w[3];
      else if (bad) bad->push_back(no);
    } else if (bad) {
      bad->push_back(no);
    }
  }
  return map;
}

// Rebuilds the whole file from the map, so comments and refused lines in the old file do not
// survive. Names that LoadLircMap would refuse are left out.
FileResult SaveLircMap(const fs::path& dir, const LircMap& map) {
  std::string out = "# dial -> lircd remote, (dial, signal) -> key; the rest maps by name\n";
  for (int d = 1; d <= kDialCount; ++d)
    if (IsLircName(map.remote[d])) out += "remote " + std::to_string(d) + " " + map.remote[d] + "\n";
  for (const auto& [at, key] : map.key)
    if (IsLircName(key))
      out += "key " + std::to_string(at.first) + " " + std::to_string(at.second) + " " + key + "\n";
  return WriteFileAtomic(dir, kLircMapFile, out);
}

LircExchange::~LircExchange() { Close(); }

// Can be called repeatedly: fd_ is -1 whenever no socket is held, which is also how Finish sees
// that there is nothing to read.
void LircExchange::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Drops any earlier exchange, connects and sends the command. On Ok the socket stays open for
// Finish to read the answer; on failure it is closed and the status carries the reason.
TxStatus LircExchange::Begin(const std::string& socket, const std::string& command) {
  Close();
  parser_.emplace(command);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The size must stay below that of sun_path so that the zeroed address keeps a terminating zero
  // after the name.
  if (socket.empty() || socket.size() >= sizeof addr.sun_path)
    return TxStatus::Step("lircdのソケットの名前が不正です（" + socket + "）");
  std::memcpy(addr.sun_path, socket.data(), socket.size());
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) return TxStatus::Step(std::string("socket: ") + std::strerror(errno));
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // Saved first, because close may change errno before the text is made.
    const int e = errno;
    Close();
    return TxStatus::Step("lircdに接続できません（" + socket + "：" + std::strerror(e) + "）");
  }
  const std::string line = command + "\n";
  size_t done = 0;
  // One limit of 200 ms covers the whole command, however many partial sends it takes.
  const int64_t until = NowMs() + 200;
  while (done < line.size()) {
    // MSG_NOSIGNAL turns a connection closed by lircd into an EPIPE error; a plain send would
    // raise SIGPIPE, which ends the process by default.
    ssize_t n = ::send(fd_, line.data() + done, line.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    const int e = errno;
    if (n < 0 && (e == EAGAIN || e == EINTR)) {
      const int64_t left = until - NowMs();
      pollfd p{fd_, POLLOUT, 0};
      if (left > 0 && ::poll(&p, 1, static_cast<int>(left)) >= 0) continue;
      Close();
      return TxStatus::Step(kLircNoAnswer);
    }
    Close();
    return TxStatus::Step(std::string("lircdに送れません（") + std::strerror(e) + "）");
  }
  return TxStatus::Ok();
}

// Reads until the reply is complete, the connection fails or waitMs has passed. The deadline is
// tested only when nothing is left to read, so even a wait of 0 takes in an answer that has
// already arrived.
TxStatus LircExchange::Finish(int waitMs) {
  if (!parser_) return TxStatus::Step(kLircNoAnswer);
  const int64_t until = NowMs() + std::max(waitMs, 0);
  char buf[4096];
  while (fd_ >= 0 && parser_->state() == LircReplyParser::State::Partial) {
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n > 0) {
      parser_->Feed({buf, static_cast<size_t>(n)});
      continue;
    }
    if (n == 0) {
      Close();
      return TxStatus::Step("lircdが応答の途中で接続を切りました");
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) {
      const int e = errno;
      Close();
      return TxStatus::Step(std::string("lircdから読めません（") + std::strerror(e) + "）");
    }
    const int64_t left = until - NowMs();
    if (left <= 0) break;
    // The result of poll is not needed: the next recv finds out what happened, and the deadline
    // ends the loop.
    pollfd p{fd_, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left));
  }
  // The parser keeps the reply after the socket is closed, so it can still be judged here and
  // fetched by Ask.
  Close();
  switch (parser_->state()) {
    case LircReplyParser::State::Partial: return TxStatus::Step(kLircNoAnswer);
    case LircReplyParser::State::Bad:
      return TxStatus::Step("lircdの応答が不正です（" + Shown(parser_->bad(), 60) + "）");
    case LircReplyParser::State::Done: break;
  }
  if (!parser_->reply().success) {
    std::string why = Shown(Joined(parser_->reply().data), 120);
    return TxStatus::Step("lircd：" + (why.empty() ? std::string("ERROR") : why));
  }
  return TxStatus::Ok();
}

void TellLircdFailed(Ui& ui, const std::string& why) {
  ui.Message("エラー発生", std::string(kLircNoAnswer) + "\r" + why, MsgIcon::Warning);
}

// True only when the path does not exist or nobody listens on it. An unusable path, a lack of
// descriptors or a refused permission gives false, as none of these shows that the socket is
// missing.
bool LircSocketMissing(const TransmitterSettings& s) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (s.socket.empty() || s.socket.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.socket.data(), s.socket.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  const bool missing = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 &&
                       (errno == ENOENT || errno == ECONNREFUSED);
  ::close(fd);
  return missing;
}

// Runs one query on a connection of its own and blocks for at most the sending limit plus waitMs.
// On false, why holds the text to show.
bool LircTransmitter::Ask(const std::string& command, int waitMs, LircReply& reply,
                          std::string& why) {
  LircExchange x;
  TxStatus s = x.Begin(settings_.socket, command);
  if (s.ok()) s = x.Finish(waitMs);
  if (!s.ok()) {
    why = s.why;
    return false;
  }
  reply = x.reply();
  if (!reply.success) {
    why = "lircd：" + Shown(Joined(reply.data), 120);
    return false;
  }
  return true;
}

namespace {

// "code name" lines of LIST remote.
std::vector<std::string> KeyNames(const LircReply& r) {
  // The last word of a line is the key: "0x01 KEY_UP" gives KEY_UP, and a line with only one word
  // gives that word.
  std::vector<std::string> k;
  for (const std::string& line : r.data) {
    std::vector<std::string> w = Words(line);
    if (!w.empty()) k.push_back(w.back());
  }
  return k;
}

}  // namespace

LircCheckResult LircTransmitter::Check() {
  LircCheckResult r;
  // All queries share this deadline: each gets the time the earlier ones left, and never a
  // negative wait.
  const int64_t until = NowMs() + kLircCheckMs;
  auto left = [&] { return static_cast<int>(std::max<int64_t>(until - NowMs(), 0)); };
  LircReply version, list;
  if (!Ask("VERSION", left(), version, r.why) || !Ask("LIST", left(), list, r.why)) return r;
  r.version = version.data.empty() ? std::string() : version.data.front();
  // The new catalog is built apart and moved into catalog_ only at the end, so a check that fails
  // halfway leaves the previous one in use. Its remotes must be set before the loop over the
  // dials, since MappedRemote matches names against them.
  LircCatalog c;
  c.remotes = list.data;
  for (const std::string& named : NamedRemotes(map_))
    if (!c.HasRemote(named)) {
      r.why = "lircdはリモコン「" + named + "」を知りません";
      return r;
    }
  // The remotes a dial reaches by the map or by its name, with their keys.
  for (int d = 1; d <= kDialCount; ++d) {
    std::optional<std::string> remote = MappedRemote(map_, names_, c, d);
    // Dials that share a remote cause only one LIST query for its keys.
    if (!remote || c.keys.count(*remote)) continue;
    LircReply keys;
    if (!Ask("LIST " + *remote, left(), keys, r.why)) return r;
    c.keys[*remote] = KeyNames(keys);
  }
  catalog_ = std::move(c);
  r.ok = true;
  return r;
}

// When lircd does not answer, the last list known is returned, which may be empty.
std::vector<std::string> LircTransmitter::Remotes() {
  LircReply list;
  std::string why;
  if (Ask("LIST", kLircReplyMs, list, why)) catalog_.remotes = list.data;
  return catalog_.remotes;
}

// Keys once fetched are answered from the catalog until a successful Check replaces it. A failed
// query stores nothing, so the next call asks again.
std::vector<std::string> LircTransmitter::Keys(const std::string& remote) {
  if (auto it = catalog_.keys.find(remote); it != catalog_.keys.end()) return it->second;
  LircReply keys;
  std::string why;
  if (!IsLircName(remote) || !Ask("LIST " + remote, kLircReplyMs, keys, why)) return {};
  return catalog_.keys[remote] = KeyNames(keys);
}

// Counts dial and signal from 0 while the map counts from 1: Send(0, 16) looks up dial 1, signal
// 17. It returns Ok even when no key is found or the connection fails; the reason waits in unsent_
// for EndSignal.
TxStatus LircTransmitter::Send(int dial, int signal) {
  unsent_.reset();
  std::optional<LircKey> k = MappedKey(map_, names_, catalog_, dial + 1, signal + 1);
  if (!k) {
    unsent_ = TxStatus::Step("ダイヤル" + std::to_string(dial + 1) + "の信号" +
                             std::to_string(signal + 1) + "に対応するキーがありません");
    return TxStatus::Ok();
  }
  sent_ = k->remote + " " + k->key;
  sentAt_ = NowMs();
  TxStatus s = send_.Begin(settings_.socket, "SEND_ONCE " + sent_);
  if (!s.ok()) unsent_ = TxStatus::Step(sent_ + "：" + s.why);
  return TxStatus::Ok();
}

// Reports a failure held back by Send first, and clears it so that it is told once. Otherwise it
// collects lircd's answer to the command in progress.
TxStatus LircTransmitter::EndSignal() {
  if (unsent_) {
    TxStatus s = std::move(*unsent_);
    unsent_.reset();
    return s;
  }
  if (!send_.started()) return TxStatus::Ok();
  // The wait runs from the moment of sending: if 100 ms have passed since Send, Finish gets 100 ms
  // less, and at least 0.
  TxStatus s = send_.Finish(static_cast<int>(std::max<int64_t>(sentAt_ + kLircReplyMs - NowMs(), 0)));
  send_.Reset();
  if (!s.ok()) s.why = sent_ + "：" + s.why;
  return s;
}

}  // namespace zel
