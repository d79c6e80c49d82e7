#pragma once
// A failed post-processing told to zel: with ZEL_REPORT_DIR set, sondrix leaves one file there
// holding a history line; zel takes it into its history at its next pass.

#include <ctime>
#include <string>

namespace zel::postproc {

// "◆変 yy-mm-dd w hh:mm:ss" and the kept file's name in the comment column, as zel's history
// lines are laid out (no channel).
std::string FailureReportLine(const std::tm& t, const std::string& keptName);

// Writes `line` atomically as "<pid>-<waveName>.txt" in `dir`. False when it could not.
bool WriteFailureReport(const std::string& dir, long pid, const std::string& waveName,
                        const std::string& line);

}  // namespace zel::postproc
