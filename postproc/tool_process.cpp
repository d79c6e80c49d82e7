/*
 * Runs one child program at a time and lets the caller follow it by polling. Starting ends any
 * earlier child, finds the executable and waits until it is really running. A finished process
 * object is kept, so its result can be read repeatedly.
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

bool ProcessToolRunner::Start(const std::string& program, const std::vector<std::string>& args) {
  Stop();
  const std::string exe = FindTool(program, ownFolder_);
  if (exe.empty()) return false;
  proc_ = std::make_unique<QProcess>();
  proc_->setProgram(QString::fromStdString(exe));
  QStringList qa;
  for (const std::string& a : args) qa << QString::fromStdString(a);
  proc_->setArguments(qa);
  proc_->setWorkingDirectory(QString::fromStdString(ownFolder_));
  proc_->setStandardInputFile(QProcess::nullDevice());
  proc_->setProcessChannelMode(QProcess::ForwardedChannels);
  proc_->start();
  // Blocks for at most ten seconds. After a failure no process is held, and Poll returns a default
  // state.
  if (!proc_->waitForStarted(10000)) {
    proc_.reset();
    return false;
  }
  return true;
}

ToolState ProcessToolRunner::Poll() {
  ToolState s;
  if (!proc_) return s;
  // Qt updates this state while handling events, so the thread's event loop should run between
  // polls.
  if (proc_->state() != QProcess::NotRunning) {
    s.running = true;
    return s;
  }
  s.crashed = proc_->exitStatus() == QProcess::CrashExit;
  // The code has meaning only when crashed is false.
  s.exitCode = proc_->exitCode();
  return s;
}

void ProcessToolRunner::Stop() {
  if (!proc_ || proc_->state() == QProcess::NotRunning) return;
  // Asks first and kills after five seconds.
  proc_->terminate();
  if (!proc_->waitForFinished(5000)) {
    proc_->kill();
    proc_->waitForFinished(5000);
  }
}

}  // namespace zel::postproc
