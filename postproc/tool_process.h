#pragma once
// The tools run as child processes: looked up beside sondrix first, then on PATH; started
// with an argument list (no shell), sondrix's folder as the current folder, no standard input,
// their output passed through to sondrix's own.

#include <QProcess>
#include <memory>

#include "postproc/sondrix_job.h"

namespace zel::postproc {

class ProcessToolRunner final : public ToolRunner {
 public:
  explicit ProcessToolRunner(std::string ownFolder);
  ~ProcessToolRunner() override;
  bool Start(const std::string& program, const std::vector<std::string>& args) override;
  ToolState Poll() override;
  void Stop() override;

  // The executable that `program` names: in `ownFolder` first, then on PATH; empty if none.
  static std::string FindTool(const std::string& program, const std::string& ownFolder);

 private:
  std::string ownFolder_;
  std::unique_ptr<QProcess> proc_;
};

}  // namespace zel::postproc
