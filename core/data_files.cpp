#include "core/data_files.h"

#include <cerrno>
#include <cstring>

#include <algorithm>

#include "core/field_lines.h"
#include "core/file_health.h"
#include "core/file_io.h"
#include "core/file_set.h"

namespace zel {
namespace {

// Writes the whole vector from index 0, one number a line, so the line number alone tells which
// entry a value belongs to.
SetFile IntLinesFile(std::string name, const std::vector<int16_t>& v) {
  FieldWriter w;
  for (int16_t x : v) w.Num(x).EndLine();
  return {std::move(name), w.bytes()};
}

FileResult SaveOne(const fs::path& dir, const SetFile& f) { return WriteFileAtomic(dir, f.name, f.bytes); }

// One number per system, within [lo, hi] (a value beyond reads as the nearest end).
void LoadIntLines(const fs::path& dir, std::string_view name, std::vector<int16_t>& v, int lo,
                  int hi) {
  FieldReader r = FieldReader::Open(dir, name);
  for (auto& x : v) {
    if (r.atEnd()) break;
    if (auto n = r.Int(INT64_MIN / 2, INT64_MAX / 2)) {
      x = static_cast<int16_t>(std::clamp<int64_t>(*n, lo, hi));
      if (x != *n) r.NoteRepair(kRepairRange);
    }
    r.EndRecord();
  }
  r.Finish();
}

// A stored time whose date or time of day lies outside the calendar (month 13, 25:00), as the
// calendar reads it: month and day brought within their ranges, the time of day carried into
// the days after (for a time of the year 0, within its day).
DTNum CalendarTime(DTNum t, bool& mended) {
  if (t <= 0) return t;
  const int y = static_cast<int>(t / 10000000000), hh = static_cast<int>(t / 10000 % 100),
            mi = static_cast<int>(t / 100 % 100), ss = static_cast<int>(t % 100);
  int m = static_cast<int>(t / 100000000 % 100), d = static_cast<int>(t / 1000000 % 100);
  const bool timeOk = hh < 24 && mi < 60 && ss < 60;
  // Where there is no date to carry into (the year 0: the load takes the date from elsewhere;
  // or past the last readable day), the time of day alone, within its day.
  const auto withinDay = [&](DTNum date) {
    mended = true;
    const int sec = (hh * 3600 + mi * 60 + ss) % 86400;
    return date * 1000000 + sec / 3600 * 10000 + sec / 60 % 60 * 100 + sec % 60;
  };
  if (y < 1) return timeOk ? t : withinDay(t / 1000000);
  if (IsValidDate(y, m, d) && timeOk) return t;
  m = std::clamp(m, 1, 12);
  d = std::max(d, 1);
  while (!IsValidDate(y, m, d)) --d;
  const DateNum date = y * 10000 + m * 100 + d;
  const DTNum out = AddSeconds(MakeDT(date, 0), hh * 3600 + mi * 60 + ss);
  if (out <= 0 || out > kLastReadableDT) return withinDay(date);
  mended = true;
  return out;
}

// One reservation line. Fields are assigned as they are read; a field that does not convert
// ends the line. Values outside their ranges read as the entry forms would take them.
void ReadPgmLine(FieldReader& r, Pgm& g, bool comment) {
  // A time is 0 or its 14 digits, 15 for the years after 9999 that a window late on 31 December
  // 9999 reaches; a negative or longer number would overflow the date arithmetic of the load,
  // so it does not convert.
  bool mended = false;
  // Every field of a line is on that line: a short line never takes fields of the next one.
  bool first = true;
  auto onLine = [&] {
    const bool ok = first || !r.lineEnded();
    first = false;
    return ok;
  };
  auto dt = [&](DTNum& dst) {
    if (!onLine()) return false;
    auto v = r.Int(0, kLastReadableDT);
    if (!v) return false;
    dst = CalendarTime(*v, mended);
    return true;
  };
  auto num = [&](int16_t& dst, int lo, int hi, int below, int above) {
    if (!onLine()) return false;
    auto v = r.Int(INT64_MIN / 2, INT64_MAX / 2);
    if (!v) return false;
    dst = static_cast<int16_t>(*v < lo ? below : *v > hi ? above : *v);
    mended = mended || *v < lo || *v > hi;
    return true;
  };
  // Only 1 means running: any other value would be neither started, ended nor rolled forward
  // and would block every later start. A count below 0 (never counted down) is one run left, one
  // above the endless 100 the most runs a form takes.
  bool ok = dt(g.PgmStart) && dt(g.PgmEnd) && num(g.PgmRunning, 0, 1, 0, 0) &&
            num(g.PgmCh, 0, 999, 0, 999) && num(g.PgmCount, 0, kCountEndless, 1, 99);
  for (int w = 1; ok && w <= 7; ++w) ok = num(g.PgmWeek[w], 0, 1, 1, 1);
  if (ok && onLine()) {
    if (!comment) {
      r.SkipLastText();
    } else if (auto t = r.LastText()) {
      g.PgmComment = *t;
    }
  }
  if (mended && g.PgmCount != 0) r.NoteRepair(kRepairRange);
  r.EndRecord();
}

// The selected system's line: one number alone, with nothing after it but blank lines.
bool IsSelSysTail(std::string_view rest) {
  const size_t eol = rest.find_first_of("\r\n");
  const std::string_view line = rest.substr(0, eol);
  if (line.find_first_not_of(" \t") == std::string_view::npos ||
      line.find_first_of(",\"") != std::string_view::npos)
    return false;
  return eol == std::string_view::npos || OnlyBlankLines(rest.substr(eol));
}

// What begins a record of a reservation file: twelve plain fields (a comment follows), or the
// selected system's line at its end.
bool PgmRecordStart(std::string_view rest) {
  return StartsWithPlainFields(rest, 12) || IsSelSysTail(rest);
}

StoredPgmFile ParsePgm(const std::string& bytes, bool comments) {
  FieldReader r(bytes, PgmRecordStart);
  StoredPgmFile out;
  while (!r.atEnd()) {
    // The selected system is the last line, one number alone, whatever the number of
    // reservation lines before it (the maximum may have changed since the file was written).
    if (IsSelSysTail(r.rest())) {
      if (auto v = r.Int(INT16_MIN, INT16_MAX)) out.selSys = static_cast<int>(*v);
      break;
    }
    Pgm g;
    ReadPgmLine(r, g, comments);
    if (out.lines.size() < static_cast<size_t>(kMaxPgmLines)) out.lines.push_back(std::move(g));
    else if (g.PgmCount != 0) ++out.beyond;
  }
  out.repairs = r.repairs();
  return out;
}

}  // namespace

std::string PgmFileName(int sys) { return "PGM" + std::to_string(sys) + ".DAT"; }

// The file holds the number of systems, one more than the highest index: 5 in the file gives 4. A
// missing or unreadable number becomes 0, hence -1, and is replaced by the default, as is a stored
// 1. The default is written back at once; `*saved` is touched only if that write fails.
int LoadSysMax(const fs::path& dir, FileResult* saved) {
  FieldReader r = FieldReader::Open(dir, "Sys_Max.DAT");
  int n = static_cast<int>(r.Int(-1000000, 1000000).value_or(0));
  int sysMax = n - 1;
  if (sysMax < 1 || sysMax > 99) {
    sysMax = kDefaultSysMax;
    FileResult w = SaveSysMax(dir, sysMax);
    if (saved && !w) *saved = w;
  }
  return sysMax;
}

FileResult SaveSysMax(const fs::path& dir, int sysMax) {
  return FieldWriter().Num(sysMax + 1).EndLine().Save(dir, "Sys_Max.DAT");
}

// Unlike Sys_Max.DAT, this number is stored as it is, without an offset. Only 2 to 99 is accepted;
// anything else is replaced by the default, which is written back.
int LoadPgmMax(const fs::path& dir, FileResult* saved) {
  FieldReader r = FieldReader::Open(dir, "PGM_Max.DAT");
  int n = static_cast<int>(r.Int(-1000000, 1000000).value_or(0));
  if (n < 2 || n > 99) {
    n = kDefaultPgmMax;
    FileResult w = SavePgmMax(dir, n);
    if (saved && !w) *saved = w;
  }
  return n;
}

FileResult SavePgmMax(const fs::path& dir, int pgmMax) {
  return FieldWriter().Num(pgmMax).EndLine().Save(dir, "PGM_Max.DAT");
}

StoredPgmFile ParsePgmFile(const std::string& bytes) { return ParsePgm(bytes, true); }

void ReadPgmFile(const fs::path& dir, Schedule& sched, int s) {
  const std::string name = PgmFileName(s);
  FileBytes file = ReadDataFileNoted(dir, name);
  if (file.state == ReadState::Unreadable) {
    sched.SysUnreadable[s] = ReadErrorInWords(file.err);
    return;
  }
  if (file.state != ReadState::Read) return;
  StoredPgmFile f = ParsePgmFile(file.bytes);
  int beyond = f.beyond;
  for (int p = 1; p <= static_cast<int>(f.lines.size()); ++p) {
    if (p <= sched.PgmMax) sched.at(s, p) = std::move(f.lines[p - 1]);
    else if (f.lines[p - 1].PgmCount != 0) ++beyond;
  }
  if (f.selSys) sched.SelSys = *f.selSys;
  // Reservations beyond the maximum stay in the kept original.
  if (beyond > 0) f.repairs.push_back("最大数を超えた予約" + std::to_string(beyond) + "件");
  FileHealth::Instance().NoteRepaired(dir, name, file.bytes, f.repairs);
}

void ReadPgmFiles(const fs::path& dir, Schedule& sched) {
  FolderListing listing(dir);
  for (int s = 0; s <= sched.SysMax; ++s) ReadPgmFile(dir, sched, s);
}

namespace {

// The last reservation line of a file whose count is not 0 (0 when none), read as ParsePgmFile
// reads it but without converting the comments: start-up asks this of every file before loading
// them.
int LastOccupiedLine(const std::string& bytes) {
  const StoredPgmFile f = ParsePgm(bytes, false);
  for (size_t k = f.lines.size(); k > 0; --k)
    if (f.lines[k - 1].PgmCount != 0) return static_cast<int>(k);
  return 0;
}

}  // namespace

StoredNeeds StoredReservationNeeds(const fs::path& dir) {
  FolderListing listing(dir);
  StoredNeeds need;
  for (int s = 0; s <= 99; ++s) {
    auto bytes = ReadFileBytes(dir, PgmFileName(s));
    if (!bytes) continue;
    if (const int p = LastOccupiedLine(*bytes); p > 0) {
      need.sysMax = std::max(need.sysMax, s);
      need.pgmMax = std::max(need.pgmMax, p);
    }
  }
  return need;
}

// Both maxima go in one set, as they describe one table. Sys_Max.DAT gets the count, which
// LoadSysMax turns back into an index by taking 1 off.
SetResult SaveMaxima(const fs::path& dir, int sysMax, int pgmMax) {
  std::vector<SetFile> set;
  set.push_back({"PGM_Max.DAT", FieldWriter().Num(pgmMax).EndLine().bytes()});
  set.push_back({"Sys_Max.DAT", FieldWriter().Num(sysMax + 1).EndLine().bytes()});
  return SaveFileSet(dir, set);
}

std::optional<std::string> MendMaxima(const fs::path& dir, int& sysMax, int& pgmMax,
                                      FileResult* saved) {
  const StoredNeeds need = StoredReservationNeeds(dir);
  if (need.sysMax <= sysMax && need.pgmMax <= pgmMax) return std::nullopt;
  sysMax = std::max(sysMax, need.sysMax);
  pgmMax = std::max({pgmMax, need.pgmMax, 2});
  const SetResult w = SaveMaxima(dir, sysMax, pgmMax);
  if (saved && w.Unsaved()) *saved = w.why;
  return "最大数を予約に合わせました システム数" + std::to_string(sysMax + 1) + " 予約数" +
         std::to_string(pgmMax);
}

void LoadSchedule(const fs::path& dir, Schedule& sched, NowReader& now) {
  LoadScheduleView(dir, sched, now);
  DeleteFilesBeyondSysMax(dir, sched);
}

void DeleteFilesBeyondSysMax(const fs::path& dir, const Schedule& sched) {
  for (int n = sched.SysMax + 1; n <= 99; ++n) DeleteNoCase(dir, PgmFileName(n));
}

void LoadScheduleView(const fs::path& dir, Schedule& sched, NowReader& now) {
  ReadScheduleFiles(dir, sched);
  SettleSchedule(sched, now);
}

void ReadScheduleFiles(const fs::path& dir, Schedule& sched) {
  ReadPgmFiles(dir, sched);
  if (sched.SelSys > sched.SysMax || sched.SelSys < 0) sched.SelSys = 0;
  LoadFrying(dir, sched);
  LoadOverRun(dir, sched);
}

void SettleSchedule(Schedule& sched, NowReader& now) {
  auto each = [&](auto&& pred, auto&& fn) {
    for (int s = 0; s <= sched.SysMax; ++s)
      for (int p = 1; p <= sched.PgmMax; ++p)
        if (pred(sched.at(s, p))) fn(s, p);
  };
  auto occupied = [](const Pgm& g) { return g.PgmCount != 0; };
  auto positive = [](const Pgm& g) { return g.PgmCount > 0; };
  each(occupied, [&](int s, int p) { CalcWindow(sched, s, p); });
  now.RefreshNow(sched);
  each(positive, [&](int s, int p) { FixEndDate(sched, s, p); });
  RollForward(sched);
  each(positive, [&](int s, int p) { AlignWeekday(sched, s, p); });
  each(occupied, [&](int s, int p) { CalcWindow(sched, s, p); });
  sched.CompactSlots();
}

namespace {

// A reservation file's lines but the last (the selected system).
std::string PgmBody(const Schedule& sched, int s) {
  // The order of the fields is a contract with ReadPgmLine and LastOccupiedLine, so change all
  // three together. Empty slots are written too, because a slot is known only by its line number.
  FieldWriter w;
  for (int p = 1; p <= sched.PgmMax; ++p) {
    const Pgm& g = sched.at(s, p);
    w.Num(g.PgmStart).Num(g.PgmEnd).Num(g.PgmRunning).Num(g.PgmCh).Num(g.PgmCount);
    for (int d = 1; d <= 7; ++d) w.Num(g.PgmWeek[d]);
    w.Text(g.PgmComment).EndLine();
  }
  return w.bytes();  // copied at its size; the writer's larger buffer goes to the next system's
}

// This line ends every system's file, so selecting another system changes all the files even when
// no reservation did.
std::string SelSysLine(const Schedule& sched) { return FieldWriter().Num(sched.SelSys).EndLine().bytes(); }

}  // namespace

SetFile PgmFile(const Schedule& sched, int s) {
  return {PgmFileName(s), PgmBody(sched, s) + SelSysLine(sched)};
}

void AddPgmFiles(std::vector<SetFile>& set, const Schedule& sched) {
  for (int s = 0; s <= sched.SysMax; ++s)
    if (!sched.IsUnreadable(s)) set.push_back(PgmFile(sched, s));
}

namespace {

// The fields a reservation line holds.
bool SameStored(const Pgm& a, const Pgm& b) {
  // Must name each field PgmBody writes: one missing here would let a change to it go unsaved.
  // Values that are only computed, such as the windows, are left out, so recomputing them causes
  // no write.
  return a.PgmStart == b.PgmStart && a.PgmEnd == b.PgmEnd && a.PgmRunning == b.PgmRunning &&
         a.PgmCh == b.PgmCh && a.PgmCount == b.PgmCount && a.PgmWeek == b.PgmWeek &&
         a.PgmComment == b.PgmComment;
}

}  // namespace

// Whether system s's reservation lines are those last saved into `dir`.
bool PgmSaver::RowsAsSaved(const Schedule& sched, const fs::path& dir, int s) const {
  const SavedPgmImage& img = image_;
  if (img.dir != dir.string() || img.pgmMax != sched.PgmMax ||
      s >= static_cast<int>(img.rows.size()) || img.rows[s].size() != sched.pgms[s].size())
    return false;
  for (int p = 1; p <= sched.PgmMax; ++p)
    if (!SameStored(img.rows[s][p], sched.at(s, p))) return false;
  return true;
}

std::vector<int> PgmSaver::Changed(const fs::path& dir, const Schedule& sched) const {
  const bool sameSel = image_.selSys == sched.SelSys;
  std::vector<int> out;
  for (int s = 0; s <= sched.SysMax; ++s)
    if ((!sameSel || !RowsAsSaved(sched, dir, s)) && !sched.IsUnreadable(s)) out.push_back(s);
  return out;
}

SetResult PgmSaver::Save(const fs::path& dir, const Schedule& sched, std::vector<SetFile> others,
                         const SetFaults* faults) {
  const std::vector<int> changed = Changed(dir, sched);
  std::vector<SetFile> set;
  set.reserve(changed.size() + others.size());
  // A system whose lines are as saved (only the selected system changed) reuses their bytes;
  // `bodies` keeps the others' new lines.
  const SavedPgmImage& known = image_;
  const bool selChanged = known.selSys != sched.SelSys;
  const std::string selLine = SelSysLine(sched);
  std::vector<std::string> bodies(changed.size());
  std::vector<char> reused(changed.size());
  for (size_t i = 0; i < changed.size(); ++i) {
    const int s = changed[i];
    reused[i] = selChanged && s < static_cast<int>(known.bodies.size()) &&
                !known.bodies[s].empty() && RowsAsSaved(sched, dir, s);
    if (!reused[i]) bodies[i] = PgmBody(sched, s);
    const std::string& body = reused[i] ? known.bodies[s] : bodies[i];
    std::string bytes;
    bytes.reserve(body.size() + selLine.size());
    set.push_back({PgmFileName(s), std::move(bytes.append(body).append(selLine))});
  }
  for (SetFile& f : others) set.push_back(std::move(f));
  SetResult r = SaveFileSet(dir, set, faults);
  if (!r.ok) {
    // A set committed but not finished still lands at the next save or start: compare every
    // system with the disk then, not with what was last saved.
    if (r.committed) image_.Forget();
    return r;
  }
  // The files now hold the schedule: remember it for the next save. Every system whose image
  // was made for another folder, slot count or selected system is among the changed ones, so
  // the image is updated in place (the rows' strings keep their storage).
  SavedPgmImage& img = image_;
  img.dir = dir.string();
  img.pgmMax = sched.PgmMax;
  img.selSys = sched.SelSys;
  img.rows.resize(sched.SysMax + 1);
  img.bodies.resize(sched.SysMax + 1);
  for (size_t i = 0; i < changed.size(); ++i) {
    if (reused[i]) continue;  // its rows are as remembered
    img.rows[changed[i]] = sched.pgms[changed[i]];
    img.bodies[changed[i]] = std::move(bodies[i]);
  }
  return r;
}

bool PgmSaver::SaveOrWarn(const fs::path& dir, const Schedule& sched, Ui& ui) {
  const SetResult r = Save(dir, sched);
  if (r) return true;
  // The first failure's file by its path: the reservation files are many and alike.
  TellSaveFailed(ui, SaveOutcome("予約", r.why));
  return false;
}

bool SavePgmFiles(const fs::path& dir, const Schedule& sched) {
  return PgmSaver().Save(dir, sched).ok;
}

namespace {

std::string ErrorInWords(int err) {
  switch (err) {
    case ENOSPC: return "ディスクの空きがありません";
    case EDQUOT: return "ディスクの使用量の上限を超えています";
    case EACCES:
    case EPERM: return "書き込みの権限がありません";
    case EROFS: return "読み取り専用のディスクです";
    case ENOENT: return "フォルダがありません";
    case ENOTDIR: return "フォルダではありません";
    case EISDIR: return "同じ名前のフォルダがあります";
    case EBUSY: return "使用中です";
    case EIO: return "ディスクの読み書きに失敗しました";
    case ENAMETOOLONG: return "名前が長すぎます";
    case EMFILE:
    case ENFILE: return "開いているファイルが多すぎます";
    case 0: return {};
    default: return std::strerror(err);
  }
}

const char* StepInWords(FileStep step) {
  switch (step) {
    case FileStep::Read: return "読み込めません";
    case FileStep::Create: return "一時ファイルを作れません";
    case FileStep::Write: return "書き込めません";
    case FileStep::Flush: return "ディスクに書き出せません";
    case FileStep::Name: return "一時ファイルに名前を付けられません";
    case FileStep::Rename: return "置き換えられません";
    case FileStep::Permissions: return "権限を設定できません";
    case FileStep::Pending: return "前回の保存を完了できません";
    // None shares the general sentence after the switch. Without a default case, a compiler can
    // warn when FileStep gains a value that has no words here.
    case FileStep::None: break;
  }
  return "保存できません";
}

}  // namespace

// The failed step, then the cause in brackets if there is one: Write with ENOSPC gives
// 書き込めません（ディスクの空きがありません）, and Write with error 0 gives 書き込めません alone.
std::string SaveFailedReason(const FileResult& r) {
  const std::string why = ErrorInWords(r.err);
  return why.empty() ? StepInWords(r.step) : std::string(StepInWords(r.step)) + "（" + why + "）";
}

namespace {

std::string FileList(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

}  // namespace

std::string SaveFailedText(const SaveOutcome& s) {
  std::string text = s.what.empty() ? std::string("保存できませんでした。")
                                    : s.what + "を保存できませんでした。\rディスクの空きと書き込みの権限を確かめてください。";
  if (s.listFiles) text += "\r" + FileList(s.files);
  if (!s.why.ok) {
    text += "\r" + fs::path(s.why.file).filename().string() + "：" + SaveFailedReason(s.why);
    if (!s.listFiles) text += "\r" + s.why.file;
  }
  return text;
}

std::string SaveFailedNote(const SaveOutcome& s) {
  if (s.listFiles)
    return s.what + "を保存できませんでした " + FileList(s.files) +
           (s.why.ok ? std::string() : "（" + SaveFailedReason(s.why) + "）");
  const std::string note = SaveFailedReason(s.why) + "：" + s.why.file;
  return s.what.empty() ? note : s.what + "を保存できませんでした：" + note;
}

void TellSaveFailed(Ui& ui, const SaveOutcome& s) {
  ui.Message(kSaveFailedTitle, SaveFailedText(s), MsgIcon::Critical);
}

void LoadSystemNames(const fs::path& dir, Schedule& sched) {
  FieldReader r = FieldReader::Open(dir, "SYSNAME.DAT", QuotedRecordStart);
  for (int s = 0; s <= sched.SysMax; ++s) {
    auto t = r.atEnd() ? std::nullopt : r.LastText();
    sched.SystemName[s] = t ? *t : DefaultSystemName(s);
    r.EndRecord();
  }
  r.Finish();
}

SetFile SystemNamesFile(const Schedule& sched) {
  // Writes every entry of SystemName, including those above SysMax, while LoadSystemNames reads
  // back only as far as SysMax.
  FieldWriter w;
  for (const auto& n : sched.SystemName) w.Text(n).EndLine();
  return {"SYSNAME.DAT", w.bytes()};
}
FileResult SaveSystemNames(const fs::path& dir, const Schedule& sched) {
  return SaveOne(dir, SystemNamesFile(sched));
}

void LoadGroups(const fs::path& dir, Schedule& sched) {
  LoadIntLines(dir, "Groups.DAT", sched.SysGroup, 0, 1023);  // groups A..J
}
SetFile GroupsFile(const Schedule& sched) { return IntLinesFile("Groups.DAT", sched.SysGroup); }
FileResult SaveGroups(const fs::path& dir, const Schedule& sched) { return SaveOne(dir, GroupsFile(sched)); }
void LoadFrying(const fs::path& dir, Schedule& sched) {
  LoadIntLines(dir, "FRYING.DAT", sched.FryingSec, 0, 999);
}
SetFile FryingFile(const Schedule& sched) { return IntLinesFile("Frying.DAT", sched.FryingSec); }
FileResult SaveFrying(const fs::path& dir, const Schedule& sched) { return SaveOne(dir, FryingFile(sched)); }
void LoadOverRun(const fs::path& dir, Schedule& sched) {
  LoadIntLines(dir, "OVERRUN.DAT", sched.OverRunSec, 0, 999);
}
SetFile OverRunFile(const Schedule& sched) { return IntLinesFile("OverRun.DAT", sched.OverRunSec); }
FileResult SaveOverRun(const fs::path& dir, const Schedule& sched) {
  return SaveOne(dir, OverRunFile(sched));
}

void LoadRireki(const fs::path& dir, std::vector<std::string>& lines) {
  lines.assign(kRirekiMax, std::string());
  FieldReader r = FieldReader::Open(dir, "RIREKI.DAT", QuotedRecordStart);
  for (int i = 0; i < kRirekiMax && !r.atEnd(); ++i) {
    if (auto t = r.LastText()) lines[i] = *t;
    r.EndRecord();
  }
  r.Finish();
}

// Always gives kRirekiMax lines, padding with empty ones and dropping any beyond. The cache only
// saves encoding work: bytes are reused only after the whole line compares equal, so a wrong guess
// of the shift costs time, not correctness. Being thread_local, it needs no lock.
SetFile RirekiFile(const std::vector<std::string>& lines) {
  // Each save adds a line or two at the top of a thousand: the bytes of a line that stood, a
  // few places higher, in the previous call's lines are taken from there.
  thread_local std::vector<std::string> prevLines, prevBytes;
  static const std::string kNone;
  auto lineAt = [&](size_t i) -> const std::string& { return i < lines.size() ? lines[i] : kNone; };
  size_t shift = 0;
  if (!prevLines.empty())
    for (size_t d = 0; d < 8; ++d)
      if (lineAt(d) == prevLines[0]) {
        // If the previous call had A, B, C and this one has X, A, B, the old first line is found
        // at 1. X is then encoded anew, while A and B take the bytes of old places 0 and 1. With
        // no match in the first eight places the shift stays 0.
        shift = d;
        break;
      }
  std::vector<std::string> nowLines(kRirekiMax), nowBytes(kRirekiMax);
  size_t total = 0;
  for (size_t i = 0; i < static_cast<size_t>(kRirekiMax); ++i) {
    const std::string& line = lineAt(i);
    // Wraps around for i below `shift`; the test of `i >= shift` comes first, so the wrapped value
    // is never used as an index.
    const size_t j = i - shift;
    if (i >= shift && j < prevLines.size() && prevLines[j] == line) {
      // Moving is allowed because each j belongs to a single i, and the old bytes are replaced as
      // a whole at the end.
      nowBytes[i] = std::move(prevBytes[j]);
    } else {
      FieldWriter w;
      w.Text(line).EndLine();
      nowBytes[i] = w.bytes();
    }
    nowLines[i] = line;
    total += nowBytes[i].size();
  }
  std::string out;
  out.reserve(total);
  for (const std::string& b : nowBytes) out += b;
  prevLines = std::move(nowLines);
  prevBytes = std::move(nowBytes);
  return {"RIREKI.DAT", std::move(out)};
}
FileResult SaveRireki(const fs::path& dir, const std::vector<std::string>& lines) {
  return SaveOne(dir, RirekiFile(lines));
}

void LoadFixed(const fs::path& dir, Fixed& fixed) {
  FieldReader r = FieldReader::Open(dir, "Fixed.DAT", QuotedRecordStart);
  for (int i = 0; i < kFixedMax && !r.atEnd(); ++i) {
    if (auto t = r.Text()) fixed.FixedTitle[i] = *t;
    if (auto t = r.LastText()) fixed.FixedText[i] = *t;
    r.EndRecord();
  }
  r.Finish();
}

FileResult SaveFixed(const fs::path& dir, const Fixed& fixed) {
  FieldWriter w;
  for (int i = 0; i < kFixedMax; ++i) w.Text(fixed.FixedTitle[i]).Text(fixed.FixedText[i]).EndLine();
  return w.Save(dir, "Fixed.DAT");
}

// Leaves `portNo` alone when there is no usable number, so the caller sets the default beforehand.
void LoadPortNo(const fs::path& dir, int& portNo) {
  FieldReader r = FieldReader::Open(dir, "ComPort.DAT");
  if (auto v = r.Int(INT16_MIN, INT16_MAX)) portNo = static_cast<int>(*v);
}

FileResult SavePortNo(const fs::path& dir, int portNo) {
  FileResult r = FieldWriter().Num(portNo).EndLine().Save(dir, "ComPort.DAT");
  // Removed whether or not the number was saved; the result speaks only of the number's file.
  DeleteNoCase(dir, kComPortDeviceFile);
  return r;
}

bool LoadWindowPos(const fs::path& dir, WindowPos& pos) {
  FieldReader r = FieldReader::Open(dir, "Wind_Pos.DAT");
  if (!r.exists()) return false;
  auto l = r.Int();
  auto t = r.Int();
  // Both numbers must read before `pos` is touched, so a damaged file never gives half a position.
  if (!l || !t) return false;
  pos.left = static_cast<int>(*l);
  pos.top = static_cast<int>(*t);
  return true;
}

FileResult SaveWindowPos(const fs::path& dir, const WindowPos& pos) {
  return FieldWriter().Num(pos.left).EndLine().Num(pos.top).EndLine().Save(dir, "Wind_Pos.DAT");
}

// Keeps the window's far edge on the screen: 900 with size 300 on a screen of 1000 becomes 700,
// and -5 becomes 0. A window larger than the screen gets a negative coordinate: size 1200 on 1000
// gives -200.
int ClampWindowCoord(int value, int windowSize, int screenSize) {
  int v = value <= 0 ? 0 : value;
  if (v + windowSize > screenSize) v = screenSize - windowSize;
  return v;
}

// False leaves `state` as the caller set it, for a missing file as for an unreadable number.
bool LoadWindowState(const fs::path& dir, int& state) {
  FieldReader r = FieldReader::Open(dir, "Wind_Sta.DAT");
  auto v = r.Int();
  if (!v) return false;
  state = static_cast<int>(*v);
  return true;
}

FileResult SaveWindowState(const fs::path& dir, int state) {
  return FieldWriter().Num(state).EndLine().Save(dir, "Wind_Sta.DAT");
}

}  // namespace zel
