/*
 * Settles where recordings go and what they are called. The folder checks replace a folder that
 * can't be entered in the settings themselves, so callers read the settings again afterwards. A
 * name built from a time number can be shortened to the file system's limit and then made distinct
 * across the folders its output form writes into. Shortening belongs before the clash check,
 * because the suffix added there lengthens the name and uses up the reserve.
 */
#include "recording/rec_folders.h"

#include <unistd.h>

#include <QString>
#include <cstdio>
#include <system_error>

#include "core/text.h"

namespace zel {

namespace {

// The member pointer lets one body serve the three folders. False means that `s` has been changed;
// the data folder put in is not tested itself.
bool CheckFolder(std::string RecorderSettings::*which, RecorderSettings& s,
                 const fs::path& dataDir) {
  if (EnterableFolder(s.*which)) return true;
  s.*which = dataDir.string();
  SaveFilePath(dataDir, s);
  return false;
}

std::string Lower(const std::string& s) { return QString::fromStdString(s).toLower().toStdString(); }

// Length of the time stamp part "_yyyy_mmdd_hhmmss.WAV" a macro recording ends with.
constexpr size_t kStampTail = 21;

}  // namespace

// On a folder X_OK means permission to pass through it, not to list or write it. The error_code
// form makes a failing test count as "not a folder" instead of throwing.
bool EnterableFolder(const std::string& folder) {
  std::error_code ec;
  return !folder.empty() && fs::is_directory(folder, ec) && ::access(folder.c_str(), X_OK) == 0;
}

bool CheckWavFolder(RecorderSettings& s, const fs::path& d) {
  return CheckFolder(&RecorderSettings::WavFolder, s, d);
}
bool CheckMp3Folder(RecorderSettings& s, const fs::path& d) {
  return CheckFolder(&RecorderSettings::Mp3Folder, s, d);
}
bool CheckWmaFolder(RecorderSettings& s, const fs::path& d) {
  return CheckFolder(&RecorderSettings::WmaFolder, s, d);
}

// The zero padding to 14 digits keeps the substr offsets valid. 20240305143007 gives
// "2024_0305_143007.WAV" with NameYear "4" and "24_0305_143007.WAV" with "2"; other values leave
// the year out.
std::string ManualRecFileName(const RecorderSettings& s, DTNum now) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%014lld", static_cast<long long>(now));
  const std::string t = stamp;
  std::string name = t.substr(4, 4) + "_" + (s.NameTime == "hhmm" ? t.substr(8, 4) : t.substr(8, 6));
  if (s.NameYear == "4")
    name = t.substr(0, 4) + "_" + name;
  else if (s.NameYear == "2")
    name = t.substr(2, 2) + "_" + name;
  return name + ".WAV";
}

// Only an empty form counts as not known. A text with neither "MP3" nor "WMA" in it yields
// WavFolder alone.
std::vector<fs::path> FolderOfForm(const RecorderSettings& s, const std::string& form) {
  std::vector<fs::path> out{s.WavFolder};
  const bool known = !form.empty();
  if (!known || form.find("MP3") != std::string::npos) out.emplace_back(s.Mp3Folder);
  if (!known || form.find("WMA") != std::string::npos) out.emplace_back(s.WmaFolder);
  return out;
}

// Bases are compared across the three extensions: with "A.mp3" and "a_2.wma" present, "a.WAV"
// becomes "a_3.WAV". Nothing is created here, so the name is free only as of the scan.
std::string UniqueRecFileName(const std::string& name, const std::vector<fs::path>& folders) {
  const size_t dot = name.rfind('.');
  const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  // Every base name already taken in those folders, lower case.
  std::vector<std::string> taken;
  for (const fs::path& f : folders) {
    std::error_code ec;
    // An error on opening or stepping ends the scan of this folder only; the names found so far
    // still count.
    for (fs::directory_iterator it(f, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string e = Lower(it->path().extension().string());
      if (e == ".wav" || e == ".mp3" || e == ".wma") taken.push_back(Lower(it->path().stem().string()));
    }
  }
  auto used = [&](const std::string& b) {
    const std::string l = Lower(b);
    for (const std::string& t : taken)
      if (t == l) return true;
    return false;
  };
  if (!used(base)) return name;
  for (int n = 2;; ++n) {
    const std::string b = base + "_" + std::to_string(n);
    if (!used(b)) return b + ext;
  }
}

// Drops whole code points from the end of the comment, so a UTF-8 character is never split. With a
// reserve of 10 the limit is 245 bytes, which leaves 224 for the comment: 74 characters of three
// bytes each. A name no longer than the stamp part comes back as it is, even over the limit.
std::string FitRecFileName(const std::string& name, size_t reserve) {
  const size_t limit = kNameMaxBytes > reserve ? kNameMaxBytes - reserve : 0;
  if (name.size() <= limit || name.size() <= kStampTail) return name;
  std::u32string comment = ToU32(name.substr(0, name.size() - kStampTail));
  const std::string tail = name.substr(name.size() - kStampTail);
  std::string head = FromU32(comment);
  while (!comment.empty() && head.size() + tail.size() > limit) {
    comment.pop_back();
    head = FromU32(comment);
  }
  if (head.empty()) return tail.substr(1);  // no comment left: no leading "_"
  return head + tail;
}

}  // namespace zel
