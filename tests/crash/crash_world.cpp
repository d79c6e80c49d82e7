#include "crash/crash_world.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include "core/data_files.h"
#include "core/field_lines.h"
#include "core/file_health.h"
#include "core/file_io.h"
#include "core/text.h"
#include "core/file_set.h"
#include "device/dial_names.h"
#include "device/macro.h"
#include "mail/mail_service.h"
#include "mail/mail_settings.h"
#include "mail/sealed_text.h"
#include "recording/rec_state_file.h"
#include "recording/recorder_settings.h"
#include "settings/settings.h"

namespace zel::crash {
namespace {

// Systems run from 0 to kSysMax, so there are eight, while programs run from 1 to kPgmMax.
// ReaderRefuses sizes its schedule and counts reservation lines with the same two values, so both
// halves must agree on them.
constexpr int kSysMax = 7;
constexpr int kPgmMax = 10;

// The kinds of save the driver makes, each the program's own call.
enum Kind {
  kPgmOne,     // one system's reservations changed: the reservation set save
  kPgmAll,     // the selected system changed: every reservation file
  kAfterRun,   // the scheduler after a macro: reservations and history as one set
  kRireki,     // the history alone (through the writer under test)
  kMacros,     // the macro set
  kMacroOne,   // one macro file
  kSysnames,   // the system names dialog: macros, frying, overrun, reservations, groups, names
  kGroups,     // the groups file alone
  kDevNames,   // dial and signal names
  kRecorder,   // a recorder settings file
  kMail,       // the mail service's pending answer (written or removed) and handled UIDs
  kRecState,   // the recording state file (written or removed)
  kMailSettings,  // the mail settings and the servers' pinned keys
  kDamaged,    // a reservation file as the Windows program wrote it (a stray quote in a comment);
               // the next step reads it as start-up does and saves it repaired (kRepair)
  kKinds,
  kRepair = kKinds
};
const char* const kKindNames[] = {"pgm-one", "pgm-all", "after-run", "rireki", "macros", "macro-one",
                                  "sysnames", "groups", "dev-names", "recorder", "mail", "rec-state",
                                  "mail-settings", "damaged", "repair"};

// The bytes are 1, 8, 15 and so on, the same in each process, so the check can open mail that a
// killed driver sealed.
UserKey FixedKey() {
  UserKey k;
  for (size_t i = 0; i < k.bytes.size(); ++i) k.bytes[i] = static_cast<unsigned char>(i * 7 + 1);
  return k;
}

std::optional<std::string> Bytes(const fs::path& dir, const std::string& name) {
  return ReadFileBytes(dir, name);
}

struct World {
  fs::path dir, shadow;
  int log = -1;
  std::mt19937_64 rng;
  Writer writer = Writer::Real;
  Schedule sched;
  MacroTable macros;
  std::vector<std::string> rireki;
  DeviceNames names;
  RecorderSettings rec;
  MailSettings mail;
  UserKey key = FixedKey();
  long step = 0;
  int damagedSys = -1;  // the system whose file a kDamaged step planted, until kRepair

