#pragma once
// A fresh folder for one test, removed with the object.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace zel::test {

class TempDir {
 public:
  // Under the system's temporary folder, or under `parent` (/dev/shm for many quick saves).
  explicit TempDir(const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
    std::string tmpl = (parent / "zeltest.XXXXXX").string();
    if (::mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // Makes and returns the subfolder `name` (a private 0700 one for runtime folders).
  std::filesystem::path Sub(const std::string& name, bool privateDir = false) const {
    std::filesystem::path p = path_ / name;
    std::filesystem::create_directories(p);
    if (privateDir)
      std::filesystem::permissions(p, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace);
    return p;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace zel::test
