/*
 * Builds the default names, makes the list lines from them, and moves both name tables between
 * memory and their two files. A new DeviceNames starts on the defaults, and the read functions
 * then overwrite its tables. Dial names from a default or a file pass through FitDialName, while
 * signal names keep the length they come with.
 */
#include "device/dial_names.h"

#include "core/field_lines.h"
#include "core/text.h"
#include "core/time_calc.h"

namespace zel {

namespace {

constexpr const char* kDialFile = "DIALNAME.DAT";
constexpr const char* kSigFile = "SigName.DAT";

std::string ZenkakuNumber(int n) {
  std::string out;
  for (char c : std::to_string(n)) out += ToZenkakuDigit(std::string(1, c));
  return out;
}

}  // namespace

DeviceNames::DeviceNames() {
  for (int k = 1; k <= kDialCount; ++k) DialNames[k] = DefaultDialName(k);
  for (int i = 0; i < kSignalCount; ++i) SigNames[i] = DefaultSigName(i);
}

std::string FitDialName(std::string name) {
  CutToBytes(name, kDialNameBytes);
  // Twenty blanks fill even an empty name, and the second cut drops the surplus. The default for
  // dial 1 is 8 + 1 + 2 = 11 bytes in CP932, so nine of the blanks stay.
  name += std::string(kDialNameBytes, ' ');
  return CutToBytes(name, kDialNameBytes);
}

std::string DefaultDialName(int k) { return FitDialName("ダイヤル " + ZenkakuNumber(k)); }

std::string DefaultSigName(int i) {
  static const char* kFixed[] = {"Ｃｈ１",      "Ｃｈ２",      "Ｃｈ３",      "Ｃｈ４",
                                 "Ｃｈ５",      "Ｃｈ６",      "Ｃｈ７",      "Ｃｈ８",
                                 "Ｃｈ９",      "Ｃｈ１０",    "Ｃｈ１１",    "Ｃｈ１２",
                                 "←　カーソル", "→　カーソル", "↑　カーソル", "↓　カーソル"};
  static const char* kTail[] = {"音量大", "音量小", "ポーズ", "巻き戻し", "再生", "早送り",
                                "録画／録音", "検索－", "停止", "検索＋", "電源"};
  if (i >= 0 && i < 16) return kFixed[i];
  // The numbering restarts at one: index 16 gives 1 and index 29 gives 14. The eleven names of
  // kTail follow from index 30.
  if (i >= 16 && i < 30) return "Function" + ZenkakuNumber(i - 15);
  if (i >= 30 && i < kSignalCount) return kTail[i - 30];
  return {};
}

std::string TrimRightBlanks(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string DialListLine(const DeviceNames& names, int k) {
  return "ダイヤル" + ZenkakuNumber(k) + "  " + TrimRightBlanks(names.DialNames.at(k));
}

std::string SigListLine(const DeviceNames& names, int i) {
  std::string first = DefaultSigName(i) + std::string(13, ' ');
  return CutToBytes(first, 13) + "  " + names.SigNames.at(i);
}

void ReadDialNames(const std::filesystem::path& dir, DeviceNames& names) {
  FieldReader r = FieldReader::Open(dir, kDialFile, QuotedRecordStart);
  for (int k = 1; k <= kDialCount; ++k) {
    auto t = r.LastText();
    r.EndRecord();
    names.DialNames[k] = FitDialName(t ? *t : DefaultDialName(k));
  }
  r.Finish();
}

void ReadSigNames(const std::filesystem::path& dir, DeviceNames& names) {
  FieldReader r = FieldReader::Open(dir, kSigFile, QuotedRecordStart);
  std::array<std::string, kSignalCount> read;
  bool all = r.exists();
  // The names gather in a local array and the loop stops at the first one missing, so a short file
  // never leaves file names mixed with defaults.
  for (int i = 0; all && i < kSignalCount; ++i) {
    auto t = r.LastText();
    r.EndRecord();
    if (!t) all = false;
    else read[i] = *t;
  }
  r.Finish();
  for (int i = 0; i < kSignalCount; ++i) names.SigNames[i] = all ? read[i] : DefaultSigName(i);
}

FileResult WriteDialNames(const std::filesystem::path& dir, const DeviceNames& names) {
  FieldWriter w;
  for (int k = 1; k <= kDialCount; ++k) w.Text(names.DialNames[k]).EndLine();
  return w.Save(dir, kDialFile);
}

FileResult WriteSigNames(const std::filesystem::path& dir, const DeviceNames& names) {
  FieldWriter w;
  for (const auto& s : names.SigNames) w.Text(s).EndLine();
  return w.Save(dir, kSigFile);
}

}  // namespace zel
