#include "recording/hdr_set.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "core/field_lines.h"
#include "core/file_io.h"
#include "core/text.h"
#include "recording/rec_folders.h"

namespace zel {

namespace {

std::string NoBlanks(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}

// Mid$(s, pos, n) with a 1-based position, as the stored texts are laid out.
std::string Mid(const std::string& s, size_t pos, size_t n) {
  // The test keeps substr from throwing on a short text. A position of 0 wraps to a huge value and
  // also gives an empty string.
  return pos - 1 < s.size() ? s.substr(pos - 1, n) : std::string();
}

}  // namespace

// The place in this table is the rate index of WmaChoice, while the settings store the tag. Entry
// 0 is what an unmatched text falls back to.
const std::array<WmaRate, 33> kWmaRates{{
    {"Stereo 48KHz 192Kbps", "192_48_2"}, {"Stereo 48KHz 160Kbps", "160_48_2"},
    {"Stereo 48KHz 128Kbps", "128_48_2"}, {"Stereo 44KHz 192Kbps", "192_44_2"},
    {"Stereo 44KHz 160Kbps", "160_44_2"}, {"Stereo 44KHz 128Kbps", "128_44_2"},
    {"Stereo 44KHz  96Kbps", "96_44_2"},  {"Stereo 44KHz  80Kbps", "80_44_2"},
    {"Stereo 44KHz  64Kbps", "64_44_2"},  {"Stereo 44KHz  48Kbps", "48_44_2"},
    {"Stereo 44KHz  32Kbps", "32_44_2"},  {"Stereo 32KHz  48Kbps", "48_32_2"},
    {"Stereo 32KHz  40Kbps", "40_32_2"},  {"Stereo 32KHz  32Kbps", "32_32_2"},
    {"Stereo 22KHz  32Kbps", "32_22_2"},  {"Stereo 22KHz  22Kbps", "22_22_2"},
    {"Stereo 22KHz  20Kbps", "20_22_2"},  {"Stereo 16KHz  20Kbps", "20_16_2"},
    {"Stereo 16KHz  16Kbps", "16_16_2"},  {"Stereo  8KHz  12Kbps", "12_8_2"},
    {"Mono   44KHz  48Kbps", "48_44_1"},  {"Mono   44KHz  32Kbps", "32_44_1"},
    {"Mono   32KHz  20Kbps", "20_32_1"},  {"Mono   22KHz  20Kbps", "20_22_1"},
    {"Mono   22KHz  16Kbps", "16_22_1"},  {"Mono   16KHz  16Kbps", "16_16_1"},
    {"Mono   16KHz  12Kbps", "12_16_1"},  {"Mono   16KHz  10Kbps", "10_16_1"},
    {"Mono   11KHz  10Kbps", "10_11_1"},  {"Mono   11KHz   8Kbps", "8_11_1"},
    {"Mono    8KHz   8Kbps", "8_8_1"},    {"Mono    8KHz   6Kbps", "6_8_1"},
    {"Mono    8KHz   5Kbps", "5_8_1"},
}};

// Breaks vanish without leaving a blank, so two lines "-a" and "-b" join to "-a-b". Trimming comes
// last and also takes blanks that stood before a final break.
std::string CleanOptionText(const std::string& typed) {
  std::string s;
  for (char c : typed)
    if (c != '\r' && c != '\n') s += c;
  return TrimBlanks(s);
}

// In "Easy-b 128 -nopsy" the tag fills characters 5 to 10 and "-nopsy" characters 12 to 17. A text
// that does not begin with "Easy" is kept whole as the detailed text.
Mp3Choice ParseMp3Opt(const std::string& opt, Mp3Choice c) {
  c.text.clear();
  c.noPsy = false;
  if (opt.empty()) {
    c.shape = Mp3Shape::None;
  } else if (opt.rfind("Easy", 0) != 0) {
    c.shape = Mp3Shape::Detailed;
    c.text = opt;
  } else {
    c.shape = Mp3Shape::Easy;
    c.noPsy = Mid(opt, 12, 6) == "-nopsy";
    // Blanks are dropped on both sides of the comparison, so the padded " -b 96" and an unpadded
    // "-b 96" both become "-b96" and match.
    const std::string tag = NoBlanks(Mid(opt, 5, 6));
    for (size_t i = 0; i < kMp3Rates.size(); ++i)
      if (NoBlanks(kMp3Rates[i].tag) == tag) c.rate = static_cast<int>(i);
  }
  return c;
}

std::string Mp3OptText(const Mp3Choice& c) {
  switch (c.shape) {
    case Mp3Shape::None: return "";
    case Mp3Shape::Easy: {
      // An index outside the table is pulled to its nearest end, so the lookup stays in bounds.
      const int r = std::clamp(c.rate, 0, static_cast<int>(kMp3Rates.size()) - 1);
      return std::string("Easy") + kMp3Rates[r].tag + (c.noPsy ? " -nopsy" : "");
    }
    case Mp3Shape::Detailed: return CleanOptionText(c.text);
  }
  return "";
}

WmaChoice ParseWmaOpt(const std::string& opt, int encoder) {
  WmaChoice c;
  c.encoder = std::clamp(encoder, 0, 2);
  // Both stored spellings are accepted whatever the encoder is. If no tag matches, rate stays 0.
  for (size_t i = 0; i < kWmaRates.size(); ++i) {
    const std::string tag = kWmaRates[i].tag;
    if (opt == tag || opt == "-a_setting " + tag) {
      c.rate = static_cast<int>(i);
      break;
    }
  }
  if (c.encoder == 2) c.text = opt;
  return c;
}

std::string WmaOptText(const WmaChoice& c) {
  const int r = std::clamp(c.rate, 0, static_cast<int>(kWmaRates.size()) - 1);
  switch (c.encoder) {
    case 1: return std::string("-a_setting ") + kWmaRates[r].tag;
    case 2: return CleanOptionText(c.text);
    default: return kWmaRates[r].tag;
  }
}

// Six rates repeat in four blocks: stereo 16 bit, mono 16, stereo 8, mono 8. Index 15 gives block
// 2 and rate 3, which is 22050 Hz stereo 8 bit. An index outside the list gives rate 0, which
// StartManualRecording treats as a failure.
ManualFormat FormatOfIndex(int index) {
  static constexpr int kRates[] = {48000, 44100, 32000, 22050, 11025, 8000};
  if (index < 0 || index >= kFormatCount) return {};
  const int k = index / 6;
  return {kRates[index % 6], (k % 2 == 0) ? 2 : 1, k < 2 ? 16 : 8};
}

std::string FormatLine(int index) {
  const ManualFormat f = FormatOfIndex(index);
  char line[40];
  std::snprintf(line, sizeof line, "%5dHz %s %2dbit", f.rate, f.channels == 2 ? "Stereo" : "Mono  ",
                f.bits);
  return line;
}

void LoadManuRec(const fs::path& dir, ManualChoice& c) {
  FieldReader r = FieldReader::Open(dir, "ManuRec.DAT");
  // Takes one record per call, so the order of the calls below is the order of the file. A file
  // that ends early gives empty values for the rest.
  auto next = [&r]() -> std::optional<int64_t> {
    if (r.atEnd()) return std::nullopt;
    auto v = r.Int();
    r.EndRecord();
    return v;
  };
  // The range is checked on the 64-bit value before the cast, so a huge number cannot wrap into a
  // valid index.
  auto take = [](std::optional<int64_t> v, int lo, int hi, auto& into) {
    if (v && *v >= lo && *v <= hi) into = static_cast<std::remove_reference_t<decltype(into)>>(*v);
  };
  take(next(), 0, kFormatCount - 1, c.format);
  take(next(), 0, kFormCount - 1, c.form);
  take(next(), 0, 4, c.conversion);
  take(next(), 0, 1, c.emph);
  take(next(), 0, 1, c.gain);
}

FileResult SaveManuRec(const fs::path& dir, const ManualChoice& c) {
  FieldWriter w;
  // One number per line, in the order LoadManuRec reads them; both must change together.
  for (int v : {c.format, c.form, c.conversion, int(c.emph), int(c.gain)}) w.Num(v).EndLine();
  return w.Save(dir, "ManuRec.DAT");
}

void LoadManuRecGain(const fs::path& dir, ManualChoice& c) {
  const std::optional<std::string> bytes = ReadFileBytes(dir, kManuRecGainFile);
  if (!bytes) return;
  size_t from = 0;
  while (from < bytes->size()) {
    size_t end = bytes->find('\n', from);
    if (end == std::string::npos) end = bytes->size();
    std::string line = bytes->substr(from, end - from);
    from = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "normalise" && (value == "peak" || value == "loudness")) c.loudness = value == "loudness";
    if (key == "target_lufs") {
      int v = 0;
      const auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
      if (ec == std::errc() && p == value.data() + value.size() && v >= kLoudnessTargetMin &&
          v <= kLoudnessTargetMax)
        c.targetLufs = v;
    }
  }
}

