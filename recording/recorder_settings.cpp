/*
 * Loads and saves the recorder settings as small files in the data folder, one value per line. The
 * lines carry no names, so each save must write its values in the order its loader reads them.
 * Most loaders replace missing or unusable values with a default, so a damaged file still leaves
 * usable settings. Loading can be done for all files in one call, while saving goes file by file.
 */
#include "recording/recorder_settings.h"

#include "core/field_lines.h"

namespace zel {
namespace {

// One quoted value per line.
FileResult SaveTexts(const fs::path& dir, std::string_view name, std::initializer_list<std::string> v) {
  FieldWriter w;
  for (const auto& t : v) w.Text(t).EndLine();
  return w.Save(dir, name);
}

FileResult SaveInts(const fs::path& dir, std::string_view name, std::initializer_list<int> v) {
  FieldWriter w;
  for (int x : v) w.Num(x).EndLine();
  return w.Save(dir, name);
}

// A file that is too short gives nullopt, which lets a loader tell a missing line from an empty
// one.
std::optional<std::string> NextText(FieldReader& r) {
  if (r.atEnd()) return std::nullopt;
  auto t = r.LastText();
  r.EndRecord();
  return t;
}

std::optional<int64_t> NextInt(FieldReader& r) {
  if (r.atEnd()) return std::nullopt;
  auto v = r.Int();
  r.EndRecord();
  return v;
}

// An empty line counts like a missing one: both give the data folder.
std::string FolderOr(const std::optional<std::string>& v, const fs::path& dir) {
  return v && !v->empty() ? *v : dir.string();
}

}  // namespace

void LoadFilePath(const fs::path& dir, RecorderSettings& s) {
  FieldReader r = FieldReader::Open(dir, "FilePath.DAT");
  // Separate statements fix the reading order; as arguments of a single call the three reads could
  // run in any order.
  auto a = NextText(r);
  auto b = NextText(r);
  auto c = NextText(r);
  r.Finish();
  s.WavFolder = FolderOr(a, dir);
  s.Mp3Folder = FolderOr(b, dir);
  s.WmaFolder = FolderOr(c, dir);
}

FileResult SaveFilePath(const fs::path& dir, const RecorderSettings& s) {
  return SaveTexts(dir, "FilePath.DAT", {s.WavFolder, s.Mp3Folder, s.WmaFolder});
}

void LoadWaveName(const fs::path& dir, RecorderSettings& s) {
  FieldReader r = FieldReader::Open(dir, "WaveName.DAT");
  auto order = NextText(r);
  auto year = NextText(r);
  auto time = NextText(r);
  r.Finish();
  s.NameOrder = order && !order->empty() ? *order : "Clock_Comment";
  s.NameYear = year && !year->empty() ? *year : "4";
  s.NameTime = time && !time->empty() ? *time : "hhmmss";
}

FileResult SaveWaveName(const fs::path& dir, const RecorderSettings& s) {
  return SaveTexts(dir, "WaveName.DAT", {s.NameOrder, s.NameYear, s.NameTime});
}

// No default is set here: a missing line leaves the value already in `s`, so a file with one line
// changes only Mp3OptA.
void LoadMp3Opt(const fs::path& dir, RecorderSettings& s) {
  FieldReader r = FieldReader::Open(dir, "MP3_Opt.DAT");
  if (auto a = NextText(r)) s.Mp3OptA = *a;
  if (auto b = NextText(r)) s.Mp3OptB = *b;
  r.Finish();
}

FileResult SaveMp3Opt(const fs::path& dir, const RecorderSettings& s) {
  return SaveTexts(dir, "MP3_Opt.DAT", {s.Mp3OptA, s.Mp3OptB});
}

void LoadWma8Opt(const fs::path& dir, RecorderSettings& s) {
  FieldReader r = FieldReader::Open(dir, "WMA8_Opt.DAT");
  auto a = NextText(r);
  auto b = NextText(r);
  r.Finish();
  // The two values are taken as a pair: with only one line in the file, that line is dropped too
  // and both get the default.
  if (a && b) {
    s.WmaOptA = *a;
    s.WmaOptB = *b;
  } else {
    s.WmaOptA = s.WmaOptB = "128_44_2";
  }
}

FileResult SaveWma8Opt(const fs::path& dir, const RecorderSettings& s) {
  return SaveTexts(dir, "WMA8_Opt.DAT", {s.WmaOptA, s.WmaOptB});
}

void LoadWmaEnc(const fs::path& dir, RecorderSettings& s) {
  FieldReader r = FieldReader::Open(dir, "WMA_Enc.DAT");
  auto a = NextInt(r);
  auto b = NextInt(r);
  // Range-checked as 64-bit values before the cast to int. One bad value resets both: 1 and 3 load
  // as 0 and 0.
  if (a && b && *a >= 0 && *a <= 2 && *b >= 0 && *b <= 2) {
    s.WmaEncA = static_cast<int>(*a);
    s.WmaEncB = static_cast<int>(*b);
  } else {
    s.WmaEncA = s.WmaEncB = 0;
  }
}

FileResult SaveWmaEnc(const fs::path& dir, const RecorderSettings& s) {
  return SaveInts(dir, "WMA_Enc.DAT", {s.WmaEncA, s.WmaEncB});
}

void LoadBuffer(const fs::path& dir, RecorderSettings& s) {
  FieldReader r = FieldReader::Open(dir, "Buffer.DAT");
  auto v = NextInt(r);
  // Only whole seconds from 1 to 9 are accepted, so 2500 falls back to 1000.
  s.BufferMs = (v && *v >= 1000 && *v <= 9000 && *v % 1000 == 0) ? static_cast<int>(*v) : 1000;
}

FileResult SaveBuffer(const fs::path& dir, const RecorderSettings& s) {
  return SaveInts(dir, "Buffer.DAT", {s.BufferMs});
}

void LoadRecorder(const fs::path& dir, RecorderSettings& s) {
  FieldReader r = FieldReader::Open(dir, "Recorder.DAT");
  auto v = NextInt(r);
  // Anything but 1 loads as 0, a missing file included.
  s.RecType = (v && *v == 1) ? 1 : 0;
}

// Takes the bare value, so a choice can be stored without a settings object.
FileResult SaveRecorder(const fs::path& dir, int recType) { return SaveInts(dir, "Recorder.DAT", {recType}); }

void LoadRecShow(const fs::path& dir, RecorderSettings& s) {
  FieldReader r = FieldReader::Open(dir, "RecShow.DAT");
  auto v = NextInt(r);
  s.RecShow = (v && *v == 1) ? 1 : 0;
}

FileResult SaveRecShow(const fs::path& dir, const RecorderSettings& s) {
  return SaveInts(dir, "RecShow.DAT", {s.RecShow});
}

// The loaders touch separate files and separate fields, so their order does not matter.
void LoadRecorderSettings(const fs::path& dir, RecorderSettings& s) {
  LoadFilePath(dir, s);
  LoadMp3Opt(dir, s);
  LoadWma8Opt(dir, s);
  LoadBuffer(dir, s);
  LoadRecorder(dir, s);
  LoadRecShow(dir, s);
  LoadWmaEnc(dir, s);
  LoadWaveName(dir, s);
}

}  // namespace zel