  // n must be above zero, since it is the divisor. An added or dropped call shifts the rest of a
  // seeded run.
  int Rand(int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); }
  std::string Text() {
    // Commas and a line break inside the quotes: the reader must keep them in one field.
    return "c" + std::to_string(step) + "," + std::to_string(rng() % 100000) + (Rand(4) == 0 ? "\r\nline2" : "");
  }
  void ChangeSystem(int s) {
    for (int p = 1; p <= kPgmMax; ++p) {
      Pgm& g = sched.at(s, p);
      if (Rand(3) != 0) continue;
      g.PgmCount = static_cast<int16_t>(Rand(2) ? 0 : 1 + Rand(100));
      // Day and hour are added at their own decimal places: draws of 4 and 9 add 4090000 and give
      // 20260105090000. The minutes are zero, so the 3000 added for the end makes it half past the
      // same hour without a carry.
      g.PgmStart = 20260101000000 + Rand(28) * 1000000 + Rand(24) * 10000;
      g.PgmEnd = g.PgmStart + 3000;
      g.PgmCh = static_cast<int16_t>(Rand(1000));
      for (int d = 1; d <= 7; ++d) g.PgmWeek[d] = static_cast<int16_t>(Rand(2));
      g.PgmComment = Text();
    }
    sched.at(s, 1).PgmComment = Text();  // the file always changes
  }
  void ChangeMacro(int s, int kind) {
    Macro& m = macros.at(s, kind);
    m.MacroDesc = Text();
    MacroStep& st = m.steps[static_cast<size_t>(Rand(kMacroSteps))];
    st.StepDevice = static_cast<int16_t>(1 + Rand(6));
    st.StepSignal = static_cast<int16_t>(1 + Rand(41));
    st.StepLength = Rand(5000);
    st.StepInterval = Rand(5000);
    st.StepComment = Text();
  }
  void Mark(const std::string& text) {
    // Written straight to the kernel: a killed driver's records survive it.
    if (!WriteAll(log, text.data(), text.size())) std::perror("intent log");
  }
  // The bytes a single-file saver writes: the same call into the driver's own folder first.
  template <typename Fn>
  std::optional<std::string> Shadow(const std::string& name, Fn&& save) {
    // The file is read before it is deleted, and the deletion keeps a later call from picking up
    // an old result. save runs again on the real folder, so it must give the same bytes twice. If
    // it leaves no file, the save is logged as a removal.
    save(shadow);
    auto b = Bytes(shadow, name);
    DeleteNoCase(shadow, name);
    return b;
  }
};

// One save: the files it changes (nullopt: removed) and the call that makes it.
struct Save {
  std::vector<std::pair<std::string, std::optional<std::string>>> files;
  std::function<void()> run;
  std::string kept;  // the hash of a damaged original that a later read may keep beside it
};

// The names and bytes are copied out before the set is moved into the closure. run writes this
// stored set, so later changes to the tables don't reach it.
Save SetSave(World& w, std::vector<SetFile> set) {
  Save s;
  for (const SetFile& f : set) s.files.push_back({f.name, f.bytes});
  s.run = [&w, set = std::move(set)] { SaveFileSet(w.dir, set); };
  return s;
}

// The writer that leaves out the file's fsync: the real one with that step replaced.
FileResult WriteNoFileSync(const fs::path& dir, const std::string& name, const std::string& bytes) {
  // The replaced step reports success, as a false result would stand for a failed fsync. A killed
  // process can't show the difference, because the kernel still holds the data; it takes a power
  // cut to do so.
  WriteSteps steps = WriteSteps::Real();
  steps.fsync = [](int) { return true; };
  return WriteFileAtomic(dir, name, bytes, steps);
}

// The writer that leaves out the folder's fsync after its rename.
FileResult WriteNoFolderSync(const fs::path& dir, const std::string& name, const std::string& bytes) {
  const fs::path temp = dir / ("." + name + ".123456");
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return FileResult::Errno(temp, FileStep::Create);
  // The data is synced before the rename, so a name that survives a cut points at whole content.
  // What a cut may undo is the rename itself, which brings back the old file.
  const bool ok = WriteAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), (dir / name).c_str()) != 0) return FileResult::Errno(temp, FileStep::Write);
  return {};
}