FileResult SaveManuRecGain(const fs::path& dir, const ManualChoice& c) {
  return WriteFileAtomic(dir, kManuRecGainFile,
                         std::string("normalise=") + (c.loudness ? "loudness" : "peak") +
                             "\ntarget_lufs=" + std::to_string(c.targetLufs) + "\n");
}

std::string GainOptOf(const ManualChoice& c) {
  if (!c.gain) return "0";
  if (!c.loudness) return "1";
  return "R" + std::to_string(std::clamp(c.targetLufs, kLoudnessTargetMin, kLoudnessTargetMax));
}

std::string Fs44OptOf(int conversion) {
  return conversion >= 1 && conversion <= 4 ? std::to_string(conversion - 1) : "9";
}

ManualStart StartManualRecording(RecState& rec, Recorder& recorder, const RecorderSettings& s,
                                 DTNum now, const ManualChoice& c) {
  if (rec.Recording()) return ManualStart::AlreadyRecording;
  rec.RecFileName = ManualRecFileName(s, now);
  rec.RecUntil = 0;  // by hand: no window to resume into
  rec.RecSys = -1;
  // Somebody is at the window: the recorder's boxes show again (a macro run may have used them).
  rec.startBoxesShown = false;
  rec.Fs44Opt = Fs44OptOf(c.conversion);
  rec.EmphOpt = c.emph ? "1" : "0";
  rec.GainOpt = GainOptOf(c);
  // The recorder picks the folders of the form when it names the file, so the form comes first.
  const bool formOk = c.form >= 0 && c.form < kFormCount;
  rec.RecOutputForm = formOk ? kOutputForms[c.form] : "";
  const ManualFormat f = FormatOfIndex(c.format);
  if (formOk && f.rate != 0 && recorder.StartRecording(f.rate, f.channels, f.bits))
    return ManualStart::Started;
  rec.RecFileName.clear();
  return ManualStart::Failed;
}

