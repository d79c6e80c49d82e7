#pragma once
// The mail servers scripts/services runs on 127.0.0.1 ($ZEL_SERVICES_DIR/mail.env): a maildir per
// user to put requests into, and the SMTP server's files by recipient to read answers from.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace zel::test {

struct MailServices {
  std::map<std::string, std::string> env;
  std::string Get(const std::string& k) const {
    auto it = env.find(k);
    return it == env.end() ? std::string() : it->second;
  }
  std::string Pop3() const { return "127.0.0.1:" + Get("POP3_PORT"); }
  std::string Pop3s() const { return "pop3s://127.0.0.1:" + Get("POP3S_PORT"); }
  std::string Smtp() const { return "smtp://127.0.0.1:" + Get("SMTP_PORT"); }
  std::string SmtpTls() const { return "127.0.0.1:" + Get("SMTP_TLS_PORT"); }
  std::string Silent() const { return "127.0.0.1:" + Get("SILENT_PORT"); }
  std::string Password() const { return Get("MAIL_PASSWORD"); }
  std::string Pin() const { return Get("MAIL_PIN"); }

  // Puts a message into the user's maildir (readable and removable by Dovecot's user).
  void Deliver(const std::string& user, const std::string& raw) const {
    namespace fs = std::filesystem;
    const fs::path md = fs::path(Get("MAIL_ROOT")) / user / "Maildir";
    for (const char* d : {"", "/new", "/cur", "/tmp"}) {
      fs::create_directories(md.string() + d);
      ::chmod((md.string() + d).c_str(), 0777);
    }
    ::chmod((fs::path(Get("MAIL_ROOT")) / user).c_str(), 0777);
    static int seq = 0;
    const std::string name = std::to_string(::time(nullptr)) + ".M" + std::to_string(++seq) + "P" +
                             std::to_string(::getpid()) + ".zeltest";
    const fs::path tmp = md / "tmp" / name;
    std::ofstream(tmp, std::ios::binary) << raw;
    ::chmod(tmp.c_str(), 0666);
    fs::rename(tmp, md / "new" / name);
  }
  // Messages left in the user's maildir.
  int Waiting(const std::string& user) const {
    namespace fs = std::filesystem;
    int n = 0;
    for (const char* d : {"new", "cur"}) {
      std::error_code ec;
      for (auto it = fs::directory_iterator(fs::path(Get("MAIL_ROOT")) / user / "Maildir" / d, ec);
           !ec && it != fs::directory_iterator(); ++it)
        ++n;
    }
    return n;
  }
  // Every message the SMTP server took for `rcpt`, oldest first.
  std::vector<std::string> Sent(const std::string& rcpt) const {
    namespace fs = std::filesystem;
    std::vector<std::pair<int, std::string>> files;
    std::error_code ec;
    for (auto it = fs::directory_iterator(fs::path(Get("SMTP_OUT")) / rcpt, ec);
         !ec && it != fs::directory_iterator(); ++it) {
      const std::string n = it->path().filename().string();
      if (n.empty() || n[0] == '.') continue;
      std::ifstream f(it->path(), std::ios::binary);
      std::stringstream ss;
      ss << f.rdbuf();
      files.emplace_back(std::atoi(n.c_str()), ss.str());
    }
    std::sort(files.begin(), files.end());
    std::vector<std::string> out;
    for (auto& f : files) out.push_back(std::move(f.second));
    return out;
  }
};

// nullopt when scripts/services is not running (see ZEL_NEED_MAIL_SERVICES).
inline std::optional<MailServices> FindMailServices() {
  const char* dir = std::getenv("ZEL_SERVICES_DIR");
  if (!dir || !*dir) return std::nullopt;
  std::ifstream f(std::string(dir) + "/mail.env");
  if (!f) return std::nullopt;
  MailServices s;
  std::string line;
  while (std::getline(f, line)) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) s.env[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return s;
}

}  // namespace zel::test

// In a test or its SetUp: `target` = the running services. Without them the test skips, unless
// the test run started them (ZEL_SERVICES_DIR is set): then their absence is a failure.
#define ZEL_NEED_MAIL_SERVICES(target)                                                     \
  do {                                                                                     \
    auto found_services_ = ::zel::test::FindMailServices();                                \
    if (!found_services_) {                                                                \
      const char* dir_ = std::getenv("ZEL_SERVICES_DIR");                                  \
      if (dir_ && *dir_) GTEST_FAIL() << "the mail services in " << dir_ << " did not start"; \
      GTEST_SKIP() << "scripts/services is not running";                                   \
    }                                                                                      \
    target = *found_services_;                                                             \
  } while (0)
