/*
 * Formats a history line from a time and a file name, and writes such a line to a file of its own,
 * named by process id and recording.
 */
#include "postproc/failure_report.h"

#include <cstdio>

#include "core/atomic_file.h"

namespace zel::postproc {

std::string FailureReportLine(const std::tm& t, const std::string& keptName) {
  static const char* kWeek[] = {"日", "月", "火", "水", "木", "金", "土"};
  char stamp[64];
  // The remainder is taken twice so that a negative weekday still indexes the table: -1 becomes 6.
  std::snprintf(stamp, sizeof stamp, "%02d-%02d-%02d %s ", (t.tm_year + 1900) % 100, t.tm_mon + 1,
                t.tm_mday, kWeek[(t.tm_wday % 7 + 7) % 7]);
  char time[32];
  // At second 0 three blanks stand in for ":00", which keeps the field eight columns wide.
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
  // The cut steps back to the start of a UTF-8 character: one occupying bytes 199 to 201 is
  // dropped whole, leaving 199 bytes.
  if (base.size() > 200) {
    size_t cut = 200;
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
    base.resize(cut);
  }
  const std::string name = dir + "/" + std::to_string(pid) + "-" + base + ".txt";
  return ReplaceFile(name, line + "\n", WriteSteps::Real(), 0600).ok;
}

}  // namespace zel::postproc
