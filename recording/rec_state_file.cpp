/*
 * Keeps a small key=value record for each unfinished recording and uses these records to finish
 * the recordings at a later start. Recovery lists the ids, reads each record, checks that the file
 * it names is one of this program's, repairs the WAV header from the file size and moves a
 * temporary file to its folder. The record is deleted last, and it stays when the move fails.
 * Writer and reader share the key names, so a new field needs a line in both.
 */
#include "recording/rec_state_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <QByteArray>
#include <algorithm>
#include <atomic>
#include <ctime>
#include <cstring>
#include <sstream>
#include <system_error>

#include "core/file_io.h"
#include "recording/mci.h"
#include "recording/rec_folders.h"
#include "recording/wav_header.h"

namespace zel {

namespace {

// Line breaks, "%" and "=" are encoded, so each value stays on its own line and the first "=" is
// the separator. Blanks are kept as they are.
std::string Enc(const std::string& s) {
  return QByteArray::fromStdString(s).toPercentEncoding(" /:_-.()[]").toStdString();
}
std::string Dec(const std::string& s) {
  return QByteArray::fromPercentEncoding(QByteArray::fromStdString(s)).toStdString();
}

// Starts at the highest byte, so the bytes 44 AC 00 00 give 0xAC44, which is 44100. `n` may be at
// most 4 for the result to fit.
uint32_t Le(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

std::string Lower(std::string s) {
  // The cast matters: std::tolower is undefined for negative values, which bytes of UTF-8 text can
  // be where char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string RecStateFileName(const std::string& id) {
  return id.empty() ? std::string(kRecStateFileName) : "RecState-" + id + ".DAT";
}

// The counter separates ids made within the same second, and being atomic it also does so across
// threads. The time separates runs that happen to get the same process number.
std::string NewRecStateId() {
  static std::atomic<unsigned> n{0};
  return std::to_string(::getpid()) + "-" + std::to_string(::time(nullptr)) + "-" +
         std::to_string(++n);
}

// The prefix has 9 characters and the extension 4, so a name must be longer than 13 to hold an id.
// RecState-12-34-1.DAT has 20, which leaves the 7 characters "12-34-1" in their own case. A folder
// that cannot be opened gives an empty list.
std::vector<std::string> RecStateIds(const fs::path& dir) {
  std::vector<std::string> ids;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string(), low = Lower(name);
    if (low == Lower(kRecStateFileName)) ids.push_back("");
    else if (low.size() > 13 && low.rfind("recstate-", 0) == 0 &&
             low.compare(low.size() - 4, 4, ".dat") == 0)
      ids.push_back(name.substr(9, name.size() - 13));
  }
  // The order is by text: the empty id comes first, and an id ending in "-10" sorts before the
  // same one ending in "-2".
  std::sort(ids.begin(), ids.end());
  return ids;
}

bool IsRecTempName(const fs::path& path) {
  const std::string name = path.filename().string();
  if (name.rfind(kRecTempPrefix, 0) == 0) return name.size() > std::strlen(kRecTempPrefix);
  // Older runs: zel-<pid>-<name> in the temporary folder.
  if (name.rfind("zel-", 0) != 0) return false;
  // Digits alone must fill the space between the two dashes, at least one of them: in
  // zel-4242-a.WAV the second dash and the first non-digit are both at 8.
  const size_t dash = name.find('-', 4);
  return dash != std::string::npos && dash > 4 &&
         name.find_first_not_of("0123456789", 4) == dash;
}

FileResult WriteRecStateFile(const fs::path& dir, const std::string& id, const RecStateFile& s) {
  std::ostringstream o;
  o << "temp=" << Enc(s.tempPath) << "\n"
    << "name=" << Enc(s.recFileName) << "\n"
    << "wavfolder=" << Enc(s.wavFolder) << "\n"
    << "form=" << Enc(s.form) << "\n"
    << "fs44=" << Enc(s.fs44) << "\nemph=" << Enc(s.emph) << "\ngain=" << Enc(s.gain) << "\n"
    << "rate=" << s.rate << "\nchannels=" << s.channels << "\nbits=" << s.bits << "\n"
    << "direct=" << (s.direct ? 1 : 0) << "\nuntil=" << s.until << "\n";
  return WriteFileAtomic(dir, RecStateFileName(id), o.str());
}

// Unknown keys and lines without "=" are skipped, and a missing key keeps the default of the
// struct. A number that cannot be parsed becomes 0.
std::optional<RecStateFile> ReadRecStateFile(const fs::path& dir, const std::string& id) {
  auto bytes = ReadFileBytes(dir, RecStateFileName(id));
  if (!bytes) return std::nullopt;
  RecStateFile s;
  std::istringstream in(*bytes);
  for (std::string line; std::getline(in, line);) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string k = line.substr(0, eq), v = Dec(line.substr(eq + 1));
    if (k == "temp") s.tempPath = v;
    else if (k == "name") s.recFileName = v;
    else if (k == "wavfolder") s.wavFolder = v;
    else if (k == "form") s.form = v;
    else if (k == "fs44") s.fs44 = v;
    else if (k == "emph") s.emph = v;
    else if (k == "gain") s.gain = v;
    else if (k == "rate") s.rate = std::atoi(v.c_str());
    else if (k == "channels") s.channels = std::atoi(v.c_str());
    else if (k == "bits") s.bits = std::atoi(v.c_str());
    else if (k == "direct") s.direct = v == "1";
    else if (k == "until") s.until = std::atoll(v.c_str());
  }
  return s;
}

void RemoveRecStateFile(const fs::path& dir, const std::string& id) {
  DeleteNoCase(dir, RecStateFileName(id));
}

bool RepairWavHeader(const fs::path& wav) {
  const int fd = ::open(wav.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  uint8_t h[kWavHeaderBytes];
  bool ok = ::pread(fd, h, sizeof h, 0) == static_cast<ssize_t>(sizeof h) &&
            (std::memcmp(h, "RIFF", 4) == 0 || std::memcmp(h, "RF64", 4) == 0) &&
            std::memcmp(h + 8, "WAVE", 4) == 0 && std::memcmp(h + 48, "fmt ", 4) == 0 &&
            std::memcmp(h + 72, "data", 4) == 0;
  if (ok) {
    // The fmt chunk starts at 48, which puts the channels at 58, the rate at 60 and the bits per
    // sample at 70.
    CaptureFormat f{Le(h + 60, 4), Le(h + 58, 2), Le(h + 70, 2)};
    const off_t size = ::lseek(fd, 0, SEEK_END);
    // Both tests protect the arithmetic below: a zero frame size would divide by zero, and a file
    // shorter than the header would wrap the unsigned subtraction.
    ok = f.BlockAlign() > 0 && size >= static_cast<off_t>(kWavHeaderBytes);
    if (ok) {
      uint64_t data = static_cast<uint64_t>(size) - kWavHeaderBytes;
      // A frame cut off by a sudden end is left out of the header's count: with 4-byte frames,
      // 1002 data bytes count as 1000. The file itself is not shortened.
      data -= data % f.BlockAlign();
      const auto nh = WavHeader(f, data);
      ok = ::pwrite(fd, nh.data(), nh.size(), 0) == static_cast<ssize_t>(nh.size()) &&
           ::fsync(fd) == 0;
    }
  }
  ::close(fd);
  return ok;
}

std::string RecoverRecording(const fs::path& dir, const std::string& id,
                             const std::function<void(const std::string&)>& history,
                             RecStateFile* record) {
  auto s = ReadRecStateFile(dir, id);
  if (!s) return "";
  // Filled before anything is checked, so the caller has the record even when no recording is
  // found.
  if (record) *record = *s;
  std::string result;
  std::error_code ec;
  if (s->direct) {
    // `record` wrote it in place: only that file, with our header, is taken.
    const bool own = !s->recFileName.empty() &&
                     fs::path(s->tempPath) == fs::path(s->wavFolder) / s->recFileName;
    // The repair comes last because it writes to the file; a path other than WavFolder plus the
    // recording name is never opened.
    if (own && fs::is_regular_file(s->tempPath, ec) && RepairWavHeader(s->tempPath)) {
      result = s->tempPath;
      if (history) history("前回の録音は途中で終わっています：" + result);
    } else if (history) {
      history("前回の録音が見つかりません（" + s->recFileName + "）：" + s->tempPath);
    }
  } else if (!s->tempPath.empty() && fs::is_regular_file(s->tempPath, ec) &&
      (!IsRecTempName(s->tempPath) || !RepairWavHeader(s->tempPath))) {
    // A record names only our own temporary WAVs: anything else stays where it is.
    if (history) history("録音の一時ファイルではないので移しません：" + s->tempPath);
  } else if (!s->tempPath.empty() && fs::exists(s->tempPath, ec)) {
    // A regular file arrives here with its header already repaired, since the test above does that
    // after checking the name.
    const fs::path folder = EnterableFolder(s->wavFolder) ? fs::path(s->wavFolder) : dir;
    std::string name = s->recFileName.empty() ? fs::path(s->tempPath).filename().string()
                                              : s->recFileName;
    // Only the target folder is searched for a clash, so an existing a.WAV there makes this one
    // a_2.WAV.
    name = UniqueRecFileName(name, {folder});
    std::string err;
    const fs::path to = folder / name;
    if (MoveFileSafely(s->tempPath, to, err)) {
      result = to.string();
      if (history) history("前回の録音を " + result + " に移しました");
    } else {
      if (history) history("前回の録音を移せません（" + err + "）：" + s->tempPath);
      return "";  // the record stays: the next start tries again
    }
  } else if (!s->tempPath.empty() && history) {
    history("前回の録音が見つかりません（" +
            (s->recFileName.empty() ? fs::path(s->tempPath).filename().string() : s->recFileName) +
            "）：" + s->tempPath);
  }
  // Removal follows the move: if the program ends between the two, the next start still finds the
  // record, reports the temporary file as missing and clears it.
  RemoveRecStateFile(dir, id);
  return result;
}

std::vector<RecoveredRecording> RecoverRecordings(
    const fs::path& dir, const std::function<void(const std::string&)>& history) {
  std::vector<RecoveredRecording> found;
  // The ids are collected before the loop, so deleting records inside it does not disturb a
  // running directory listing.
  for (const std::string& id : RecStateIds(dir)) {
    RecStateFile record;
    std::string to = RecoverRecording(dir, id, history, &record);
    if (!to.empty()) found.push_back({std::move(to), std::move(record)});
  }
  return found;
}

}  // namespace zel