Save Next(World& w, Kind kind) {
  Schedule& sc = w.sched;
  switch (kind) {
    case kPgmAll:
      // A new selected system changes every file.
      sc.SelSys = (sc.SelSys + 1 + w.Rand(kSysMax)) % (kSysMax + 1);
      [[fallthrough]];
    case kPgmOne: {
      w.ChangeSystem(w.Rand(kSysMax + 1));
      std::vector<SetFile> set;
      AddPgmFiles(set, sc);
      Save s;
      for (const SetFile& f : set) s.files.push_back({f.name, f.bytes});
      s.run = [&w] { SavePgmFiles(w.dir, w.sched); };
      return s;
    }
    case kAfterRun: {
      w.ChangeSystem(w.Rand(kSysMax + 1));
      w.rireki.insert(w.rireki.begin(), "run " + w.Text());
      w.rireki.resize(kRirekiMax);
      std::vector<SetFile> set;
      AddPgmFiles(set, sc);
      set.push_back(RirekiFile(w.rireki));
      return SetSave(w, std::move(set));
    }
    case kRireki: {
      w.rireki.insert(w.rireki.begin(), "note " + w.Text());
      w.rireki.resize(kRirekiMax);
      Save s;
      SetFile f = RirekiFile(w.rireki);
      s.files.push_back({f.name, f.bytes});
      s.run = [&w, f] {
        if (w.writer == Writer::NoFileSync) WriteNoFileSync(w.dir, f.name, f.bytes);
        else if (w.writer == Writer::NoFolderSync) WriteNoFolderSync(w.dir, f.name, f.bytes);
        else SaveRireki(w.dir, w.rireki);
      };
      return s;
    }
    case kMacros: {
      for (int i = 0; i < 3; ++i) w.ChangeMacro(w.Rand(kSysMax + 1), w.Rand(2));
      std::vector<SetFile> set;
      AddMacroFiles(set, w.macros);
      Save s;
      for (const SetFile& f : set) s.files.push_back({f.name, f.bytes});
      s.run = [&w] { WriteMacros(w.dir, w.macros); };
      return s;
    }
    case kMacroOne: {
      const int sys = w.Rand(kSysMax + 1), k = w.Rand(2);
      w.ChangeMacro(sys, k);
      Save s;
      SetFile f = MacroFile(sys, k, w.macros.at(sys, k));
      s.files.push_back({f.name, f.bytes});
      s.run = [&w, sys, k] { WriteMacroFile(w.dir, sys, k, w.macros.at(sys, k)); };
      return s;
    }
    case kSysnames: {
      const int a = w.Rand(kSysMax + 1), b = w.Rand(kSysMax + 1);
      SwapSystems(sc, w.macros, a, b);
      sc.SystemName[static_cast<size_t>(a)] = "name " + w.Text();
      sc.FryingSec[static_cast<size_t>(b)] = static_cast<int16_t>(w.Rand(600));
      sc.OverRunSec[static_cast<size_t>(a)] = static_cast<int16_t>(w.Rand(600));
      return SetSave(w, SysnameFiles(sc, w.macros));
    }
    case kGroups: {
      sc.SysGroup[static_cast<size_t>(w.Rand(kSysMax + 1))] = static_cast<int16_t>(w.Rand(1024));
      Save s;
      SetFile f = GroupsFile(sc);
      s.files.push_back({f.name, f.bytes});
      s.run = [&w] { SaveGroups(w.dir, w.sched); };
      return s;
    }
    case kDevNames: {
      const bool dial = w.Rand(2) == 0;
      if (dial) w.names.DialNames[static_cast<size_t>(1 + w.Rand(kDialCount))] = "d" + std::to_string(w.rng() % 1000);
      else w.names.SigNames[static_cast<size_t>(w.Rand(kSignalCount))] = "s" + std::to_string(w.rng() % 1000);
      auto save = [&w, dial](const fs::path& d) { dial ? WriteDialNames(d, w.names) : WriteSigNames(d, w.names); };
      const std::string name = dial ? "DIALNAME.DAT" : "SigName.DAT";
      Save s;
      s.files.push_back({name, w.Shadow(name, save)});
      s.run = [&w, save] { save(w.dir); };
      return s;
    }
    case kRecorder: {
      w.rec.WavFolder = "/srv/rec/" + std::to_string(w.rng() % 100000);
      w.rec.Mp3Folder = "/srv/mp3/" + std::to_string(w.step);
      auto save = [&w](const fs::path& d) { SaveFilePath(d, w.rec); };
      Save s;
      s.files.push_back({"FilePath.DAT", w.Shadow("FilePath.DAT", save)});
      s.run = [&w, save] { save(w.dir); };
      return s;
    }
    case kMail: {
      // As the mail service does: the sealed pending answer written or removed alone, or a
      // handled message's answer and UIDs saved as one set (a request's reservation files with
      // them are a set like every other).
      Save s;
      const int what = w.Rand(4);
      if (what == 0) {
        s.files.push_back({kMailPendingFile, std::nullopt});
        s.run = [&w] { DeleteNoCase(w.dir, kMailPendingFile); };
        return s;
      }
      const std::string pending = SealText(w.key, "to@example.com\n" + w.Text() + "\nbody\n");
      if (what == 1) {
        s.files.push_back({kMailPendingFile, pending});
        s.run = [&w, pending] { WriteFileAtomic(w.dir, kMailPendingFile, pending); };
        return s;
      }
      std::vector<SetFile> set;
      if (what == 3) set.push_back({kMailPendingFile, pending});
      set.push_back({kMailUidlFile, "uid" + std::to_string(w.step) + "\r\nuid" + std::to_string(w.rng()) + "\r\n"});
      return SetSave(w, std::move(set));
    }
    case kRecState: {
      Save s;
      if (w.Rand(2) == 0) {
        s.files.push_back({kRecStateFileName, std::nullopt});
        s.run = [&w] { RemoveRecStateFile(w.dir, ""); };
        return s;
      }
      RecStateFile st;
      st.tempPath = "/tmp/zelrec-" + std::to_string(w.rng() % 100000) + ".wav";
      st.recFileName = "rec " + std::to_string(w.step) + ".wav";
      st.wavFolder = "/srv/wav";
      st.rate = 48000, st.channels = 2, st.bits = 16;
      auto save = [st](const fs::path& d) { WriteRecStateFile(d, "", st); };
      s.files.push_back({kRecStateFileName, w.Shadow(kRecStateFileName, save)});
      s.run = [&w, save] { save(w.dir); };
      return s;
    }
    case kMailSettings: {
      // No passwords: sealing draws a fresh nonce, and the driver must know the bytes beforehand.
      w.mail.Pop3Server = "pop3s://mail" + std::to_string(w.step) + ".example.com";
      w.mail.MailIntervalSec = 60 * (1 + w.Rand(30));
      w.mail.pins.clear();
      if (w.Rand(2)) w.mail.pins[w.mail.Pop3Server] = "sha256//" + std::to_string(w.rng());
      const MailSettings m = w.mail;
      auto save = [&w, m](const fs::path& d) { SaveMailSettings(d, m, w.key); };
      save(w.shadow);
      Save s;
      for (const char* name : {kMailFile, kMailPinFile}) {
        s.files.push_back({name, Bytes(w.shadow, name)});
        DeleteNoCase(w.shadow, name);
      }
      s.run = [&w, save] { save(w.dir); };
      return s;
    }
    case kDamaged: {
      // The Windows program wrote a quote inside a comment as it was typed.
      const int sys = w.Rand(kSysMax + 1);
      Pgm& g = sc.at(sys, 1 + w.Rand(kPgmMax));
      g.PgmCount = 1;
      g.PgmStart = 20260101210000;
      g.PgmEnd = g.PgmStart + 3000;
      g.PgmComment = "5\" floppy " + std::to_string(w.step);
      const std::string bytes = ReplaceAll(PgmFile(sc, sys).bytes, ToCp932(kQuoteStandIn), "\"");
      w.damagedSys = sys;
      Save s;
      s.files.push_back({PgmFileName(sys), bytes});
      s.run = [&w, sys, bytes] { WriteFileAtomic(w.dir, PgmFileName(sys), bytes); };
      s.kept = HashOf(bytes);
      return s;
    }
    case kRepair: {
      // Read as start-up reads it (the original kept), saved repaired with every other system.
      const int sys = w.damagedSys;
      w.damagedSys = -1;
      std::vector<SetFile> set;
      AddPgmFiles(set, sc);
      Save s;
      for (const SetFile& f : set) s.files.push_back({f.name, f.bytes});
      s.run = [&w, sys] {
        Schedule t = w.sched;
        ReadPgmFile(w.dir, t, sys);
        SavePgmFiles(w.dir, t);
      };
      return s;
    }
  }
  return {};
}

}  // namespace