bool StopManualRecording(RecState& rec, Recorder& recorder) {
  if (!rec.Recording()) return false;
  recorder.StopRecording();
  rec.RecFileName.clear();
  return true;
}

FileResult SaveRecorderFiles(const fs::path& dir, const RecorderSettings& s, int recType) {
  FileResult first;
  // The braces run all eight saves from left to right before the loop looks at a result. Once
  // first holds a failure, later ones no longer replace it.
  for (const FileResult& r :
       {SaveFilePath(dir, s), SaveMp3Opt(dir, s), SaveWmaEnc(dir, s), SaveWma8Opt(dir, s),
        SaveBuffer(dir, s), SaveRecorder(dir, recType), SaveRecShow(dir, s), SaveWaveName(dir, s)})
    if (!r && first) first = r;
  return first;
}

// A key that is not a digit gives an empty field.
std::string BufferFieldAfterKey(char digit) {
  if (digit < '0' || digit > '9') return {};
  return digit == '0' ? "1" : std::string(1, digit);
}

// "7" gives 7000. An empty text, "0" or more than one character counts as 1 and gives 1000.
int BufferMsOfField(const std::string& field) {
  const int v = field.size() == 1 && field[0] >= '1' && field[0] <= '9' ? field[0] - '0' : 1;
  return v * 1000;
}

}  // namespace zel
