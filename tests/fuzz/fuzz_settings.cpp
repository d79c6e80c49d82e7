// The settings and state files on any bytes. The first byte chooses the file (and whether its
// name is written in capitals, which the readers must find as well); the rest is its content.
// What must hold: the values read, saved with the program's own writer, read the same.
// Mail.DAT is not byte-stable by design (the passwords are sealed with a fresh nonce at every
// save), so for it and for every other file the values are compared, not the bytes.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/data_files.h"
#include "core/file_health.h"
#include "fuzz/fuzz_support.h"
#include "mail/mail_settings.h"
#include "recording/recorder_settings.h"

namespace {

namespace fs = std::filesystem;
using zel::fuzz::AsSaved;
using zel::fuzz::Check;

// Reads the file's values into a comparable text after each step.
struct Case {
  // The mixed-case name; the target writes the input under it as it stands or in capitals.
  const char* file;
  // Leaves the values in the globals below and returns them as text, so two loads can be compared
  // with one string comparison.
  std::function<std::string(const fs::path&)> load;  // the values, read and normalised as saved
  // Works from the globals, so it must follow a `load` of the same case with no other load
  // between. The string is what that load returned; the window cases use it to see that there is
  // nothing to save.
  std::function<bool(const fs::path&, const std::string&)> save;  // saves what `load` last read
};

// Ends every item with the byte 0x1F, so that moving a character from one item to the next shows:
// {"ab", "c"} and {"a", "bc"} would be the same text without it.
std::string Join(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += s + '\x1f';
  return out;
}

// State kept between load and save of one case.
zel::Schedule gSched;
// The cases share these globals, gInt alone serving several files. That works because one input
// runs one case, and its load sets what its save uses.
zel::Fixed gFixed;
std::vector<std::string> gRireki;
zel::RecorderSettings gRec;
zel::MailSettings gMail;
int gInt = 0;
zel::WindowPos gPos;
// One constant key for loading and saving, so that the passwords sealed by the save can be opened
// by the load after it.
const zel::UserKey kKey = [] {
  zel::UserKey k;
  k.bytes.fill(7);
  return k;
}();

// The comma after every number keeps lists apart: {1, 23} gives "1,23," and {12, 3} gives "12,3,".
// An empty list gives empty text.
std::string Ints(const std::vector<int16_t>& v) {
  std::string out;
  for (int x : v) out += std::to_string(x) + ',';
  return out;
}

// A setting missing from this list would not be compared at all, so a new field of the recorder
// settings has to be added here, and to Normalise as well if it is a text.
std::string Rec(const zel::RecorderSettings& s) {
  return Join({s.WavFolder, s.Mp3Folder, s.WmaFolder, s.NameOrder, s.NameYear, s.NameTime,
               s.Mp3OptA, s.Mp3OptB, s.WmaOptA, s.WmaOptB, std::to_string(s.WmaEncA),
               std::to_string(s.WmaEncB), std::to_string(s.BufferMs), std::to_string(s.RecShow),
               std::to_string(s.RecType)});
}

void Normalise(zel::RecorderSettings& s) {
  for (std::string* t : {&s.WavFolder, &s.Mp3Folder, &s.WmaFolder, &s.NameOrder, &s.NameYear,
                         &s.NameTime, &s.Mp3OptA, &s.Mp3OptB, &s.WmaOptA, &s.WmaOptB})
    *t = AsSaved(*t);
}

// Numbers are turned into text and each pin becomes one "server=pin" item. The pins come from a
// map, so their order depends on the server names and not on their order in the file.
std::string Mail(const zel::MailSettings& s) {
  std::vector<std::string> v = {s.Pop3Server, s.SmtpServer, s.MailUser, s.MailPass, s.MailAddress,
                                s.ReservPass, s.ForwardAddress, std::to_string(s.MailEnable),
                                std::to_string(s.MailIntervalSec), s.MailStartHour, s.MailEndHour,
                                std::to_string(s.MailSkipWhileRec)};
  for (const auto& [server, pin] : s.pins) v.push_back(server + "=" + pin);
  return Join(v);
}

// Texts as saved; the sealed passwords keep every byte, so they stay as read.
bool Normalise(zel::MailSettings& s) {
  // MailPass and ReservPass are left out of this list on purpose.
  for (std::string* t : {&s.Pop3Server, &s.SmtpServer, &s.MailUser, &s.MailAddress, &s.ForwardAddress,
                         &s.MailStartHour, &s.MailEndHour})
    *t = AsSaved(*t);
  // The server is the key of the map and a key cannot be changed in place, so the map is built
  // anew. When two servers become the same text, the later one in map order overwrites the pin of
  // the earlier.
  std::map<std::string, std::string> pins;
  for (const auto& [server, pin] : s.pins) pins[AsSaved(server)] = AsSaved(pin);
  // Two servers that differ only in undecodable bytes become one on saving.
  const bool distinct = pins.size() == s.pins.size();
  // The size comparison above has to come before this move, which replaces the pins it counts.
  s.pins = std::move(pins);
  return distinct;
}

// Turned false when normalising merges two mail servers, since the read-back may then rightly
// differ. It is set to true at the start of every input and stays false for the rest of that input
// once cleared.
bool gComparable = true;

// Builds the case of a file that fills one number list of the schedule; `field` is a pointer to
// member that says which list is compared. The lambdas capture by value because they outlive this
// call, kept in the static list of Cases().
template <typename Load>
Case IntLines(const char* file, Load load, std::vector<int16_t> zel::Schedule::*field,
              zel::FileResult (*save)(const fs::path&, const zel::Schedule&)) {
  return {file,
          [=](const fs::path& dir) {
            gSched.Resize(99, 2);
            load(dir, gSched);
            return Ints(gSched.*field);
          },
          [=](const fs::path& dir, const std::string&) { return save(dir, gSched).ok; }};
}

const std::vector<Case>& Cases() {
  // Built at the first call and kept for the whole process, so references to its elements stay
  // valid. The target picks by position, so adding or moving an entry changes which file a stored
  // input exercises.
  static const std::vector<Case> cases = {
      {"Sys_Max.DAT", [](const fs::path& d) { return std::to_string(gInt = zel::LoadSysMax(d)); },
       [](const fs::path& d, const std::string&) { return zel::SaveSysMax(d, gInt).ok; }},
      {"PGM_Max.DAT", [](const fs::path& d) { return std::to_string(gInt = zel::LoadPgmMax(d)); },
       [](const fs::path& d, const std::string&) { return zel::SavePgmMax(d, gInt).ok; }},
      IntLines("Groups.DAT", zel::LoadGroups, &zel::Schedule::SysGroup, zel::SaveGroups),
      IntLines("FRYING.DAT", zel::LoadFrying, &zel::Schedule::FryingSec, zel::SaveFrying),
      IntLines("OVERRUN.DAT", zel::LoadOverRun, &zel::Schedule::OverRunSec, zel::SaveOverRun),
      {"ComPort.DAT",
       [](const fs::path& d) {
         // A fixed start value before each load: if the reader leaves the number alone, the text
         // is "-7" and not a remnant of an earlier input.
         gInt = -7;
         zel::LoadPortNo(d, gInt);
         return std::to_string(gInt);
       },
       [](const fs::path& d, const std::string&) { return zel::SavePortNo(d, gInt).ok; }},
      {"Wind_Pos.DAT",
       [](const fs::path& d) {
         gPos = {};
         const bool ok = zel::LoadWindowPos(d, gPos);
         // "-" means that no position was read. It cannot be mistaken for a real one, which always
         // holds a comma. The save then writes nothing, and the second load has to turn down the
         // same file again.
         return ok ? std::to_string(gPos.left) + "," + std::to_string(gPos.top) : std::string("-");
       },
       [](const fs::path& d, const std::string& v) { return v == "-" || zel::SaveWindowPos(d, gPos).ok; }},
      {"Wind_Sta.DAT",
       [](const fs::path& d) {
         gInt = 0;
         // As with the position, "-" marks a state that did not read; no number prints as a lone
         // minus sign.
         return zel::LoadWindowState(d, gInt) ? std::to_string(gInt) : std::string("-");
       },
       [](const fs::path& d, const std::string& v) { return v == "-" || zel::SaveWindowState(d, gInt).ok; }},
      {"Fixed.DAT",
       [](const fs::path& d) {
         gFixed = {};
         zel::LoadFixed(d, gFixed);
         std::vector<std::string> v;
         for (int i = 0; i < zel::kFixedMax; ++i) {
           // Normalised in the global itself, not in a copy, so that the save writes the same
           // texts that the first load reported.
           gFixed.FixedTitle[i] = AsSaved(gFixed.FixedTitle[i]);
           gFixed.FixedText[i] = AsSaved(gFixed.FixedText[i]);
           v.push_back(gFixed.FixedTitle[i]);
           v.push_back(gFixed.FixedText[i]);
         }
         return Join(v);
       },
       [](const fs::path& d, const std::string&) { return zel::SaveFixed(d, gFixed).ok; }},
      {"RIREKI.DAT",
       [](const fs::path& d) {
         zel::LoadRireki(d, gRireki);
         for (auto& l : gRireki) l = AsSaved(l);
         return Join(gRireki);
       },
       [](const fs::path& d, const std::string&) { return zel::SaveRireki(d, gRireki).ok; }},
      {"Mail.DAT",
       [](const fs::path& d) {
         gMail = zel::LoadMailSettings(d, kKey);
         // Normalise stands on the left of && so that it runs even when gComparable is already
         // false; the other way round, gMail would then stay as read.
         gComparable = Normalise(gMail) && gComparable;
         return Mail(gMail);
       },
       [](const fs::path& d, const std::string&) { return zel::SaveMailSettings(d, gMail, kKey); }},
      {"MailPin.DAT",
       [](const fs::path& d) {
         // The same load and save as for Mail.DAT. The case differs only in the file that receives
         // the input bytes, so here they reach the pins' file.
         gMail = zel::LoadMailSettings(d, kKey);
         gComparable = Normalise(gMail) && gComparable;
         return Mail(gMail);
       },
       [](const fs::path& d, const std::string&) { return zel::SaveMailSettings(d, gMail, kKey); }},
  };
  return cases;
}

// The recorder's files all go through one load of every file and one save of each.
const char* const kRecorderFiles[] = {"FilePath.DAT", "WaveName.DAT", "MP3_Opt.DAT", "WMA8_Opt.DAT",
                                      "WMA_Enc.DAT",  "Buffer.DAT",   "Recorder.DAT", "RecShow.DAT"};

// Starts from default settings each time, so a value that a file does not give cannot survive from
// the load before.
std::string LoadRecorder(const fs::path& d) {
  gRec = {};
  zel::LoadRecorderSettings(d, gRec);
  Normalise(gRec);
  return Rec(gRec);
}

// Saves all eight files, though the input supplied only one of them, so the second load reads the
// full set from the program's own writers. The chain stops at the first file that fails.
bool SaveRecorder(const fs::path& d) {
  return zel::SaveFilePath(d, gRec).ok && zel::SaveWaveName(d, gRec).ok && zel::SaveMp3Opt(d, gRec).ok &&
         zel::SaveWma8Opt(d, gRec).ok && zel::SaveWmaEnc(d, gRec).ok && zel::SaveBuffer(d, gRec).ok &&
         zel::SaveRecorder(d, gRec.RecType).ok && zel::SaveRecShow(d, gRec).ok;
}

// The cast to unsigned char matters: std::toupper is undefined for negative values other than EOF,
// which a plain char may hold.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zel::FileHealth::Instance().Reset();  // a new folder for every input
  if (size == 0) return 0;
  const auto& dir = zel::fuzz::Scratch();
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t total = Cases().size() + std::size(kRecorderFiles);
  const size_t pick = (data[0] & 0x7F) % total;
  const bool capitals = data[0] & 0x80;
  gComparable = true;
  if (pick >= Cases().size()) {
    const std::string file = kRecorderFiles[pick - Cases().size()];
    zel::fuzz::WriteBytes(dir / (capitals ? Upper(file) : file), bytes);
    const std::string first = LoadRecorder(dir);
    Check(SaveRecorder(dir), "recorder settings not written");
    Check(LoadRecorder(dir) == first, "recorder settings read back different");
    return 0;
  }
  const Case& c = Cases()[pick];
  zel::fuzz::WriteBytes(dir / (capitals ? Upper(c.file) : std::string(c.file)), bytes);
  const std::string first = c.load(dir);
  Check(c.save(dir, first), "settings file not written");
  const std::string again = c.load(dir);
  if (gComparable) Check(again == first, "settings read back different");
  return 0;
}
