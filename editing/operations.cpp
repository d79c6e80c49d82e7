#include "editing/operations.h"

#include <cstdio>

#include "core/data_files.h"
#include "core/file_io.h"
#include "core/list_lines.h"
#include "core/overlap.h"
#include "core/text.h"

namespace zel {

// ---- delete

bool AskAndDelete(EditContext& ctx, int slot) {
  Schedule& s = ctx.sched;
  if (!ctx.ui.AskYesNo(std::string(kOpsTitle), std::string(kAskDelete), true)) return false;
  // Only the count: a running mark stays, so the scheduler ends the run at its next pass.
  s.at(s.SelSys, slot).PgmCount = 0;
  s.CompactSlots();
  ctx.Save();
  ctx.ShowMain(-1);
  return true;
}

// ---- skip

std::string SkipLine(const Pgm& g) {
  char num[16];
  std::string line = TimeText(TimePart(g.PgmStart));
  line += "  ";
  line += TimeText(TimePart(g.PgmEnd));
  line += "  ";
  std::snprintf(num, sizeof num, "%3d", g.PgmCh);
  line += num;
  line += "  ";
  if (g.PgmCount == kCountEndless) {
    line += "EL";
  } else {
    std::snprintf(num, sizeof num, "%2d", g.PgmCount);
    line += num;
  }
  line += ' ';
  line += g.PgmRunning == 1 ? "★" : "  ";
  line += OneLineCut(g.PgmComment, kPgmLineCommentBytes);
  return line;
}

std::string StartDayMarker(const Pgm& g) {
  int set = 0;
  for (int w = 1; w <= 7; ++w)
    if (g.PgmWeek[w] == 1) ++set;
  if (set < 2) return {};
  // Each weekday of the row above takes two columns.
  const int wd = WeekdayOf(DatePart(g.PgmStart));
  return std::string(2 * (wd - 1), ' ') + "▼";
}

Pgm SkipPreview(const Pgm& pgm, int n) {
  Pgm p = pgm;
  for (int i = 0; i < n && p.PgmCount != 0; ++i) {
    p.PgmStart = MakeDT(AddDays(DatePart(p.PgmStart), 1), TimePart(p.PgmStart));
    AlignWeekday(p);
  }
  return p;
}

void ApplySkip(EditContext& ctx, int slot, const Pgm& preview) {
  Schedule& s = ctx.sched;
  const int sys = s.SelSys;
  Pgm p = preview;
  p.PgmEnd = MakeDT(DatePart(p.PgmStart), TimePart(p.PgmEnd));
  FixEndDate(p);
  s.at(sys, slot) = p;
  s.CompactSlots();
  CalcWindow(s, sys, slot);
  ctx.Save();
  ctx.ShowMain(slot - 1);
  ctx.now.RefreshNow(s);
  ctx.CheckOverlapOf(sys, slot);
}

// ---- exchange

int FindMovedSlot(const Schedule& sched, int sys, int dstPgm) {
  for (int p = dstPgm; p >= 1; --p)
    if (sched.at(sys, p).PgmCount > 0) return p;
  return 0;
}

ExchangeResult Exchange(EditContext& ctx, int srcSys, int srcPgm, int dstSys, int dstPgm,
                        const std::function<void(ExchangeSide, int, int)>& show) {
  Schedule& s = ctx.sched;
  ExchangeResult r;
  if (srcSys == dstSys && srcPgm == dstPgm) {
    ctx.ui.Message(std::string(kOpsTitle), std::string(kExchangeSame), MsgIcon::Warning);
    r.kind = ExchangeResult::Same;
    return r;
  }
  // The running mark travels with the record: in another system the wrong end macro would run
  // and the devices that were started would never be stopped.
  if (srcSys != dstSys && (s.at(srcSys, srcPgm).PgmRunning == 1 || s.at(dstSys, dstPgm).PgmRunning == 1)) {
    ctx.ui.Message(std::string(kOpsTitle), std::string(kExchangeRunning), MsgIcon::Warning);
    r.kind = ExchangeResult::Running;
    return r;
  }
  r.destWasInUse = s.at(dstSys, dstPgm).PgmCount > 0;
  s.SwapPgm(dstSys, dstPgm, srcSys, srcPgm);
  // Each record keeps its window only within its own system; recompute both for theirs.
  CalcWindow(s, srcSys, srcPgm);
  CalcWindow(s, dstSys, dstPgm);
  s.CompactSlots();
  ctx.Save();

  if (show) show(ExchangeSide::Source, srcSys, srcPgm);
  ctx.ShowMain(srcPgm - 1);
  ctx.now.RefreshNow(s);
  if (r.destWasInUse) ctx.CheckOverlapOf(srcSys, srcPgm);

  r.foundSlot = FindMovedSlot(s, dstSys, dstPgm);
  if (show) show(ExchangeSide::Destination, dstSys, r.foundSlot);
  s.SelSys = dstSys;
  ctx.ShowMain(r.foundSlot - 1);
  if (r.foundSlot > 0) ctx.CheckOverlapOf(dstSys, r.foundSlot);
  return r;
}

// ---- copy-edit

int CopyTargetRow(int stored, int sysMax, int fallback) {
  if (stored >= 0 && stored <= sysMax) return stored;
  if (stored > sysMax) return sysMax;
  return fallback;
}

std::optional<int> LoadCopyTarget(const std::filesystem::path& dir) {
  std::optional<std::string> bytes = ReadFileBytes(dir, kCopyEditFile);
  if (!bytes) return std::nullopt;
  const std::string& t = *bytes;
  size_t i = 0;
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
  bool neg = false;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) neg = t[i++] == '-';
  if (i >= t.size() || t[i] < '0' || t[i] > '9') return std::nullopt;
  long v = 0;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
    v = v * 10 + (t[i] - '0');
    if (v > 1000000) return std::nullopt;
  }
  return static_cast<int>(neg ? -v : v);
}

FileResult SaveCopyTarget(const std::filesystem::path& dir, int row) {
  return WriteFileAtomic(dir, kCopyEditFile, std::to_string(row) + "\r\n");
}

bool CopyToTarget(EditContext& ctx, int srcSlot, int target) {
  Schedule& s = ctx.sched;
  s.CompactSlots();
  if (s.IsFull(target)) {
    ctx.ui.Message(std::string(kOpsTitle),
                   s.IsUnreadable(target) ? NoRoomText(s, target) : std::string(kCopyTargetFull),
                   MsgIcon::Warning);
    return false;
  }
  s.CopyPgm(0, 0, s.SelSys, srcSlot);
  s.OpenSlotOne(target);
  s.CopyPgm(target, 1, 0, 0);
  // The run belongs to the original and its devices; the copy waits for its own window, and
  // the window follows the seconds of the system it now belongs to.
  s.at(target, 1).PgmRunning = 0;
  CalcWindow(s, target, 1);
  s.SelSys = target;
  ctx.Save();
  ctx.ShowMain(0);
  return true;
}

void FinishCopyEdit(EditContext& ctx) {
  ctx.sched.CompactSlots();
  ctx.Save();
}

}  // namespace zel
