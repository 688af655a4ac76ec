// velmir-cli and the window run the same core: a download from the command line prints the
// pane lines the window shows for the same job on the same units.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTest>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "gang_jobs_fixture.h"

namespace velmir::gang::ui {
namespace {

// Whether a pane line carries the stamp of a second in [from, to], as both programs make it.
bool StampedBetween(const std::string& line, std::time_t from, std::time_t to) {
  if (line.empty()) return true;  // the blank lines between groups have none
  for (std::time_t t = from; t <= to; ++t) {
    if (line.rfind("> " + LocalDateTime::At(t).Joined() + " ", 0) == 0) return true;
  }
  return false;
}

// A pane line without its time stamp ("> " date time), which differs between two runs by the
// seconds between them. The date has no colon, so the stamp ends at the first blank after the
// first colon (where a locale's time holds a blank, the rest of it stays, alike on both sides).
std::string WithoutStamp(const std::string& line) {
  if (line.rfind("> ", 0) != 0) return line;
  const std::size_t colon = line.find(':');
  const std::size_t end = colon == std::string::npos ? colon : line.find(' ', colon);
  return end == std::string::npos ? line : line.substr(end + 1);
}

// The lines by who says them: each unit's "Device N : " lines in their order, and the rest in
// theirs. The units answer in parallel, so how their lines interleave is the ports' timing, not
// the job's. A unit's off-line production steps (" : Channel N : ") follow the download at the
// unit's own pace and are left out.
std::map<std::string, std::vector<std::string>> ByUnit(const std::vector<std::string>& lines) {
  std::map<std::string, std::vector<std::string>> by;
  for (const std::string& stamped : lines) {
    const std::string line = WithoutStamp(stamped);
    if (line.find(" : Channel ") != std::string::npos) continue;
    const bool device = line.rfind("Device ", 0) == 0 && line.size() > 8;
    by[device ? line.substr(0, 8) : std::string()].push_back(line);
  }
  return by;
}

std::vector<std::string> SplitLines(const QByteArray& text) {
  std::vector<std::string> lines;
  for (const QByteArray& line : text.split('\n')) lines.push_back(line.toStdString());
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

TEST_F(GangJobsE2E, CommandLineDownloadPrintsTheWindowsPaneLines) {
  // Off-line cycles far longer than the test: each unit's production stays at its first step.
  units_ = 3;
  ASSERT_NO_FATAL_FAILURE(StartSim({"--units", "3", "--cycle-ms", "600000"}));
  const QString image = QDir(workDir_.path()).filePath(QStringLiteral("sample_app_16k.bin"));

  const std::time_t cliStart = std::time(nullptr);
  QProcess cli;
  cli.setWorkingDirectory(workDir_.path());
  cli.start(QStringLiteral(VELMIR_CLI_PATH), {"download", "--chip", "MT5725xx", "--image", image});
  ASSERT_TRUE(cli.waitForFinished(60000));
  ASSERT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
  const std::vector<std::string> printed = SplitLines(cli.readAllStandardOutput());
  const std::time_t cliEnd = std::time(nullptr);
  for (const std::string& line : printed) {
    EXPECT_TRUE(StampedBetween(line, cliStart, cliEnd)) << line;
  }

  // The same job through the window: the chip from its dialog, the image through "&Load APP".
  ASSERT_NO_FATAL_FAILURE(OpenWindowOnUnits());
  ASSERT_NO_FATAL_FAILURE(ChooseChipAndLoad());
  Press(window_->SpdBtnDownLoad);
  ASSERT_TRUE(WaitForLines("Operation Success!", 3));

  const auto want = ByUnit(Lines());
  const auto got = ByUnit(printed);
  ASSERT_EQ(want.size(), 4U);  // the program's own lines and three units'
  for (const auto& [who, lines] : want) {
    SCOPED_TRACE(who.empty() ? std::string("the program's lines") : who);
    ASSERT_TRUE(got.count(who));
    EXPECT_EQ(got.at(who), lines);
  }
  EXPECT_EQ(got.size(), want.size());
}

}  // namespace
}  // namespace velmir::gang::ui
