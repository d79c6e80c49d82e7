#pragma once
// Starting helper programs: found beside the running program first, then on PATH, started with
// an argument list (never a shell) and not waited for.

#include <string>
#include <vector>

namespace zel {

class ProcessStarter {
 public:
  virtual ~ProcessStarter() = default;
  // Starts `program` detached with `args`; `env` ("NAME=value") comes on top of this process's
  // environment. False when it could not be started.
  virtual bool StartDetached(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::string>& env) = 0;
};

class QtProcessStarter final : public ProcessStarter {
 public:
  bool StartDetached(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& env) override;
};

// The path of helper `name`: beside the running program when there, else the first on PATH;
// empty when neither.
std::string FindHelper(const std::string& name);

}  // namespace zel
