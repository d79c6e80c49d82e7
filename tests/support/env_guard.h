#pragma once
// One environment variable set (or removed) for a scope and put back as it was at its end.

#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

namespace zel::test {

class EnvGuard {
 public:
  // Sets `name` to `value`; std::nullopt removes it.
  EnvGuard(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = ::getenv(name_.c_str())) old_ = old;
    Set(value);
  }
  EnvGuard(std::string name, const char* value)
      : EnvGuard(std::move(name), value ? std::optional<std::string>(value) : std::nullopt) {}
  ~EnvGuard() { Restore(); }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

  // A new value while the guard stands; the old one still comes back at its end.
  void Set(const std::optional<std::string>& value) {
    if (value)
      ::setenv(name_.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  // The value from before the guard, at once.
  void Restore() { Set(old_); }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The process's time zone (TZ) for a scope, put back at its end.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) : tz_("TZ", zone) { ::tzset(); }
  ~ZoneGuard() {
    tz_.Restore();
    ::tzset();
  }
  ZoneGuard(const ZoneGuard&) = delete;
  ZoneGuard& operator=(const ZoneGuard&) = delete;

 private:
  EnvGuard tz_;
};

}  // namespace zel::test
