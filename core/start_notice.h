#pragma once
// The start notification mail sent at the normal end of a start macro.

#include <string>

namespace zel {

class StartNotice {
 public:
  virtual ~StartNotice() = default;
  // Builds and queues the notification asked for by the reservation's comment; does nothing
  // when the comment asks for none.
  virtual void SendStartNotice(const std::string& comment) = 0;
};

// Stands in until mail is wired.
class NoStartNotice final : public StartNotice {
 public:
  void SendStartNotice(const std::string&) override {}
};

}  // namespace zel
