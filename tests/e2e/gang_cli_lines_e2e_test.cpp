// velmir-cli and the window run the same core: a download from the command line prints the
// pane lines the window shows for the same job on the same units.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTest>
#include <map>
#include <string>
#include <vector>

#include "gang_jobs_fixture.h"

namespace velmir::gang::ui {
namespace {

// A pane line without its time stamp ("> " date time): each program renders the system's short
// date and long time with its own library (Qt's locale, the C library's), and the seconds may
// differ. The date has no colon and the time no space, so the stamp ends at the first space
// after the first colon.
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

  QProcess cli;
  cli.setWorkingDirectory(workDir_.path());
  cli.start(QStringLiteral(VELMIR_CLI_PATH), {"download", "--chip", "MT5725xx", "--image", image});
  ASSERT_TRUE(cli.waitForFinished(60000));
  ASSERT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
  const std::vector<std::string> printed = SplitLines(cli.readAllStandardOutput());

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
