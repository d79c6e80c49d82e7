/*
 * Turns the steps of a macro into list lines, translates between list rows and step codes in both
 * directions, and inserts, deletes and copies steps in memory. A slot with signal 0 is empty, and
 * the used slots are kept in one run from slot 0: InsertStep refuses to leave a gap and DeleteStep
 * closes the hole it makes. The row functions depend on the order in which the List...Lines
 * functions build their lines, so a change to one list has to be made in RemoteSignalCode or
 * GetMciSignalCode and in ClipFor too.
 */
#include "device/macro_edit.h"

#include <cstdio>

#include "core/text.h"

namespace zel {

namespace {

std::string Num(const char* fmt, int v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

// `text` filled with blanks and cut to `bytes` CP932 bytes.
std::string Fit(std::string text, int bytes) {
  // Adding the full width in blanks first means that the cut finds enough bytes even in an empty
  // text.
  text += std::string(bytes, ' ');
  return CutToBytes(text, bytes);
}

// Only the signal decides: a slot with a device or a comment but signal 0 counts as empty.
bool Used(const MacroStep& s) { return s.StepSignal != 0; }

}  // namespace

bool IsListedDevice(int device) {
  return (device >= 1 && device <= kDialCount) || device == kDeviceRecorder;
}

// Device and signal are judged as a pair: REC END is listed for the recorder but not for a dial.
bool IsListedSignal(int device, int signal) {
  if (device >= 1 && device <= kDialCount)
    return (signal >= 1 && signal <= kSignalCount) || (signal >= kSigChDirect && signal <= kSigChHundreds);
  if (device != kDeviceRecorder) return false;
  if (signal == kSigRecEnd || signal == kSigDeEmphasis || signal == kSigNormalize) return true;
  if (signal >= kSigFs44Fast && signal <= kSigFs44Fast + 3) return true;
  // Both halves of the code must exist: 312 passes with format 12 and form 3, 307 fails because
  // there is no format 7.
  return signal >= kSigRecStartFirst && signal <= kSigRecStartLast && FindRecFormat(signal % 100) &&
         !OutputForm(signal / 100).empty();
}

std::string MacroListLine(const Macro& m, int slot, const DeviceNames& names) {
  std::string no = std::to_string(slot + 1);
  // The column has two places, so slot 99, whose number is 100, shows as "00".
  if (no.size() > 2) no.erase(0, no.size() - 2);
  std::string line = Fit(std::string(2 - no.size(), ' ') + no, 2) + " ";
  const MacroStep& s = m.steps.at(slot);
  if (!Used(s)) return line;
  line += IsListedDevice(s.StepDevice) ? DeviceLabel(s.StepDevice, names)
                                       : Fit(Num("(%d)", s.StepDevice), kDialNameBytes);
  line += " ";
  // A full-width character at the cut leaves a label one byte short: filled again, so that the
  // columns stay under the heading.
  line += Fit(IsListedSignal(s.StepDevice, s.StepSignal) ? SignalLabel(s.StepSignal, names)
                                                         : Num("(%d)", s.StepSignal),
              13);
  // The widths are minimums: a number with more digits is shown whole and pushes the rest of the
  // line to the right.
  line += " " + Num("%5d", s.StepLength) + " " + Num("%6d", s.StepInterval) + " ";
  // Line breaks are taken out so that a step stays on one line of the list.
  line += ReplaceAll(ReplaceAll(s.StepComment, "\r", ""), "\n", "");
  return line;
}

std::vector<std::string> MacroListLines(const Macro& m, int from, const DeviceNames& names) {
  std::vector<std::string> lines;
  for (int i = from < 0 ? 0 : from; i < kMacroSteps; ++i) {
    lines.push_back(MacroListLine(m, i, names));
    if (i >= 2 && !Used(m.steps[i - 2])) break;
  }
  return lines;
}

std::vector<std::string> ListHardLines(const DeviceNames& names) {
  return {names.DialNames.begin() + 1, names.DialNames.end()};
}

std::vector<std::string> ListSignalLines(const DeviceNames& names) {
  std::vector<std::string> lines(names.SigNames.begin(), names.SigNames.end());
  // The order must follow codes 100..103, which RemoteSignalCode counts from the first of these
  // rows.
  for (const char* ch : {"Ch ダイレクト", "Ch １桁目", "Ch ２桁目", "Ch ３桁目"}) lines.push_back(ch);
  return lines;
}

std::vector<std::string> ListMciLines() {
  // Row 0 is REC END, rows 1..24 are the formats, 25..28 the four Fs44 codes, 29 DeEmphasis and 30
  // Normalize.
  std::vector<std::string> lines = {"REC END"};
  for (const RecFormat& f : RecFormats()) lines.push_back(f.listText);
  for (const char* t : {"Fs44Convert Fast    ", "Fs44Convert Normal  ", "Fs44Convert High    ",
                        "Fs44Convert VeryHigh", "DeEmphasis          ", "Normalize           "})
    lines.push_back(t);
  return lines;
}

std::vector<std::string> ListFormatLines() {
  std::vector<std::string> lines;
  for (int form = 2; form <= 10; ++form) lines.push_back(OutputForm(form));
  return lines;
}

// Row 0 gives signal 1, row 40 signal 41, row 41 code 100 and row 44 code 103. A row outside the
// list, such as -1 for no selection, gives signal 1.
int RemoteSignalCode(int signalLine) {
  if (signalLine >= 0 && signalLine < kSignalCount) return signalLine + 1;
  if (signalLine >= kSignalCount && signalLine < kListSignalLines)
    return kSigChDirect + (signalLine - kSignalCount);
  return 1;
}

int GetMciSignalCode(int mciLine, int formatLine) {
  const auto& formats = RecFormats();
  const int recLines = static_cast<int>(formats.size());
  if (mciLine >= 1 && mciLine <= recLines) return 200 + formats[mciLine - 1].FormatNo + 100 * formatLine;
  if (mciLine > recLines && mciLine <= recLines + 4) return kSigFs44Fast + (mciLine - recLines - 1);
  if (mciLine == recLines + 5) return kSigDeEmphasis;
  if (mciLine == recLines + 6) return kSigNormalize;
  return kSigRecEnd;
}

// The reverse of RemoteSignalCode and GetMciSignalCode. A code without a row still chooses a side:
// below 200 the dial lists with row 0, otherwise the recorder with the rows left unset where
// nothing matches.
ClipChoice ClipFor(const MacroStep& step) {
  ClipChoice c;
  const int code = step.StepSignal;
  if (code < kSigRecEnd) {
    if (code >= 1 && code <= kSignalCount) c.signalLine = code - 1;
    else if (code >= kSigChDirect && code <= kSigChHundreds) c.signalLine = kSignalCount + code - kSigChDirect;
    if (step.StepDevice >= 1 && step.StepDevice <= kDialCount) c.hardLine = step.StepDevice - 1;
    return c;
  }
  c.recorder = true;
  const int recLines = static_cast<int>(RecFormats().size());
  if (code == kSigRecEnd) {
    c.mciLine = 0;
  } else if (code >= kSigFs44Fast && code <= kSigFs44Fast + 3) {
    c.mciLine = recLines + 1 + (code - kSigFs44Fast);
  } else if (code == kSigDeEmphasis) {
    c.mciLine = recLines + 5;
  } else if (code == kSigNormalize) {
    c.mciLine = recLines + 6;
  } else if (code >= kSigRecStartFirst && code <= kSigRecStartLast) {
    const auto& formats = RecFormats();
    // Code 312 matches the eighth format, so mciLine becomes 8, and form 3 below gives formatLine
    // 1.
    for (int i = 0; i < recLines; ++i)
      if (formats[i].FormatNo == code % 100) c.mciLine = i + 1;
    const int form = code / 100;
    if (form >= 2 && form <= 10) c.formatLine = form - 2;
  }
  return c;
}

std::string AutoComment(int device, int signal, const DeviceNames& names) {
  return TrimBlanks(DeviceLabel(device, names)) + " " + TrimBlanks(SignalLabel(signal, names));
}

// All four checks come before the first change, so a refused insert leaves the macro as it was.
// When several fail, the first in the order length, interval, full, gap is reported.
InsertResult InsertStep(Macro& m, int p, const StepInput& in, const DeviceNames& names) {
  InsertResult r;
  if (p < 0) p = 0;
  // A kept step is a recorder step by its own device, whatever the lists show.
  const bool recorder = in.raw ? in.raw->first == kDeviceRecorder : in.recorder;
  const int length = recorder ? kRecorderStepLength : in.length;
  if (!recorder && (length < kStepLengthMin || length > kStepLengthMax)) {
    r.refusal = InsertRefusal::Length;
    return r;
  }
  if (in.interval < kStepIntervalMin || in.interval > kStepIntervalMax) {
    r.refusal = InsertRefusal::Interval;
    return r;
  }
  // The shift below would push a used last slot out of the macro.
  if (Used(m.steps[kMacroSteps - 1])) {
    r.refusal = InsertRefusal::Full;
    return r;
  }
  // The first empty slot is the furthest place allowed: with slots 0..3 used, p = 4 passes and p =
  // 5 is refused.
  if (p >= kMacroSteps || (p > 0 && !Used(m.steps[p - 1]))) {
    r.refusal = InsertRefusal::Gap;
    return r;
  }
  // Runs from the end towards p, so that each slot is copied before it is overwritten.
  for (int k = kMacroSteps - 2; k >= p; --k) m.steps[k + 1] = m.steps[k];
  MacroStep s;
  s.StepLength = length;
  s.StepInterval = in.interval;
  if (in.raw) {
    s.StepDevice = static_cast<int16_t>(in.raw->first);
    s.StepSignal = static_cast<int16_t>(in.raw->second);
  } else if (in.recorder) {
    s.StepDevice = kDeviceRecorder;
    s.StepSignal = static_cast<int16_t>(GetMciSignalCode(in.mciLine, in.formatLine));
  } else {
    s.StepDevice = static_cast<int16_t>(in.hardLine + 1);
    s.StepSignal = static_cast<int16_t>(RemoteSignalCode(in.signalLine));
  }
  // A step kept from a code the lists cannot make keeps its own comment too.
  s.StepComment = in.autoComment && !in.raw ? AutoComment(s.StepDevice, s.StepSignal, names) : in.comment;
  m.steps[p] = s;
  r.signal = s.StepSignal;
  return r;
}

const char* RefusalText(InsertRefusal r) {
  switch (r) {
    case InsertRefusal::Length: return kLengthRangeText;
    case InsertRefusal::Interval: return kIntervalRangeText;
    case InsertRefusal::Full: return kMacroFullText;
    case InsertRefusal::Gap: return kCannotInsertText;
    case InsertRefusal::None: break;
  }
  return "";
}

const char* InsertNotice(int signal) {
  if (signal == kSigRecEnd) return kRecEndNotice;
  if (signal >= kSigOptionFirst && signal <= kSigOptionLast) return kOptionNotice;
  return nullptr;
}

bool DeleteStep(Macro& m, int p) {
  if (p < 0 || p >= kMacroSteps || !Used(m.steps[p])) return false;
  for (int i = p; i < kMacroSteps - 1; ++i) m.steps[i] = m.steps[i + 1];
  // After the shift the last slot still holds a copy of its old step; without clearing it, a full
  // macro would keep that step twice.
  m.steps[kMacroSteps - 1] = MacroStep{};
  return true;
}

void CopyMacros(MacroTable& table, int from, int to) {
  if (from == to) return;
  for (int kind : {kMacroStart, kMacroEnd}) table.at(to, kind) = table.at(from, kind);
}

// Both numbers index SystemName directly, so the caller must have checked them.
std::string CopyQuestion(const Schedule& sched, int from, int to) {
  return sched.SystemName[from] + "\rのマクロ内容を\r" + sched.SystemName[to] + "\rに複写しますか？";
}

}  // namespace zel
