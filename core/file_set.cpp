#include "core/file_set.h"

#include "core/file_health.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <sstream>
#include <unordered_map>

#include "core/atomic_file.h"
#include "core/file_io.h"

namespace zel {
namespace {

struct Entry {
  std::string temp;    // file name of the staged temporary
  std::string target;  // file name it replaces
  // The target's spellings in the folder when the set was staged; unknown when finishing a
  // journal.
  std::optional<std::vector<std::string>> others;
  // Length and hash of the new content: tells, when the temporary is gone, whether the target
  // already holds it (unset for the journal itself).
  std::optional<std::string> digest;
};

// Four independent lanes of eight-byte words, each step a bijection of the lane's state, so
// that one changed word always changes the hash; several times faster than a byte at a time.
uint64_t WordHash(std::string_view bytes) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  const auto mix = [](uint64_t h, uint64_t w) {
    h = (h ^ w) * kMul;
    return h ^ (h >> 29);
  };
  const auto load = [](const char* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  uint64_t lane[4] = {1, 2, 3, 4};
  const char* p = bytes.data();
  size_t left = bytes.size();
  for (; left >= 32; p += 32, left -= 32)
    for (int i = 0; i < 4; ++i) lane[i] = mix(lane[i], load(p + 8 * i));
  for (int i = 0; left >= 8; p += 8, left -= 8, ++i) lane[i] = mix(lane[i], load(p));
  uint64_t tail = 0;
  std::memcpy(&tail, p, left);
  uint64_t h = mix(bytes.size(), tail);
  for (uint64_t l : lane) h = mix(h, l);
  return mix(h, h >> 31);
}

// Length and hash of a file's new content, as the journal writes it.
std::string Digest(std::string_view bytes) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(WordHash(bytes)));
  return std::to_string(bytes.size()) + ":" + hex;
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

std::string JournalText(const std::vector<Entry>& entries) {
  std::string j = "ZELSET 3\r\n";
  for (const Entry& e : entries) j += e.temp + "\t" + e.target + "\t" + e.digest.value_or("") + "\r\n";
  j += "END " + std::to_string(entries.size()) + "\r\n";
  return j;
}

// The entries of a complete journal; nullopt for anything else (a journal is renamed into place
// whole, so a damaged one was never committed).
std::optional<std::vector<Entry>> ParseJournal(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  std::vector<Entry> entries;
  bool first = true;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (first) {
      if (line != "ZELSET 3") return std::nullopt;
      first = false;
      continue;
    }
    if (line.rfind("END ", 0) == 0) {
      if (line != "END " + std::to_string(entries.size())) return std::nullopt;
      return entries;
    }
    size_t tab = line.find('\t');
    if (tab == std::string::npos) return std::nullopt;
    Entry e{line.substr(0, tab), line.substr(tab + 1), std::nullopt, std::nullopt};
    const size_t tab2 = e.target.find('\t');
    if (tab2 == std::string::npos) return std::nullopt;
    e.digest = e.target.substr(tab2 + 1);
    e.target.resize(tab2);
    if (e.digest->empty()) return std::nullopt;
    // Names only: a journal never points outside the folder.
    for (const std::string* n : {&e.temp, &e.target})
      if (n->empty() || n->find('/') != std::string::npos || *n == "." || *n == "..")
        return std::nullopt;
    if (e.temp.rfind(kSetTempPrefix, 0) != 0) return std::nullopt;
    entries.push_back(std::move(e));
  }
  return std::nullopt;
}

// Renames one staged file over its target. Other spellings of the target stay: they are the
// user's, told at start-up.
bool InstallOne(const fs::path& dir, const Entry& e) {
  return ::rename((dir / e.temp).c_str(), (dir / e.target).c_str()) == 0;
}

// A rename that failed for what lies under the target's name (a folder, a mount point, a file
// zel may not replace) fails again on every try: that file is given up and the rest of its set
// finished. A failing disk (or one remounted read-only) may come back: the set waits for it.
bool InTheWay(int err) {
  return err != EIO && err != ENOSPC && err != EDQUOT && err != EROFS && err != ENOMEM &&
         err != EINTR;
}

bool Allowed(const SetFaults* f, SetStep step, int index) {
  return !f || !f->allow || f->allow(step, index);
}

// The hidden name a single-file save gives its temporary: "." + a file name with an extension +
// "." + six letters or digits (mkostemp) or a number.
bool IsSingleSaveTemporary(const std::string& n) {
  if (n.size() < 4 || n[0] != '.' || n.rfind(kSetTempPrefix, 0) == 0) return false;
  const size_t last = n.rfind('.');
  if (last == 0 || last + 1 >= n.size()) return false;
  const std::string stem = n.substr(1, last - 1), suffix = n.substr(last + 1);
  const size_t ext = stem.rfind('.');
  if (ext == std::string::npos || ext == 0 || ext + 1 >= stem.size()) return false;
  const bool alnum = std::all_of(suffix.begin(), suffix.end(),
                                 [](unsigned char c) { return std::isalnum(c) != 0; });
  const bool digits = std::all_of(suffix.begin(), suffix.end(),
                                  [](unsigned char c) { return std::isdigit(c) != 0; });
  return alnum && (suffix.size() == 6 || digits);
}

