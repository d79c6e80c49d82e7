// sondrix: converts and encodes one finished recording, as its command line says, then ends.
// zel starts it once per recording with the whole command line as one argument; several
// arguments are joined with one blank. Exit status 0 when everything asked for was done.

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>
#include <unistd.h>

#include "core/signal_pipe.h"
#include "postproc/command_line.h"
#include "postproc/failure_report.h"
#include "postproc/sondrix_job.h"
#include "postproc/sondrix_window.h"
#include "postproc/tool_process.h"
#include "recording/short_name.h"

int main(int argc, char** argv) {
  // A lone --help or --version is answered without a display (no job line starts with "--").
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::cout << "Usage: sondrix \"/fs<0|1>/#fs44/emph<0|1>/#emph/gain<0|1|R-16>/#gain/wave<NAME>/#wave/"
                 "path<DIR>/#path/form<FORM>/#form/opti<OPTIONS>/#opti/comp<DIR>/#comp\"\n"
                 "       sondrix --help | --version\n\n"
                 "Converts one finished recording (44.1 kHz, de-emphasis, normalisation) and encodes\n"
                 "it to MP3 or WMA as its command line says; zel starts it once per recording.\n"
                 "See sondrix(1).\n";
    return 0;
  }
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::cout << "sondrix (Zellomat) " << ZEL_VERSION << "\n";
    return 0;
  }
  QApplication app(argc, argv);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  const std::string commandLine = zel::postproc::JoinArguments(args);
  const std::string ownFolder = zel::ProgramFolder();

  zel::postproc::SondrixWindow window;
  zel::postproc::ProcessToolRunner tools(ownFolder);
  zel::postproc::SondrixJob job(commandLine, ownFolder, tools, window, std::cerr);

  // SIGTERM, SIGINT and SIGHUP stop the running tool and leave the recording whole.
  bool aborted = false;
  auto signalRoute = zel::RouteSignals({SIGTERM, SIGINT, SIGHUP}, [&](int) {
    if (aborted) return;
    aborted = true;
    job.Abort();
    window.AllowClose();
    app.exit(job.exitCode());
  });

  // A step runs at once when the one before it started nothing to wait for, and as soon as a
  // tool ends; the one-second timer still looks at the tools in between.
  QTimer timer;
  timer.setSingleShot(true);
  bool inStep = false, ended = false;
  auto step = [&] {
    if (aborted || ended || inStep) return;
    inStep = true;  // a message box inside a step must not let the next step in
    timer.stop();
    const bool more = job.Tick();
    inStep = false;
    if (more) {
      timer.start(job.waiting() ? 1000 : 0);
    } else {
      ended = true;
      window.AllowClose();
      app.exit(job.exitCode());
    }
  };
  QObject::connect(&timer, &QTimer::timeout, step);
  tools.onFinished = [&] { QTimer::singleShot(0, &timer, step); };

  // zel starts sondrix minimised and without the focus.
  window.setAttribute(Qt::WA_ShowWithoutActivating);
  window.showMinimized();
  timer.start(0);
  const int rc = app.exec();
  // A recording that was kept unconverted is told to zel's history through its report folder.
  const char* reports = std::getenv("ZEL_REPORT_DIR");
  if (rc != 0 && reports && *reports) {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    const std::string wave = job.paths().wave.empty() ? "?" : job.paths().wave;
    zel::postproc::WriteFailureReport(reports, static_cast<long>(::getpid()), wave,
                                      zel::postproc::FailureReportLine(t, wave));
  }
  return rc;
}