// Mixes in each byte by xor and multiply, modulo 2^64, and appends the size after a dot. The text
// holds no space or '=' that would break a log record, and it can't equal the words "-" and "?"
// used in its place.
std::string HashOf(const std::string& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  char out[24];
  std::snprintf(out, sizeof out, "%016llx.%zu", static_cast<unsigned long long>(h), bytes.size());
  return out;
}

// A file that can't be read is kept as "?" so that it still counts as present. A folder that can't
// be opened gives an empty map, not an exception.
Hashes FolderHashes(const fs::path& dir) {
  Hashes out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string n = it->path().filename().string();
    auto b = Bytes(dir, n);
    out[n] = b ? HashOf(*b) : "?";
  }
  return out;
}

bool ParseWriter(const std::string& s, Writer& w) {
  if (s == "real") w = Writer::Real;
  else if (s == "nofsync") w = Writer::NoFileSync;
  else if (s == "nodirsync") w = Writer::NoFolderSync;
  else return false;
  return true;
}

void Drive(const fs::path& dir, const fs::path& shadow, const fs::path& log, uint64_t seed,
           long steps, Writer writer) {
  World w;
  w.dir = dir;
  w.shadow = shadow;
  w.rng.seed(seed);
  w.writer = writer;
  w.log = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  w.sched.Resize(kSysMax, kPgmMax);
  for (int s = 0; s <= kSysMax; ++s) w.sched.SystemName[static_cast<size_t>(s)] = DefaultSystemName(s);
  SizeMacroTable(w.macros, kSysMax);
  w.rireki.assign(kRirekiMax, std::string());
  // Every kind early in a run, then at random.
  std::vector<int> order(kKinds);
  for (int k = 0; k < kKinds; ++k) order[static_cast<size_t>(k)] = k;
  std::shuffle(order.begin(), order.end(), w.rng);
  for (w.step = 1; steps < 0 || w.step <= steps; ++w.step) {
    const Kind kind = w.damagedSys >= 0 ? kRepair
                      : static_cast<Kind>(w.step <= kKinds ? order[static_cast<size_t>(w.step - 1)] : w.Rand(kKinds));
    Save s = Next(w, kind);
    std::string rec = "B " + std::to_string(w.step) + " " + kKindNames[kind];
    for (const auto& [name, bytes] : s.files) rec += " " + name + "=" + (bytes ? HashOf(*bytes) : "-");
    if (!s.kept.empty()) rec += " +kept=" + s.kept;
    w.Mark(rec + "\n");
    s.run();
    w.Mark("D " + std::to_string(w.step) + "\n");
  }
  ::close(w.log);
}