void RemoveTemps(const fs::path& dir, const std::vector<Entry>& entries) {
  for (const Entry& e : entries) ::unlink((dir / e.temp).c_str());
}

// Removes every set temporary but the journal, and with `singles` those of single-file saves;
// how many.
int RemoveTemporaries(const fs::path& dir, bool singles) {
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string n = it->path().filename().string();
    const bool setTemp = n.rfind(kSetTempPrefix, 0) == 0 && n != kSetJournalName;
    if ((setTemp || (singles && IsSingleSaveTemporary(n))) && ::unlink(it->path().c_str()) == 0)
      ++removed;
  }
  return removed;
}

// Held by a set save for its whole run and by whoever finishes a journal: a single-file save on
// another thread (the mail worker's) must not finish or drop the journal of a set still being
// saved.
std::mutex gSetMutex;

// Success, or the file that keeps the journal from being finished (step Pending).
FileResult FinishPendingLocked(const fs::path& dir) {
  const fs::path journal = dir / kSetJournalName;
  const auto pending = [](const fs::path& file) {
    return FileResult::Errno(file, FileStep::Pending, "an earlier save of several files could not be finished");
  };
  struct stat st {};
  if (::lstat(journal.c_str(), &st) != 0) return errno == ENOENT ? FileResult{} : pending(journal);
  auto text = ReadFileBytes(dir, kSetJournalName);
  auto entries = text ? ParseJournal(*text) : std::nullopt;
  // A temporary that is gone while its target lacks the new content never had a durable name:
  // the journal's rename reached the disk without the names it stands for, before the commit
  // point, so no rename was made yet and every file still holds its old content.
  const auto present = [&](const Entry& e) {
    struct stat ts {};
    return ::lstat((dir / e.temp).c_str(), &ts) == 0;
  };
  // A file that exists but cannot be read proves nothing: the set is left for a later start.
  // Anything else under the name (a folder) never took the new content.
  std::optional<FileResult> unreadable;
  const auto lacksNew = [&](const Entry& e) {
    if (present(e) || !e.digest) return false;
    auto bytes = ReadFileBytes(dir, e.target);
    if (!bytes) {
      struct stat ts {};
      if (::lstat((dir / e.target).c_str(), &ts) == 0 && S_ISREG(ts.st_mode)) {
        if (!unreadable) unreadable = pending(dir / e.target);
        return false;
      }
      bytes = std::string();
    }
    return Digest(*bytes) != *e.digest;
  };
  if (entries) {
    bool lacks = false;
    for (const Entry& e : *entries) lacks = lacksNew(e) || lacks;
    if (lacks) {
      RemoveTemps(dir, *entries);
      entries.reset();
    } else if (unreadable) {
      return *unreadable;
    }
  }
  if (entries) {
    std::optional<FileResult> stuck;
    std::vector<const Entry*> givenUp;
    for (const Entry& e : *entries) {
      struct stat ts {};
      if (::lstat((dir / e.temp).c_str(), &ts) != 0) continue;  // already in place
      if (InstallOne(dir, e)) continue;
      if (InTheWay(errno)) givenUp.push_back(&e);
      else if (!stuck) stuck = pending(dir / e.target);
    }
    if (stuck) return *stuck;
    // Given up only after every other rename: a temporary gone with its target lacking the new
    // content must never make a start take the set for uncommitted while others still wait.
    for (const Entry* e : givenUp) ::unlink((dir / e->temp).c_str());
    // The journal goes only once the renames it stands for are durable.
    if (!SyncFolder(dir)) return pending(dir);
  }
  if (::unlink(journal.c_str()) != 0 && errno != ENOENT) return pending(journal);
  SyncFolder(dir);
  return {};
}

}  // namespace

FileResult FinishPendingFileSet(const fs::path& dir) {
  // A set save running meanwhile finishes any journal itself before it writes its own.
  std::unique_lock lock(gSetMutex, std::try_to_lock);
  return lock ? FinishPendingLocked(dir) : FileResult{};
}

SetRecovery RecoverFileSets(const fs::path& dir) {
  SetRecovery r;
  struct stat st {};
  const bool hadJournal = ::lstat((dir / kSetJournalName).c_str(), &st) == 0;
  {
    std::lock_guard lock(gSetMutex);
    r.why = FinishPendingLocked(dir);
    r.ok = r.why.ok;
  }
  r.rolledForward = hadJournal && r.ok;
  if (!r.ok) return r;  // its temporaries are still needed
  r.tempsRemoved = RemoveTemporaries(dir, true);
  if (r.tempsRemoved > 0) SyncFolder(dir);
  return r;
}

