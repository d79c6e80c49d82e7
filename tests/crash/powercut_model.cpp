/*
 * Replays a recorded trace of file operations on a model of a disk, where each inode and the
 * folder have a durable and a current side. After each operation that changes something, it builds
 * the folders that a power cut could leave, writes each one out to the scratch folder, runs the
 * start-up recovery on it and hands it to Check. The driver's intent records travel in the same
 * trace, so Check sees just the part of the log written before the cut. A folder already seen with
 * the same log is not tested twice.
 */
#include "crash/powercut_model.h"

#include <fcntl.h>

#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "core/file_set.h"
#include "crash/crash_world.h"

namespace zel::crash {
namespace {

struct Op {
  char kind = 0;
  int fd = -1;
  long long off = 0, len = 0;
  int flags = 0;
  std::string a, b, data, text;
};

// A W or M record is followed right after its line by len raw bytes, which may hold line breaks,
// so the trace can't be split into lines beforehand. "W 5 0 3" takes the next three bytes as data,
// and the following record starts directly behind them. An unknown letter sets error and returns
// the operations read so far.
std::vector<Op> ParseTrace(const std::string& t, std::string* error) {
  std::vector<Op> ops;
  size_t pos = 0;
  while (pos < t.size()) {
    const size_t nl = t.find('\n', pos);
    if (nl == std::string::npos) break;  // a record cut short: the driver ended inside it
    Op op;
    op.text = t.substr(pos, nl - pos);
    pos = nl + 1;
    std::istringstream ls(op.text);
    ls >> op.kind;
    switch (op.kind) {
      case 'O': ls >> op.fd >> op.flags >> op.a; break;
      case 'W': ls >> op.fd >> op.off >> op.len; break;
      case 'T': ls >> op.fd >> op.len; break;
      case 'S': ls >> op.fd; break;
      case 'L': ls >> op.fd >> op.a; break;
      case 'R':
      case 'K': {
        const size_t tab = op.text.find('\t');
        op.a = op.text.substr(2, tab - 2);
        op.b = op.text.substr(tab + 1);
        break;
      }
      case 'U': ls >> op.a; break;
      case 'M': ls >> op.len; break;
      case 'F': case 'X': break;
      default: *error = "unknown trace record: " + op.text; return ops;
    }
    if (op.kind == 'W' || op.kind == 'M') {
      if (pos + static_cast<size_t>(op.len) > t.size()) break;
      op.data = t.substr(pos, static_cast<size_t>(op.len));
      pos += static_cast<size_t>(op.len);
    }
    ops.push_back(std::move(op));
  }
  return ops;
}

struct Change {
  long long off = -1;  // -1: a truncation to `len`
  long long len = 0;
  std::string data;
};

// upTo cuts the data of a torn write and has no effect on a truncation. A write past the end fills
// the gap with zeros: 3 bytes at offset 6 of a 4-byte file give 9 bytes, with bytes 4 and 5 zero.
void Apply(std::string& s, const Change& c, size_t upTo = std::string::npos) {
  if (c.off < 0) {
    s.resize(static_cast<size_t>(c.len), '\0');
    return;
  }
  const std::string d = c.data.substr(0, upTo);
  const size_t off = static_cast<size_t>(c.off);
  if (s.size() < off + d.size()) s.resize(off + d.size(), '\0');
  s.replace(off, d.size(), d);
}

// Applying pend in order to durable gives cur; a sync makes the two equal and empties pend.
struct Inode {
  std::string durable, cur;
  std::vector<Change> pend;  // since the last fsync
};

struct DirOp {
  char kind;  // 'L' a name for inode `ino`, 'R' rename a -> b, 'U' unlink a
  std::string a, b;
  int ino = -1;
};

using Dir = std::map<std::string, int>;

// A rename replaces an existing target, as it does on disk, and changes nothing when its source is
// missing.
void ApplyDir(Dir& d, const DirOp& op) {
  if (op.kind == 'L') d[op.a] = op.ino;
  else if (op.kind == 'U') d.erase(op.a);
  else if (auto it = d.find(op.a); it != d.end()) {
    const int ino = it->second;
    d.erase(it);
    d[op.b] = ino;
  }
}

enum class Data { Kept, Lost, Torn };
const char* DataWords(Data d) {
  return d == Data::Kept ? "unsynced data kept" : d == Data::Lost ? "unsynced data lost" : "unsynced data torn";
}

// Torn applies the pending changes in full up to the last one, of which half arrives: 5 bytes of a
// 10-byte write. A truncation in last place can't be halved and is applied whole.
std::string Content(const Inode& n, Data d) {
  if (d == Data::Kept || n.pend.empty()) return n.cur;
  std::string s = n.durable;
  if (d == Data::Lost) return s;
  for (size_t i = 0; i + 1 < n.pend.size(); ++i) Apply(s, n.pend[i]);
  const Change& last = n.pend.back();
  Apply(s, last, last.off < 0 ? std::string::npos : last.data.size() / 2);
  return s;
}

void Materialize(const fs::path& dir, const std::map<std::string, std::string>& files) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) fs::remove(it->path(), ec);
  for (const auto& [name, bytes] : files) {
    std::ofstream out(dir / name, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
}

}  // namespace

PowerCutReport RunPowerCutModel(const std::map<std::string, std::string>& initial,
                                const std::string& trace, const fs::path& scratch, size_t keep) {
  PowerCutReport rep;
  std::string error;
  const std::vector<Op> ops = ParseTrace(trace, &error);
  auto fail = [&](const std::string& what) {
    ++rep.failing;
    if (rep.first.size() < keep) rep.first.push_back(what);
  };
  if (!error.empty()) fail(error);

  std::vector<Inode> inodes;
  Dir durableDir, curDir;
  std::vector<DirOp> pendDir;
  std::map<int, int> fds;  // descriptor -> inode; -1 the folder
  Hashes before;
  for (const auto& [name, bytes] : initial) {
    // Inodes are referred to by index, as the vector may move its elements when it grows. They
    // stay in it after an unlink, so open descriptors keep working.
    inodes.push_back({bytes, bytes, {}});
    durableDir[name] = curDir[name] = static_cast<int>(inodes.size()) - 1;
    before[name] = HashOf(bytes);
  }
  std::string marks;
  std::set<std::string> seen;

  for (size_t i = 0; i < ops.size(); ++i) {
    const Op& op = ops[i];
    bool changed = true;
    auto inodeOf = [&](int fd) -> Inode* {
      auto it = fds.find(fd);
      return it == fds.end() || it->second < 0 ? nullptr : &inodes[static_cast<size_t>(it->second)];
    };
    switch (op.kind) {
      case 'O':
        // The whole mask is compared because O_TMPFILE contains the O_DIRECTORY bit, which a plain
        // open of the folder may set too. The new inode has no name until an L record gives it
        // one.
        if (op.a == "." && (op.flags & O_TMPFILE) == O_TMPFILE) {
          inodes.push_back({});
          fds[op.fd] = static_cast<int>(inodes.size()) - 1;
        } else if (op.a == ".") {
          fds[op.fd] = -1;
          changed = false;
        } else if (auto it = curDir.find(op.a); it != curDir.end()) {
          fds[op.fd] = it->second;
          changed = (op.flags & O_TRUNC) != 0;
          if (changed) {
            Inode& n = inodes[static_cast<size_t>(it->second)];
            n.pend.push_back({-1, 0, {}});
            n.cur.clear();
          }
        } else {
          inodes.push_back({});
          fds[op.fd] = static_cast<int>(inodes.size()) - 1;
          curDir[op.a] = fds[op.fd];
          pendDir.push_back({'L', op.a, {}, fds[op.fd]});
        }
        break;
      case 'W':
      case 'T':
        if (Inode* n = inodeOf(op.fd)) {
          Change c{op.kind == 'W' ? op.off : -1, op.len, op.data};
          Apply(n->cur, c);
          n->pend.push_back(std::move(c));
        } else {
          fail("the model lost a descriptor: " + op.text);
        }
        break;
      case 'S':
        // Syncing the folder secures names but no file content, and syncing a file secures its
        // content but not its name.
        if (fds.count(op.fd) && fds[op.fd] < 0) {
          durableDir = curDir;
          pendDir.clear();
        } else if (Inode* n = inodeOf(op.fd)) {
          n->durable = n->cur;
          n->pend.clear();
        }
        break;
      case 'F':
        for (Inode& n : inodes) n.durable = n.cur, n.pend.clear();
        durableDir = curDir;
        pendDir.clear();
        break;
      case 'L':
        if (fds.count(op.fd) && fds[op.fd] >= 0) {
          curDir[op.a] = fds[op.fd];
          pendDir.push_back({'L', op.a, {}, fds[op.fd]});
        } else {
          fail("the model lost a descriptor: " + op.text);
        }
        break;
      case 'K':
        if (auto it = curDir.find(op.a); it != curDir.end()) {
          curDir[op.b] = it->second;
          pendDir.push_back({'L', op.b, {}, it->second});
        } else {
          fail("the model lost a file: " + op.text);
        }
        break;
      case 'R':
        ApplyDir(curDir, {'R', op.a, op.b, -1});
        pendDir.push_back({'R', op.a, op.b, -1});
        break;
      case 'U':
        curDir.erase(op.a);
        pendDir.push_back({'U', op.a, {}, -1});
        break;
      // The folder stays the same but the log grows, so what Check accepts can change and the cut
      // is tested again.
      case 'M': marks += op.data; break;
      case 'X': fail("the model cannot follow: " + op.text); break;
    }
    if (!changed) continue;
    ++rep.cuts;

    // Every folder this cut can leave, within the model's bounds.
    std::vector<std::pair<size_t, Data>> variants;
    const size_t p = pendDir.size();
    for (Data d : {Data::Kept, Data::Lost, Data::Torn}) {
      // With 2 unsynced folder entries this gives 0 or 2 kept for each of the three data states,
      // and the loop below adds 1 kept with data kept or lost: 8 variants.
      variants.push_back({0, d});
      if (p > 0) variants.push_back({p, d});
    }
    for (size_t j = 1; j < p; ++j)
      for (Data d : {Data::Kept, Data::Lost}) variants.push_back({j, d});
    for (const auto& [j, d] : variants) {
      Dir dir = durableDir;
      for (size_t k = 0; k < j; ++k) ApplyDir(dir, pendDir[k]);
      std::map<std::string, std::string> files;
      // The log's length is part of the key: the same folder can be right inside a save and wrong
      // after its D record.
      std::string key = std::to_string(marks.size());
      for (const auto& [name, ino] : dir) {
        files[name] = Content(inodes[static_cast<size_t>(ino)], d);
        key += "|" + name + "=" + HashOf(files[name]);
      }
      if (!seen.insert(key).second) continue;
      ++rep.states;
      Materialize(scratch, files);
      RecoverFileSets(scratch);
      const CheckResult r = Check(scratch, before, marks);
      if (!r.failures.empty()) {
        std::string what = "cut after operation " + std::to_string(i + 1) + " (" +
                           op.text.substr(0, 80) + "), folder entries kept " + std::to_string(j) +
                           " of " + std::to_string(p) + " unsynced, " + DataWords(d) +
                           (r.pending ? ", inside " + r.pendingWhat : "") + ": " + r.failures.front();
        fail(what);
      }
    }
  }
  return rep;
}

}  // namespace zel::crash