namespace {

// The real readers: each file read back and written again must give the same bytes, or (where the
// writer takes no table) the reader must accept it.
std::optional<std::string> ReaderRefuses(const fs::path& dir, const std::string& name, const std::string& bytes) {
  Schedule sc;
  sc.Resize(kSysMax, kPgmMax);
  auto same = [&](const SetFile& f) -> std::optional<std::string> {
    if (f.bytes == bytes) return std::nullopt;
    return "reads back differently";
  };
  if (name.rfind("PGM", 0) == 0) {
    StoredPgmFile f = ParsePgmFile(bytes);
    if (f.lines.size() != kPgmMax || !f.selSys) return "not a whole reservation file";
    return std::nullopt;
  }
  int sys = 0;
  char k = 0;
  if (std::sscanf(name.c_str(), "Macro%d%c.DAT", &sys, &k) == 2) {
    Macro m;
    ReadMacroFile(dir, sys, k == 'S' ? kMacroStart : kMacroEnd, m);
    return same(MacroFile(sys, k == 'S' ? kMacroStart : kMacroEnd, m));
  }
  if (name == "RIREKI.DAT") {
    std::vector<std::string> lines;
    LoadRireki(dir, lines);
    return same(RirekiFile(lines));
  }
  if (name == "SYSNAME.DAT") return LoadSystemNames(dir, sc), same(SystemNamesFile(sc));
  if (name == "Groups.DAT") return LoadGroups(dir, sc), same(GroupsFile(sc));
  if (name == "Frying.DAT") return LoadFrying(dir, sc), same(FryingFile(sc));
  if (name == "OverRun.DAT") return LoadOverRun(dir, sc), same(OverRunFile(sc));
  if (name == kRecStateFileName) {
    auto st = ReadRecStateFile(dir, "");
    if (!st || st->tempPath.empty()) return "the recording state does not read";
    return std::nullopt;
  }
  if (name == kMailPendingFile) {
    if (!OpenText(FixedKey(), bytes)) return "the sealed mail does not open";
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

CheckResult Check(const fs::path& dir, const Hashes& before, const std::string& log) {
  CheckResult res;
  Hashes state = before;  // what the folder must hold after every completed save
  std::vector<std::pair<std::string, std::string>> pending;  // the save in progress: name, new hash
  std::string pendingStep;
  std::set<std::string> known;
  for (const auto& [n, h] : before) known.insert(n);
  // Originals of damaged files kept beside them: only of a damaged content the driver wrote.
  std::set<std::string> keptAllowed;
  // A record cut short by the kill is no record.
  std::istringstream in(log.substr(0, log.rfind('\n') == std::string::npos ? 0 : log.rfind('\n') + 1));
  for (std::string line; std::getline(in, line);) {
    std::istringstream ls(line);
    std::string op, step;
    ls >> op >> step;
    if (op == "B") {
      std::string kind, item;
      ls >> kind;
      pending.clear();
      pendingStep = "save " + step + " (" + kind + ")";
      while (ls >> item) {
        if (item.rfind("+kept=", 0) == 0) {
          keptAllowed.insert(item.substr(6));
          continue;
        }
        const size_t eq = item.rfind('=');
        pending.push_back({item.substr(0, eq), item.substr(eq + 1)});
        known.insert(item.substr(0, eq));
      }
    } else if (op == "D") {
      for (const auto& [n, h] : pending) state[n] = h;
      pending.clear();
      pendingStep.clear();
    }
  }
  res.pending = !pending.empty();
  res.pendingWhat = pendingStep;

  Hashes now = FolderHashes(dir);
  for (auto it = now.begin(); it != now.end();) {
    if (it->first.find(kKeptInfix) != std::string::npos && !known.count(it->first)) {
      // Kept by an earlier run (in the folder before this one) or of a content this run wrote.
      if (!keptAllowed.count(it->second) && !before.count(it->first))
        res.failures.push_back(it->first + ": a kept original of no damaged file");
      it = now.erase(it);
      continue;
    }
    ++it;
  }
  for (const auto& [n, h] : now)
    if (!known.count(n)) res.failures.push_back(n + ": left behind (not a data file)");
  auto has = [&](const Hashes& m, const std::string& n) {
    auto it = m.find(n);
    return it == m.end() ? std::string("-") : it->second;
  };
  std::map<std::string, std::string> pendingNew(pending.begin(), pending.end());
  std::vector<std::string> oldSide, newSide;
  for (const std::string& n : known) {
    const std::string actual = has(now, n), old = has(state, n);
    auto p = pendingNew.find(n);
    if (p != pendingNew.end() && p->second != old) {
      if (actual == old) oldSide.push_back(n);
      else if (actual == p->second) newSide.push_back(n);
      else res.failures.push_back(n + ": neither the old nor the new content of " + pendingStep);
    } else if (actual != old) {
      res.failures.push_back(n + (actual == "-" ? ": missing" : ": not what the last completed save wrote") +
                             (old == "-" ? " (it had removed the file)" : ""));
    }
    if (actual != "-" && actual != "?") {
      auto bytes = Bytes(dir, n);
      if (auto why = bytes ? ReaderRefuses(dir, n, *bytes) : std::optional<std::string>("unreadable"))
        res.failures.push_back(n + ": " + *why);
    }
  }
  if (!oldSide.empty() && !newSide.empty())
    res.failures.push_back(pendingStep + " is half done: " + newSide.front() + " new, " + oldSide.front() + " old");
  return res;
}

}  // namespace zel::crash
