#pragma once
// Watches a folder (inotify): a program reading its files, so that a test knows a child process
// has loaded a file without guessing how long it takes, or files renamed into place, so that a
// test counts how often each file was replaced.

#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

namespace zel::test {

class FileWatch {
 public:
  explicit FileWatch(const std::filesystem::path& dir, uint32_t mask = IN_CLOSE_NOWRITE) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) inotify_add_watch(fd_, dir.c_str(), mask);
  }
  ~FileWatch() {
    if (fd_ >= 0) close(fd_);
  }
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // True once a file `name` opened for reading only has been closed since the watch began.
  bool Read(const std::string& name) {
    Drain();
    return seen_.count(name) > 0;
  }

  // The events seen since the last call, counted by file name (with IN_MOVED_TO: how often each
  // file was renamed into place).
  std::map<std::string, int> Take() {
    Drain();
    std::map<std::string, int> out;
    out.swap(seen_);
    return out;
  }

 private:
  void Drain() {
    alignas(inotify_event) char buf[4096];
    ssize_t n;
    while (fd_ >= 0 && (n = ::read(fd_, buf, sizeof buf)) > 0) {
      for (char* p = buf; p < buf + n;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        if (e->len) ++seen_[e->name];
        p += sizeof(inotify_event) + e->len;
      }
    }
  }

  int fd_ = -1;
  std::map<std::string, int> seen_;
};

}  // namespace zel::test
