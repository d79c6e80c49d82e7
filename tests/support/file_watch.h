#pragma once
// Watches a folder for a program reading its files (inotify), so that a test knows a child
// process has loaded a file without guessing how long it takes.

#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

namespace zel::test {

class FileWatch {
 public:
  explicit FileWatch(const std::filesystem::path& dir) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) inotify_add_watch(fd_, dir.c_str(), IN_CLOSE_NOWRITE);
  }
  ~FileWatch() {
    if (fd_ >= 0) close(fd_);
  }
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // True once a file `name` opened for reading only has been closed since the watch began.
  bool Read(const std::string& name) {
    alignas(inotify_event) char buf[4096];
    ssize_t n;
    while (fd_ >= 0 && (n = ::read(fd_, buf, sizeof buf)) > 0) {
      for (char* p = buf; p < buf + n;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        if (e->len) read_.insert(e->name);
        p += sizeof(inotify_event) + e->len;
      }
    }
    return read_.count(name) > 0;
  }

 private:
  int fd_ = -1;
  std::set<std::string> read_;
};

}  // namespace zel::test
