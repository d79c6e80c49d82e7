/*
 * Runs the outside tools as child processes, either one alone or two joined by a pipe, and reports
 * how they stand. Both ways of starting first stop what still runs, look the programs up and wait
 * until they are really up. After that the caller polls, or is called back through onFinished when
 * a process ends. proc_ holds the lone tool or the producer, consumer_ the reading end of a pipe.
 */
#include "postproc/tool_process.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

namespace zel::postproc {

ProcessToolRunner::ProcessToolRunner(std::string ownFolder) : ownFolder_(std::move(ownFolder)) {}

ProcessToolRunner::~ProcessToolRunner() { Stop(); }

std::string ProcessToolRunner::FindTool(const std::string& program, const std::string& ownFolder) {
  QFileInfo beside(QString::fromStdString(ownFolder + "/" + program));
  if (beside.isFile() && beside.isExecutable()) return beside.absoluteFilePath().toStdString();
  return QStandardPaths::findExecutable(QString::fromStdString(program)).toStdString();
}

std::unique_ptr<QProcess> ProcessToolRunner::Make(const std::string& exe,
                                                  const std::vector<std::string>& args) {
  auto p = std::make_unique<QProcess>();
  p->setProgram(QString::fromStdString(exe));
  QStringList qa;
  for (const std::string& a : args) qa << QString::fromStdString(a);
  p->setArguments(qa);
  p->setWorkingDirectory(QString::fromStdString(ownFolder_));
  p->setProcessChannelMode(QProcess::ForwardedChannels);
  // onFinished is looked up when the process ends, so it may be set after the start. The waits in
  // StopOne can also trigger it, from inside Stop.
  QObject::connect(p.get(), &QProcess::finished, [this] {
    if (onFinished) onFinished();
  });
  return p;
}

bool ProcessToolRunner::Start(const std::string& program, const std::vector<std::string>& args) {
  Stop();
  const std::string exe = FindTool(program, ownFolder_);
  if (exe.empty()) return false;
  consumer_.reset();
  proc_ = Make(exe, args);
  // With the null device as input, a tool that reads it gets end of file at once instead of
  // waiting.
  proc_->setStandardInputFile(QProcess::nullDevice());
  proc_->start();
  if (!proc_->waitForStarted(10000)) {
    proc_.reset();
    return false;
  }
  return true;
}

bool ProcessToolRunner::StartPipe(const std::string& producer, const std::vector<std::string>& producerArgs,
                                  const std::string& consumer, const std::vector<std::string>& consumerArgs) {
  Stop();
  const std::string pexe = FindTool(producer, ownFolder_), cexe = FindTool(consumer, ownFolder_);
  if (pexe.empty() || cexe.empty()) return false;
  proc_ = Make(pexe, producerArgs);
  consumer_ = Make(cexe, consumerArgs);
  proc_->setStandardInputFile(QProcess::nullDevice());
  // Only the standard output goes down the pipe; the producer's messages stay on ours.
  proc_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // The pipe must be set up before either process starts.
  proc_->setStandardOutputProcess(consumer_.get());
  consumer_->start();
  if (consumer_->waitForStarted(10000)) {
    proc_->start();
    if (proc_->waitForStarted(10000)) return true;
  }
  // The consumer may already be running when the producer fails to start.
  Stop();
  proc_.reset();
  consumer_.reset();
  return false;
}

ToolState ProcessToolRunner::StateOf(const QProcess* p) {
  ToolState s;
  // No process reads as ended with status 0, the same as success, so poll only after a successful
  // start.
  if (!p) return s;
  if (p->state() != QProcess::NotRunning) {
    s.running = true;
    return s;
  }
  s.crashed = p->exitStatus() == QProcess::CrashExit;
  s.exitCode = p->exitCode();
  return s;
}

ToolState ProcessToolRunner::Poll() { return StateOf(proc_.get()); }

ToolState ProcessToolRunner::PollConsumer() { return StateOf(consumer_.get()); }

void ProcessToolRunner::StopOne(QProcess* p) {
  if (!p || p->state() == QProcess::NotRunning) return;
  p->terminate();
  // Up to 5 s to end by itself, then up to 5 s after the kill: a pipe can block for 20 s.
  if (!p->waitForFinished(5000)) {
    p->kill();
    p->waitForFinished(5000);
  }
}

void ProcessToolRunner::Stop() {
  StopOne(proc_.get());
  StopOne(consumer_.get());
}

}  // namespace zel::postproc
