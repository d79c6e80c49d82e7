#pragma once
// What the fuzz targets share: one scratch folder per process, files in and out of it, and the
// check that stops the run with a message.

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include "core/text.h"
#include "support/temp_dir.h"

namespace zel::fuzz {

namespace fs = std::filesystem;

// Stops the run (libFuzzer then saves the input) when `ok` is false.
inline void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

// Runs `fn` and stops the run when it took more than `ms` of this thread's CPU time: an input
// whose time grows faster than its length is a finding too (CPU time, so that a loaded machine
// finds nothing).
template <class Fn>
void WithinCpuMs(double ms, const char* what, Fn&& fn) {
  const auto now = [] {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
  };
  const double t0 = now();
  fn();
  const double took = now() - t0;
  if (took > ms) std::fprintf(stderr, "%s took %.1f ms of CPU time\n", what, took);
  Check(took <= ms, what);
}

// An empty scratch folder, the same one for every input of the process (in memory when
// /dev/shm is there, since targets write files for every input).
inline const fs::path& Scratch() {
  static zel::test::TempDir dir(fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path());
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir.path(), ec)) fs::remove_all(e.path(), ec);
  return dir.path();
}

inline void WriteBytes(const fs::path& p, std::string_view bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadBytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Every file under `dir` with its content, by path relative to `dir`.
inline std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string rel = fs::relative(it->path(), dir).string();
    files[rel] = it->is_regular_file() ? ReadBytes(it->path()) : std::string("<dir>");
  }
  return files;
}

// Every `from` in `s` replaced by `to` (here, so that targets of programs that link nothing of
// the core need not).
inline std::string Replace(std::string s, std::string_view from, std::string_view to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
    s.replace(p, from.size(), to);
  return s;
}

// A text as it reads back after one save: bytes that did not decode (U+FFFD) are written as
// the substitute mark and a quote as the full-width one, which then read as themselves. Every
// other text reads back unchanged.
inline std::string AsSaved(std::string text) {
  return Replace(Replace(std::move(text), "\xEF\xBF\xBD", kCp932Substitute), "\"", "\xEF\xBC\x82");
}

}  // namespace zel::fuzz
