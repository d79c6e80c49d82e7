/*
 * Chooses the folder a recording goes into and gives the recording its name there. A folder check
 * first tests that the folder can be entered, then compares its present mount point with the one
 * remembered in the data folder. A folder that fails either test is replaced by the data folder in
 * the caller's settings and saved at once. The naming functions build on a 14-digit time number,
 * avoid base names already taken and cut long names by bytes. No state is held in memory between
 * calls.
 */
#include "recording/rec_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <cstdio>
#include <sstream>
#include <system_error>

#include "core/file_io.h"
#include "core/text.h"

namespace zel {

namespace {

// The member pointer lets the three public checks share this body. A folder that cannot be entered
// leaves `note` untouched; only a changed mount fills it.
bool CheckFolder(std::string RecorderSettings::*which, RecorderSettings& s,
                 const fs::path& dataDir, std::string* note) {
  if (EnterableFolder(s.*which)) {
    if (FolderOnItsDrive(s.*which, dataDir)) return true;
    if (note) *note = FolderDriveGoneNote(s.*which, dataDir);
  }
  // The note has to be built before this line, because it names the folder being overwritten here.
  s.*which = dataDir.string();
  SaveFilePath(dataDir, s);
  return false;
}

// Encoding keeps tabs and line breaks out of the values, so both can serve as separators:
// "a<TAB>b" is stored as "a%09b".
std::string Enc(const std::string& s) {
  return QByteArray::fromStdString(s).toPercentEncoding("/:_-.()[]").toStdString();
}
std::string Dec(const std::string& s) {
  return QByteArray::fromPercentEncoding(QByteArray::fromStdString(s)).toStdString();
}

// Going through QString folds letters outside ASCII too, such as Ä to ä.
std::string Lower(const std::string& s) { return QString::fromStdString(s).toLower().toStdString(); }

// Length of the time stamp part "_yyyy_mmdd_hhmmss.WAV" a macro recording ends with.
constexpr size_t kStampTail = 21;

}  // namespace

bool EnterableFolder(const std::string& folder) {
  std::error_code ec;
  return !folder.empty() && fs::is_directory(folder, ec) && ::access(folder.c_str(), X_OK) == 0;
}

// Symbolic links are resolved first, so the climb follows the real path. With a drive mounted at
// /mnt/usb, /mnt/usb/rec climbs to /mnt/usb and stops there, because /mnt has another device
// number.
std::string MountPointOf(const std::string& folder) {
  std::error_code ec;
  fs::path p = fs::canonical(folder, ec);
  if (ec) return "";
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return "";
  // Up while the parent is on the same device; "/" is its own parent.
  while (p.has_relative_path()) {
    const fs::path up = p.parent_path();
    struct stat ps {};
    if (::stat(up.c_str(), &ps) != 0 || ps.st_dev != st.st_dev) break;
    p = up;
  }
  return p.string();
}

bool FolderOnItsDrive(const std::string& folder, const fs::path& dataDir) {
  std::error_code ec;
  if (fs::equivalent(folder, dataDir, ec)) return true;  // the fallback itself
  const std::string mount = MountPointOf(folder);
  // An unknown mount point counts as a match, and nothing is remembered for it.
  if (mount.empty()) return true;
  std::string bytes = ReadFileBytes(dataDir, kFolderMountsFile).value_or("");
  std::istringstream in(bytes);
  for (std::string line; std::getline(in, line);) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos || Dec(line.substr(0, tab)) != folder) continue;
    // With /mnt/usb remembered and the drive unplugged, the leftover folder now resolves to the
    // mount above, for instance "/", and the comparison fails.
    return Dec(line.substr(tab + 1)) == mount;
  }
  // First use: the file system it is on now is its own.
  bytes += Enc(folder) + "\t" + Enc(mount) + "\n";
  WriteFileAtomic(dataDir, kFolderMountsFile, bytes);
  return true;
}

std::string FolderDriveGoneNote(const std::string& folder, const fs::path& fallback) {
  return "フォルダのドライブが接続されていません（" + folder + "）：" + fallback.string() +
         " に書き込みます";
}

bool CheckWavFolder(RecorderSettings& s, const fs::path& d, std::string* note) {
  return CheckFolder(&RecorderSettings::WavFolder, s, d, note);
}
bool CheckMp3Folder(RecorderSettings& s, const fs::path& d, std::string* note) {
  return CheckFolder(&RecorderSettings::Mp3Folder, s, d, note);
}
bool CheckWmaFolder(RecorderSettings& s, const fs::path& d, std::string* note) {
  return CheckFolder(&RecorderSettings::WmaFolder, s, d, note);
}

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

std::vector<fs::path> FolderOfForm(const RecorderSettings& s, const std::string& form) {
  std::vector<fs::path> out{s.WavFolder};
  const bool known = !form.empty();
  if (!known || form.find("MP3") != std::string::npos) out.emplace_back(s.Mp3Folder);
  if (!known || form.find("WMA") != std::string::npos) out.emplace_back(s.WmaFolder);
  return out;
}

std::string UniqueRecFileName(const std::string& name, const std::vector<fs::path>& folders) {
  const size_t dot = name.rfind('.');
  const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  // Every base name already taken in those folders, lower case.
  std::vector<std::string> taken;
  for (const fs::path& f : folders) {
    std::error_code ec;
    // A folder that cannot be listed adds no names and raises no error.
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
  // Bases are compared without their extension: if the folder holds a.mp3, A.WAV becomes A_2.WAV.
  if (!used(base)) return name;
  for (int n = 2;; ++n) {
    const std::string b = base + "_" + std::to_string(n);
    if (!used(b)) return b + ext;
  }
}

std::string FitRecFileName(const std::string& name, size_t reserve) {
  // The sizes are unsigned, so a reserve above the maximum has to give 0 rather than wrap round.
  const size_t limit = kNameMaxBytes > reserve ? kNameMaxBytes - reserve : 0;
  if (name.size() <= limit || name.size() <= kStampTail) return name;
  std::u32string comment = ToU32(name.substr(0, name.size() - kStampTail));
  const std::string tail = name.substr(name.size() - kStampTail);
  std::string head = FromU32(comment);
  // Whole characters are removed, so no UTF-8 sequence is split. With reserve 20 the limit is 235:
  // a 240-byte name with 73 three-byte characters before its 21-byte tail loses two and ends at
  // 234.
  while (!comment.empty() && head.size() + tail.size() > limit) {
    comment.pop_back();
    head = FromU32(comment);
  }
  if (head.empty()) return tail.substr(1);  // no comment left: no leading "_"
  return head + tail;
}

}  // namespace zel
