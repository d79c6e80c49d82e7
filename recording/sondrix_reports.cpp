/*
 * Hands report lines over in one pass and deletes the files in a second, with the save between
 * them, so a failed save leaves the reports on disk.
 */
#include "recording/sondrix_reports.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

namespace zel {

namespace fs = std::filesystem;

int TakeSondrixReports(const fs::path& dir, const std::function<void(const std::string&)>& add,
                       const std::function<bool()>& save) {
  std::error_code ec;
  std::vector<std::pair<fs::file_time_type, fs::path>> files;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec) && it->path().extension() == ".txt")
      files.emplace_back(fs::last_write_time(it->path(), ec), it->path());
  // With no reports the function ends here, so `save` is not called for nothing.
  if (files.empty()) return 0;
  // Pairs compare by write time first and by path on a tie, so equal times still give a fixed
  // order.
  std::sort(files.begin(), files.end());
  int n = 0;
  for (const auto& [when, f] : files) {
    std::ifstream in(f, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string line = ss.str();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.empty()) continue;
    add(line);
    ++n;
  }
  if (save && !save()) return n;  // kept: the next pass takes them again
  for (const auto& [when, f] : files) fs::remove(f, ec);
  return n;
}

}  // namespace zel
