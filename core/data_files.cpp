#include "core/data_files.h"

#include "core/field_lines.h"
#include "core/file_io.h"

namespace zel {
namespace {

std::string PgmFileName(int sys) { return "PGM" + std::to_string(sys) + ".DAT"; }

bool SaveIntLines(const fs::path& dir, std::string_view name, const std::vector<int16_t>& v) {
  FieldWriter w;
  for (int16_t x : v) w.Num(x).EndLine();
  return w.Save(dir, name);
}

void LoadIntLines(const fs::path& dir, std::string_view name, std::vector<int16_t>& v) {
  FieldReader r = FieldReader::Open(dir, name);
  for (auto& x : v) {
    if (r.atEnd()) break;
    if (auto n = r.Int(INT16_MIN, INT16_MAX)) x = static_cast<int16_t>(*n);
    r.EndRecord();
  }
}

// One reservation line. Fields are assigned as they are read; a bad field ends the line.
void ReadPgmLine(FieldReader& r, Pgm& g) {
  auto dt = [&](DTNum& dst) {
    auto v = r.Int(INT64_MIN / 2, INT64_MAX / 2);
    if (!v) return false;
    dst = *v;
    return true;
  };
  auto i16 = [&](int16_t& dst) {
    auto v = r.Int(INT16_MIN, INT16_MAX);
    if (!v) return false;
    dst = static_cast<int16_t>(*v);
    return true;
  };
  bool ok = dt(g.PgmStart) && dt(g.PgmEnd) && i16(g.PgmRunning) && i16(g.PgmCh) &&
            i16(g.PgmCount);
  // Only 1 means running: any other value would be neither started, ended nor rolled forward
  // and would block every later start.
  if (g.PgmRunning != 1) g.PgmRunning = 0;
  for (int w = 1; ok && w <= 7; ++w) ok = i16(g.PgmWeek[w]);
  if (ok) {
    if (auto t = r.Text()) g.PgmComment = *t;
  }
  r.EndRecord();
}

}  // namespace

int LoadSysMax(const fs::path& dir) {
  FieldReader r = FieldReader::Open(dir, "Sys_Max.DAT");
  int n = static_cast<int>(r.Int(-1000000, 1000000).value_or(0));
  int sysMax = n - 1;
  if (sysMax < 1 || sysMax > 99) {
    sysMax = kDefaultSysMax;
    SaveSysMax(dir, sysMax);
  }
  return sysMax;
}

bool SaveSysMax(const fs::path& dir, int sysMax) {
  return FieldWriter().Num(sysMax + 1).EndLine().Save(dir, "Sys_Max.DAT");
}

int LoadPgmMax(const fs::path& dir) {
  FieldReader r = FieldReader::Open(dir, "PGM_Max.DAT");
  int n = static_cast<int>(r.Int(-1000000, 1000000).value_or(0));
  if (n < 2 || n > 99) {
    n = kDefaultPgmMax;
    SavePgmMax(dir, n);
  }
  return n;
}

bool SavePgmMax(const fs::path& dir, int pgmMax) {
  return FieldWriter().Num(pgmMax).EndLine().Save(dir, "PGM_Max.DAT");
}

void ReadPgmFiles(const fs::path& dir, Schedule& sched) {
  for (int s = 0; s <= sched.SysMax; ++s) {
    FieldReader r = FieldReader::Open(dir, PgmFileName(s));
    if (!r.exists()) continue;
    for (int p = 1; p <= sched.PgmMax && !r.atEnd(); ++p) ReadPgmLine(r, sched.at(s, p));
    if (!r.atEnd()) {
      if (auto v = r.Int(INT16_MIN, INT16_MAX)) sched.SelSys = static_cast<int>(*v);
    }
  }
}

void LoadSchedule(const fs::path& dir, Schedule& sched, NowReader& now) {
  ReadPgmFiles(dir, sched);
  for (int n = sched.SysMax + 1; n <= 99; ++n) DeleteNoCase(dir, PgmFileName(n));
  if (sched.SelSys > sched.SysMax || sched.SelSys < 0) sched.SelSys = 0;
  LoadFrying(dir, sched);
  LoadOverRun(dir, sched);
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

bool SavePgmFiles(const fs::path& dir, const Schedule& sched) {
  bool ok = true;
  for (int s = 0; s <= sched.SysMax; ++s) {
    FieldWriter w;
    for (int p = 1; p <= sched.PgmMax; ++p) {
      const Pgm& g = sched.at(s, p);
      w.Num(g.PgmStart).Num(g.PgmEnd).Num(g.PgmRunning).Num(g.PgmCh).Num(g.PgmCount);
      for (int d = 1; d <= 7; ++d) w.Num(g.PgmWeek[d]);
      w.Text(g.PgmComment).EndLine();
    }
    w.Num(sched.SelSys).EndLine();
    if (!w.Save(dir, PgmFileName(s))) ok = false;
  }
  return ok;
}

bool SavePgmFilesOrWarn(const fs::path& dir, const Schedule& sched, Ui& ui) {
  if (SavePgmFiles(dir, sched)) return true;
  ui.Message(kSaveFailedTitle, kSaveFailedText, MsgIcon::Critical);
  return false;
}

void LoadSystemNames(const fs::path& dir, Schedule& sched) {
  FieldReader r = FieldReader::Open(dir, "SYSNAME.DAT");
  for (int s = 0; s <= sched.SysMax; ++s) {
    auto t = r.atEnd() ? std::nullopt : r.Text();
    sched.SystemName[s] = t ? *t : DefaultSystemName(s);
    r.EndRecord();
  }
}

bool SaveSystemNames(const fs::path& dir, const Schedule& sched) {
  FieldWriter w;
  for (const auto& n : sched.SystemName) w.Text(n).EndLine();
  return w.Save(dir, "SYSNAME.DAT");
}

void LoadGroups(const fs::path& dir, Schedule& sched) { LoadIntLines(dir, "Groups.DAT", sched.SysGroup); }
bool SaveGroups(const fs::path& dir, const Schedule& sched) {
  return SaveIntLines(dir, "Groups.DAT", sched.SysGroup);
}
void LoadFrying(const fs::path& dir, Schedule& sched) { LoadIntLines(dir, "FRYING.DAT", sched.FryingSec); }
bool SaveFrying(const fs::path& dir, const Schedule& sched) {
  return SaveIntLines(dir, "Frying.DAT", sched.FryingSec);
}
void LoadOverRun(const fs::path& dir, Schedule& sched) {
  LoadIntLines(dir, "OVERRUN.DAT", sched.OverRunSec);
}
bool SaveOverRun(const fs::path& dir, const Schedule& sched) {
  return SaveIntLines(dir, "OverRun.DAT", sched.OverRunSec);
}

void LoadRireki(const fs::path& dir, std::vector<std::string>& lines) {
  lines.assign(kRirekiMax, std::string());
  FieldReader r = FieldReader::Open(dir, "RIREKI.DAT");
  for (int i = 0; i < kRirekiMax && !r.atEnd(); ++i) {
    if (auto t = r.Text()) lines[i] = *t;
    r.EndRecord();
  }
}

bool SaveRireki(const fs::path& dir, const std::vector<std::string>& lines) {
  FieldWriter w;
  for (int i = 0; i < kRirekiMax; ++i)
    w.Text(i < static_cast<int>(lines.size()) ? lines[i] : std::string()).EndLine();
  return w.Save(dir, "RIREKI.DAT");
}

void LoadFixed(const fs::path& dir, Fixed& fixed) {
  FieldReader r = FieldReader::Open(dir, "Fixed.DAT");
  for (int i = 0; i < kFixedMax && !r.atEnd(); ++i) {
    if (auto t = r.Text()) fixed.FixedTitle[i] = *t;
    if (auto t = r.Text()) fixed.FixedText[i] = *t;
    r.EndRecord();
  }
}

bool SaveFixed(const fs::path& dir, const Fixed& fixed) {
  FieldWriter w;
  for (int i = 0; i < kFixedMax; ++i) w.Text(fixed.FixedTitle[i]).Text(fixed.FixedText[i]).EndLine();
  return w.Save(dir, "Fixed.DAT");
}

void LoadPortNo(const fs::path& dir, int& portNo) {
  FieldReader r = FieldReader::Open(dir, "ComPort.DAT");
  if (auto v = r.Int(INT16_MIN, INT16_MAX)) portNo = static_cast<int>(*v);
}

bool SavePortNo(const fs::path& dir, int portNo) {
  const bool ok = FieldWriter().Num(portNo).EndLine().Save(dir, "ComPort.DAT");
  DeleteNoCase(dir, kComPortDeviceFile);
  return ok;
}

bool LoadWindowPos(const fs::path& dir, WindowPos& pos) {
  FieldReader r = FieldReader::Open(dir, "Wind_Pos.DAT");
  if (!r.exists()) return false;
  auto l = r.Int();
  auto t = r.Int();
  if (!l || !t) return false;
  pos.left = static_cast<int>(*l);
  pos.top = static_cast<int>(*t);
  return true;
}

bool SaveWindowPos(const fs::path& dir, const WindowPos& pos) {
  return FieldWriter().Num(pos.left).EndLine().Num(pos.top).EndLine().Save(dir, "Wind_Pos.DAT");
}

int ClampWindowCoord(int value, int windowSize, int screenSize) {
  int v = value <= 0 ? 0 : value;
  if (v + windowSize > screenSize) v = screenSize - windowSize;
  return v;
}

bool LoadWindowState(const fs::path& dir, int& state) {
  FieldReader r = FieldReader::Open(dir, "Wind_Sta.DAT");
  auto v = r.Int();
  if (!v) return false;
  state = static_cast<int>(*v);
  return true;
}

bool SaveWindowState(const fs::path& dir, int state) {
  return FieldWriter().Num(state).EndLine().Save(dir, "Wind_Sta.DAT");
}

}  // namespace zel