namespace {

// One save of a set, step by step. Each step returns false when it failed; `res` then tells
// the failure, and no temporary is left (except after a failing step of a crash fault, which
// leaves the folder as a killed program would).
class SetSave {
 public:
  SetSave(const fs::path& dir, const SetFaults* faults) : dir_(dir), faults_(faults) {}

  SetResult Run(const std::vector<SetFile>& files) {
    if (!FinishPrevious(files) || !AllReadable(files)) return res_;
    ListFolder();
    if (!Stage(files)) return res_;
    if (entries_.empty()) {
      res_.ok = true;  // every file already holds its content
      return res_;
    }
    if (WriteJournal() && Flush() && Commit() && Install()) MakeDurable();
    return res_;
  }

 private:
  // A set left half renamed is finished first: its older contents must not land over ours.
  bool FinishPrevious(const std::vector<SetFile>& files) {
    FileResult pending = FinishPendingLocked(dir_);
    if (pending) return true;
    res_.why = std::move(pending);
    for (const SetFile& f : files) res_.failed.push_back(f.name);
    return false;
  }

  // A file that could not be read is never written over: a set that holds one fails as a whole.
  bool AllReadable(const std::vector<SetFile>& files) {
    for (const SetFile& f : files)
      if (FileHealth::Instance().IsUnreadable(dir_, f.name)) {
        res_.why = UnreadableLeftAlone(FindNoCase(dir_, f.name));
        res_.failed.push_back(f.name);
      }
    return res_.failed.empty();
  }

  // The folder listed once: names by their lower-case form (with no journal left, a set
  // temporary is a leftover of a killed save: not a data file).
  void ListFolder() {
    std::error_code ec;
    for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
      std::string n = it->path().filename().string();
      if (n.rfind(kSetTempPrefix, 0) == 0) continue;
      listing_[Lower(n)].push_back(n);
    }
  }

  // Every changed file written to a temporary, left open for the flush.
  bool Stage(const std::vector<SetFile>& files) {
    int index = 0;
    for (const SetFile& f : files) {
      const auto found = listing_.find(Lower(f.name));
      const std::vector<std::string> none;
      const auto& variants = found == listing_.end() ? none : found->second;
      // An existing spelling is kept (the one the readers take: see FindNoCase); else the name
      // as written.
      const std::string name =
          variants.empty() ? f.name : *std::min_element(variants.begin(), variants.end());
      const fs::path target = dir_ / name;
      struct stat seen {};
      if (!variants.empty() && FileHolds(target, f.bytes, false, &seen)) continue;
      Entry e;
      e.target = name;
      e.others = variants;
      e.digest = Digest(f.bytes);
      const int i = index++;
      const int fd = CreateTemporary(dir_, kSetTempPrefix, f.name, target, &e.temp);
      if (fd < 0) return Fail(f.name, FileStep::Create);
      entries_.push_back(e);
      open_.push_back(fd);
      if (!Allowed(faults_, SetStep::Stage, i) || !WriteAll(fd, f.bytes.data(), f.bytes.size()))
        return Fail(f.name, FileStep::Write);
    }
    return true;
  }

  // The journal naming the temporaries, written beside them (and removed with them on failure).
  bool WriteJournal() {
    const int fd = CreateTemporary(dir_, kSetTempPrefix, "journal", {}, &journalTemp_);
    if (fd < 0) return Fail(kSetJournalName, FileStep::Create);
    const std::string text = JournalText(entries_);
    entries_.push_back({journalTemp_, kSetJournalName, std::nullopt, std::nullopt});
    open_.push_back(fd);
    if (!Allowed(faults_, SetStep::Journal, 0) || !WriteAll(fd, text.data(), text.size()))
      return Fail(kSetJournalName, FileStep::Write);
    return true;
  }

  // Every temporary and the journal flushed to disk together: one wait for the disk, not one
  // per file.
  bool Flush() {
    std::vector<bool> allowed(open_.size(), true);
    for (size_t i = 0; i + 1 < open_.size(); ++i)
      allowed[i] = Allowed(faults_, SetStep::StageSync, static_cast<int>(i));
    allowed.back() = Allowed(faults_, SetStep::JournalSync, 0);
    std::vector<int> toSync;
    for (size_t i = 0; i < open_.size(); ++i)
      if (allowed[i]) toSync.push_back(open_[i]);
    const std::vector<int> errs = SyncFiles(toSync);
    size_t k = 0;
    for (size_t i = 0; i < open_.size(); ++i) {
      int err = allowed[i] ? errs[k++] : EIO;
      if (::close(open_[i]) != 0 && err == 0) err = errno;
      if (err != 0) {
        // The failed file first, the rest closed by Fail().
        for (size_t j = i + 1; j < open_.size(); ++j) ::close(open_[j]);
        open_.clear();
        errno = err;
        return Fail(entries_[i].target, FileStep::Flush);
      }
    }
    open_.clear();
    return true;
  }

