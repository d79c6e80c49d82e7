#include "postproc/failure_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace zel::postproc {

std::string FailureReportLine(const std::tm& t, const std::string& keptName) {
  static const char* kWeek[] = {"日", "月", "火", "水", "木", "金", "土"};
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%02d-%02d-%02d %s ", (t.tm_year + 1900) % 100, t.tm_mon + 1,
                t.tm_mday, kWeek[(t.tm_wday % 7 + 7) % 7]);
  char time[32];
  if (t.tm_sec == 0)
    std::snprintf(time, sizeof time, "%2d:%02d   ", t.tm_hour, t.tm_min);
  else
    std::snprintf(time, sizeof time, "%2d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
  return std::string("◆変 ") + stamp + time + "     " + "  " + keptName;
}

bool WriteFailureReport(const std::string& dir, long pid, const std::string& waveName,
                        const std::string& line) {
  // The wave's name as a file name: no folders, short enough for any file system.
  std::string base = waveName;
  for (char& c : base)
    if (c == '/') c = '_';
  if (base.size() > 200) {
    size_t cut = 200;
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
    base.resize(cut);
  }
  const std::string name = dir + "/" + std::to_string(pid) + "-" + base + ".txt";
  const std::string part = dir + "/." + std::to_string(pid) + ".part";
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string text = line + "\n";
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
            ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(part.c_str(), name.c_str()) == 0;
  if (!ok) ::unlink(part.c_str());
  return ok;
}

}  // namespace zel::postproc
