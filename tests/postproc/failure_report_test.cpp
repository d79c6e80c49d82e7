/*
 * Checks the text of a one-line failure report and that writing it leaves exactly one finished
 * file in the folder.
 */
#include "postproc/failure_report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include "support/temp_dir.h"

namespace zel::postproc {
namespace {

namespace fs = std::filesystem;

TEST(FailureReport, HistoryLineAndAtomicFile) {
  std::tm t{};
  // Years count from 1900 and months from 0, so 124 and 2 mean March 2024; weekday 5 is Friday.
  t.tm_year = 124;
  t.tm_mon = 2;
  t.tm_mday = 15;
  t.tm_wday = 5;
  t.tm_hour = 19;
  t.tm_min = 5;
  t.tm_sec = 7;
  EXPECT_EQ(FailureReportLine(t, "ニュース_2024_0315_190000.WAV"),
            "◆変 24-03-15 金 19:05:07       ニュース_2024_0315_190000.WAV");
  // A second of zero is not shown; three more blanks keep the name in its column.
  t.tm_sec = 0;
  EXPECT_EQ(FailureReportLine(t, "A.WAV"), "◆変 24-03-15 金 19:05          A.WAV");

  test::TempDir tmp;
  const fs::path& d = tmp.path();
  ASSERT_TRUE(WriteFailureReport(d.string(), 77, "a/b.WAV", "◆変 line"));
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(d)) names.push_back(e.path().filename().string());
  // The slash became "_", and no temporary file remains.
  ASSERT_EQ(names, (std::vector<std::string>{"77-a_b.WAV.txt"}));
  std::ifstream in(d / names[0]);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "◆変 line");
  EXPECT_FALSE(WriteFailureReport((d / "missing").string(), 78, "x", "y"));
}

}  // namespace
}  // namespace zel::postproc