  // The journal renamed into place: the commit point once it reaches the disk. It needs no
  // flush of its own: the folder's entries reach the disk in the order they were made, so the
  // renames that follow never survive a power cut without it (and the temporaries' names, made
  // before it). The one folder flush after the renames makes all of them durable together.
  bool Commit() {
    if (!Allowed(faults_, SetStep::Commit, 0) ||
        ::rename((dir_ / journalTemp_).c_str(), (dir_ / kSetJournalName).c_str()) != 0)
      return Fail(kSetJournalName, FileStep::Rename);
    entries_.pop_back();
    res_.committed = true;
    return true;
  }

  // The temporaries renamed over their files. A failure leaves the journal: the next save or
  // start-up finishes the set (a file given up, see InTheWay, leaves it at once). A replaced
  // file, like the journal, keeps no name and is freed on another thread (see ReleaseLater).
  bool Install() {
    std::vector<int> held;
    held.reserve(entries_.size() + 1);
    held.push_back(HoldFile(dir_ / kSetJournalName));
    struct Release {
      std::vector<int>& fds;
      ~Release() { ReleaseLater(std::move(fds)); }
    } release{held};
    std::vector<const Entry*> inTheWay;
    bool stuck = false;
    auto renameFailed = [&](const Entry& e) {
      if (InTheWay(errno)) inTheWay.push_back(&e);
      else stuck = true;
      if (res_.why.ok) res_.why = FileResult::Errno(dir_ / e.target, FileStep::Rename);
      res_.failed.push_back(e.target);
    };
    for (size_t i = 0; i < entries_.size(); ++i) {
      const Entry& e = entries_[i];
      if (!Allowed(faults_, SetStep::Rename, static_cast<int>(i))) {
        errno = EIO;
        renameFailed(e);
        if (faults_ && faults_->crash) return false;
        continue;
      }
      const bool exists =
          e.others && std::find(e.others->begin(), e.others->end(), e.target) != e.others->end();
      if (exists) held.push_back(HoldFile(dir_ / e.target));
      if (!InstallOne(dir_, e)) renameFailed(e);
    }
    // A file whose name is taken by what no rename can replace leaves the set: the others are
    // in place, and no later save waits for it.
    if (!res_.failed.empty() && !stuck) {
      for (const Entry* e : inTheWay) ::unlink((dir_ / e->temp).c_str());
      res_.gaveUp = true;
      if (SyncFolder(dir_)) ::unlink((dir_ / kSetJournalName).c_str());
    }
    return res_.failed.empty();
  }

  // The journal and the renames made durable: the set is saved. A folder that cannot be flushed
  // leaves the journal for the next save or start-up. The journal's removal needs no flush of
  // its own: a journal that comes back after a power cut names temporaries that are gone and is
  // finished as done.
  void MakeDurable() {
    if (!SyncFolder(dir_)) {
      res_.why = FileResult::Errno(dir_, FileStep::Flush, "cannot flush the folder");
      return;
    }
    if (!Allowed(faults_, SetStep::Finish, 0)) {
      if (faults_ && faults_->crash) return;
      // The files are in place; the journal goes with the next save or start-up.
      res_.ok = true;
      return;
    }
    ::unlink((dir_ / kSetJournalName).c_str());
    res_.ok = true;
  }

  // A failing step: the first failure is the reason; every open file is closed and every
  // temporary removed (not by a crash fault).
  bool Fail(const std::string& name, FileStep step) {
    if (res_.why.ok) res_.why = FileResult::Errno(dir_ / name, step);
    res_.failed.push_back(name);
    const int err = errno;
    for (int fd : open_) ::close(fd);
    open_.clear();
    errno = err;
    if (!(faults_ && faults_->crash)) RemoveTemps(dir_, entries_);
    return false;
  }

  const fs::path& dir_;
  const SetFaults* faults_;
  SetResult res_;
  std::unordered_map<std::string, std::vector<std::string>> listing_;
  std::vector<Entry> entries_;
  std::vector<int> open_;  // the temporaries written and still open, in the order of entries_
  std::string journalTemp_;
};

}  // namespace

SetResult SaveFileSet(const fs::path& dir, const std::vector<SetFile>& files,
                      const SetFaults* faults) {
  std::lock_guard lock(gSetMutex);
  return SetSave(dir, faults).Run(files);
}

}  // namespace zel
