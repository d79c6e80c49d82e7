#pragma once
// The tools run as child processes: looked up beside sondrix first, then on PATH; started
// with an argument list (no shell), sondrix's folder as the current folder, no standard input
// (but the pipe from the converter for an encoder that reads it), their output passed through
// to sondrix's own.

#include <QProcess>
#include <functional>
#include <memory>

#include "postproc/sondrix_job.h"

namespace zel::postproc {

class ProcessToolRunner final : public ToolRunner {
 public:
  explicit ProcessToolRunner(std::string ownFolder);
  ~ProcessToolRunner() override;
  bool Start(const std::string& program, const std::vector<std::string>& args) override;
  bool StartPipe(const std::string& producer, const std::vector<std::string>& producerArgs,
                 const std::string& consumer, const std::vector<std::string>& consumerArgs) override;
  bool Exists(const std::string& program) override { return !FindTool(program, ownFolder_).empty(); }
  ToolState Poll() override;
  ToolState PollConsumer() override;
  void Stop() override;

  // Called when a started tool has ended, so the job need not wait for its next tick.
  std::function<void()> onFinished;

  // The executable that `program` names: in `ownFolder` first, then on PATH; empty if none.
  static std::string FindTool(const std::string& program, const std::string& ownFolder);

 private:
  std::string ownFolder_;
  std::unique_ptr<QProcess> Make(const std::string& exe, const std::vector<std::string>& args);
  static ToolState StateOf(const QProcess* p);
  static void StopOne(QProcess* p);

  std::unique_ptr<QProcess> proc_, consumer_;
};

}  // namespace zel::postproc
