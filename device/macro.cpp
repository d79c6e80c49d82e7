/*
 * Reads macros from their text files into a table and writes them back, and turns step codes into
 * fixed-width labels. The table has to be sized before anything is read, because its size decides
 * which systems' files are looked for. Writing runs the other way: each macro becomes a file's
 * bytes in memory, and the whole set is then saved together. The label functions are separate from
 * this and draw on one shared table of recording formats.
 */
#include "device/macro.h"

#include <algorithm>

#include "core/field_lines.h"
#include "core/file_io.h"
#include "core/text.h"
#include "device/macro_edit.h"

namespace zel {

// sysMax 3 gives four entries, systems 0 to 3. assign replaces what was there, so sizing after a
// read empties the macros again.
void MacroTable::Size(int sysMax) { macros_.assign(sysMax + 1, {}); }

void SizeMacroTable(MacroTable& table, int sysMax) { table.Size(sysMax); }

// Any kind other than kMacroStart gets "E": system 12 has Macro12S.DAT and Macro12E.DAT.
std::string MacroFileName(int sys, int kind) {
  return "Macro" + std::to_string(sys) + (kind == kMacroStart ? "S" : "E") + ".DAT";
}

namespace {

// A step line begins with its four numbers.
bool StepRecordStart(std::string_view rest) { return StartsWithPlainFields(rest, 4); }

}  // namespace

// A missing file leaves `m` untouched, and a file with fewer step lines leaves the remaining slots
// as they were.
void ReadMacroFile(const std::filesystem::path& dir, int sys, int kind, Macro& m) {
  FieldReader r = FieldReader::Open(dir, MacroFileName(sys, kind), StepRecordStart);
  if (!r.exists()) return;
  if (auto t = r.LastText()) m.MacroDesc = *t;
  r.EndRecord();
  for (auto& s : m.steps) {
    if (r.atEnd()) break;
    // Taken before the fields are read, since reading moves on through the line; an empty line is
    // then not counted as damage.
    const bool blank = OnlyBlankLines(r.rest().substr(0, r.rest().find_first_of("\r\n")));
    auto device = r.Int(INT16_MIN, INT16_MAX), signal = r.Int(INT16_MIN, INT16_MAX);
    // Bounds far wider than the editor's, so that a too large number still reaches the clamp below
    // instead of being lost as unreadable.
    auto length = r.Int(INT64_MIN / 2, INT64_MAX / 2), interval = r.Int(INT64_MIN / 2, INT64_MAX / 2);
    if (device) s.StepDevice = static_cast<int16_t>(*device);
    if (signal) s.StepSignal = static_cast<int16_t>(*signal);
    // Lengths and intervals as the editor takes them (at most 65,000 ms).
    auto ms = [&](const std::optional<int64_t>& v, int32_t& dst, int max) {
      if (!v) return;
      // 70000 becomes 65000 and -5 becomes 0. The floor is 0, not the editor's minimum, because
      // empty slots are stored with zeros.
      dst = static_cast<int32_t>(std::clamp<int64_t>(*v, 0, max));
      if (*v != dst) r.NoteRepair(kRepairRange);
    };
    ms(length, s.StepLength, kStepLengthMax);
    ms(interval, s.StepInterval, kStepIntervalMax);
    // One unreadable number marks the whole macro, though the numbers of that line that did read
    // are kept.
    if (!(device && signal && length && interval) && !blank) m.damaged = true;
    if (auto t = r.LastText()) s.StepComment = *t;
    r.EndRecord();
  }
  if (m.damaged) r.NoteRepair("読めない手順");
  r.Finish();
}

// The field order here must match ReadMacroFile. Empty slots are written too, so a step's line
// number gives its slot.
SetFile MacroFile(int sys, int kind, const Macro& m) {
  FieldWriter w;
  w.Text(m.MacroDesc).EndLine();
  for (const auto& s : m.steps)
    w.Num(s.StepDevice).Num(s.StepSignal).Num(s.StepLength).Num(s.StepInterval)
        .Text(s.StepComment).EndLine();
  return {MacroFileName(sys, kind), w.bytes()};
}

FileResult WriteMacroFile(const std::filesystem::path& dir, int sys, int kind, const Macro& m) {
  SetFile f = MacroFile(sys, kind, m);
  return WriteFileAtomic(dir, f.name, f.bytes);
}

void ReadMacros(const std::filesystem::path& dir, MacroTable& table) {
  FolderListing listing(dir);
  for (int kind : {kMacroStart, kMacroEnd})
    for (int sys = 0; sys <= table.SysMax(); ++sys) ReadMacroFile(dir, sys, kind, table.at(sys, kind));
}

void AddMacroFiles(std::vector<SetFile>& set, const MacroTable& table) {
  for (int kind : {kMacroStart, kMacroEnd})
    for (int sys = 0; sys <= table.SysMax(); ++sys) set.push_back(MacroFile(sys, kind, table.at(sys, kind)));
}

bool WriteMacros(const std::filesystem::path& dir, const MacroTable& table) {
  std::vector<SetFile> set;
  AddMacroFiles(set, table);
  return SaveFileSet(dir, set).ok;
}

// Built once and kept for the run, so pointers from FindRecFormat stay valid. The last digit
// selects the rate, the tens the channels and bits; 7 to 10 and the like are gaps.
const std::vector<RecFormat>& RecFormats() {
  static const std::vector<RecFormat> kFormats = {
      {1, 48000, 2, 16, "48S16", "48000Hz Stereo 16bit"},
      {2, 44100, 2, 16, "44S16", "44100Hz Stereo 16bit"},
      {3, 32000, 2, 16, "32S16", "32000Hz Stereo 16bit"},
      {4, 22050, 2, 16, "22S16", "22050Hz Stereo 16bit"},
      {5, 11025, 2, 16, "11S16", "11025Hz Stereo 16bit"},
      {6, 8000, 2, 16, " 8S16", " 8000Hz Stereo 16bit"},
      {11, 48000, 1, 16, "48M16", "48000Hz Mono   16bit"},
      {12, 44100, 1, 16, "44M16", "44100Hz Mono   16bit"},
      {13, 32000, 1, 16, "32M16", "32000Hz Mono   16bit"},
      {14, 22050, 1, 16, "22M16", "22050Hz Mono   16bit"},
      {15, 11025, 1, 16, "11M16", "11025Hz Mono   16bit"},
      {16, 8000, 1, 16, " 8M16", " 8000Hz Mono   16bit"},
      {21, 48000, 2, 8, "48S 8", "48000Hz Stereo  8bit"},
      {22, 44100, 2, 8, "44S 8", "44100Hz Stereo  8bit"},
      {23, 32000, 2, 8, "32S 8", "32000Hz Stereo  8bit"},
      {24, 22050, 2, 8, "22S 8", "22050Hz Stereo  8bit"},
      {25, 11025, 2, 8, "11S 8", "11025Hz Stereo  8bit"},
      {26, 8000, 2, 8, " 8S 8", " 8000Hz Stereo  8bit"},
      {31, 48000, 1, 8, "48M 8", "48000Hz Mono    8bit"},
      {32, 44100, 1, 8, "44M 8", "44100Hz Mono    8bit"},
      {33, 32000, 1, 8, "32M 8", "32000Hz Mono    8bit"},
      {34, 22050, 1, 8, "22M 8", "22050Hz Mono    8bit"},
      {35, 11025, 1, 8, "11M 8", "11025Hz Mono    8bit"},
      {36, 8000, 1, 8, " 8M 8", " 8000Hz Mono    8bit"},
  };
  return kFormats;
}

const RecFormat* FindRecFormat(int formatNo) {
  for (const auto& f : RecFormats())
    if (f.FormatNo == formatNo) return &f;
  return nullptr;
}

std::string OutputForm(int formNo) {
  static const char* kForms[] = {"WAVE", "MP3a", "WAVE+MP3a", "MP3b", "WAVE+MP3b",
                                 "WMAa", "WAVE+WMAa", "WMAb", "WAVE+WMAb"};
  if (formNo < 2 || formNo > 10) return {};
  return kForms[formNo - 2];
}

// The shortening makes the longest forms fit: "WAVE+MP3a" has 9 characters, "WAV+MP3a" exactly 8.
// Without it resize would cut the last letter.
std::string OutputFormLabel(int formNo) {
  std::string s = ReplaceAll(OutputForm(formNo), "WAVE", "WAV");
  s.resize(8, ' ');
  return s;
}

std::string SignalLabel(int code, const DeviceNames& names) {
  if (code >= 1 && code <= kSignalCount) {
    // Padded before the cut, so that a short name also comes out at full width.
    std::string s = names.SigNames[code - 1] + std::string(13, ' ');
    return CutToBytes(s, 13);
  }
  switch (code) {
    case kSigChDirect: return "Ch ダイレクト";
    case kSigChOnes: return "Ch １桁目    ";
    case kSigChTens: return "Ch ２桁目    ";
    case kSigChHundreds: return "Ch ３桁目    ";
    case kSigRecEnd: return "REC END      ";
    case kSigFs44Fast: return "Fs44 Fast    ";
    case kSigFs44Fast + 1: return "Fs44 Normal  ";
    case kSigFs44Fast + 2: return "Fs44 High    ";
    case kSigFs44Fast + 3: return "Fs44 VeryHigh";
    case kSigDeEmphasis: return "DeEmphasis   ";
    case kSigNormalize: return "Normalize    ";
    default: break;
  }
  if (code >= kSigRecStartFirst && code <= kSigRecStartLast) {
    // A recording start is form * 100 + format: 411 gives format 11 and form 4, "48M16" followed
    // by "WAV+MP3a".
    const RecFormat* f = FindRecFormat(code % 100);
    return (f ? std::string(f->label) : std::string()) + OutputFormLabel(code / 100);
  }
  return "未定義の信号 ";
}

std::string DeviceLabel(int device, const DeviceNames& names) {
  // DialNames is indexed by the dial number itself, unlike SigNames, which starts at 0 for signal
  // 1.
  if (device >= 1 && device <= kDialCount) return names.DialNames[device];
  if (device == kDeviceRecorder) return "ＨＤＤレコーダー    ";
  return "未定義の装置        ";
}

}  // namespace zel
