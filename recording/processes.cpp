/*
 * Launches helpers through QProcess, which takes the program and its arguments separately, and
 * turns a helper's name into a path to start.
 */
#include "recording/processes.h"

#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include "recording/short_name.h"

namespace zel {

bool QtProcessStarter::StartDetached(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const std::vector<std::string>& env) {
  QProcess p;
  p.setProgram(QString::fromStdString(program));
  QStringList a;
  for (const std::string& s : args) a << QString::fromStdString(s);
  p.setArguments(a);
  QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
  for (const std::string& kv : env) {
    // Splits at the first "=", so a value may contain more of them: "A=b=c" sets A to "b=c". An
    // entry without "=" is skipped.
    const size_t eq = kv.find('=');
    if (eq != std::string::npos)
      e.insert(QString::fromStdString(kv.substr(0, eq)), QString::fromStdString(kv.substr(eq + 1)));
  }
  p.setProcessEnvironment(e);
  // The helper outlives this call, so it gets the null device as input and can't read from this
  // program's terminal.
  p.setStandardInputFile(QProcess::nullDevice());
  return p.startDetached();
}

std::string FindHelper(const std::string& name) {
  const std::string beside = ProgramFolder() + "/" + name;
  if (::access(beside.c_str(), X_OK) == 0) return beside;
  return QStandardPaths::findExecutable(QString::fromStdString(name)).toStdString();
}

}  // namespace zel
