#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gang/run_log.h"
#include "gang_rig.h"

namespace velmir::gang::testing {
namespace {

namespace fs = std::filesystem;

struct NameCase {
  DateTimeTexts dateTime;
  const char* fileName;
};

class AutoName : public ::testing::TestWithParam<NameCase> {};

TEST_P(AutoName, TurnsSeparatorsIntoUnderscores) {
  EXPECT_EQ(AutoLogFileName(GetParam().dateTime), GetParam().fileName);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, AutoName,
    ::testing::Values(NameCase{{"2020-3-31", "9:05:07"}, "MTx_2020_3_31_9_05_07.log"},
                      NameCase{{"2020/03/31", "21:05:07"}, "MTx_2020_03_31_21_05_07.log"},
                      NameCase{{"31.03.2020", "09:05:07"}, "MTx_31.03.2020_09_05_07.log"},
                      NameCase{{"15 Dec 2026", "04:31:36"}, "MTx_15 Dec 2026_04_31_36.log"}));

class RunLog : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "gang_run_log_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }

  // Start-up with two units (5 lines), then lines until the pane holds count.
  void FillPane(std::size_t count) {
    rig.Start({"COM1", "COM2"}, dir.string());
    rig.Answer(1);
    rig.Answer(2);
    while (rig.core().PaneLines().size() < count)
      GangCoreTestAccess::AddInfoLine(rig.core(), "Counter : 1");
    ASSERT_EQ(rig.core().PaneLines().size(), count);
  }

  std::vector<fs::path> Files() const {
    return {fs::directory_iterator(dir), fs::directory_iterator()};
  }

  fs::path dir;
  Rig rig;
};

TEST_F(RunLog, SixLinesWriteNoFile) {
  FillPane(6);
  rig.core().FormClose();
  EXPECT_TRUE(Files().empty());
  EXPECT_TRUE(rig.shell.boxes.empty());
  EXPECT_FALSE(rig.port(1).IsOpen());
}

TEST_F(RunLog, SevenLinesAreWrittenWithCrLfAndNoHeader) {
  FillPane(7);
  rig.core().FormClose();

  ASSERT_EQ(Files(), std::vector<fs::path>{dir / "MTx_2020_3_31_9_05_07.log"});
  std::ifstream file(Files()[0], std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
  std::string expected;
  for (const std::string& line : rig.core().PaneLines()) expected += line + "\r\n";
  EXPECT_EQ(content, expected);
  EXPECT_EQ(content.rfind(InfoLine("Hello! Velmir200MT User!") + "\r\n", 0), 0U);
  EXPECT_TRUE(rig.shell.boxes.empty());
  for (int n : {1, 2}) EXPECT_FALSE(rig.port(n).IsOpen()) << n;
}

TEST_F(RunLog, ReplacesAnEarlierFileOfTheSameName) {
  std::ofstream(dir / "MTx_2020_3_31_9_05_07.log") << std::string(5000, 'x');
  FillPane(7);
  rig.core().FormClose();
  EXPECT_LT(fs::file_size(dir / "MTx_2020_3_31_9_05_07.log"), 5000U);
}

// Start folders that cannot take the file (the tests may run as root, so a folder without
// write permission would not do).
enum class BadFolder { kMissing, kPlainFile };

class RunLogFailure : public RunLog, public ::testing::WithParamInterface<BadFolder> {};

TEST_P(RunLogFailure, ShowsThePlainBox) {
  const fs::path start = dir / "start";
  if (GetParam() == BadFolder::kPlainFile) std::ofstream(start) << "x";
  rig.Start({}, start.string());
  while (rig.core().PaneLines().size() < 7) GangCoreTestAccess::AddInfoLine(rig.core(), "line");

  rig.core().FormClose();

  ASSERT_EQ(rig.shell.boxes.size(), 1U);
  EXPECT_EQ(rig.shell.boxes[0].kind, BoxKind::kPlain);
  // The text, then the file and the system's reason.
  const std::string& text = rig.shell.boxes[0].text;
  EXPECT_EQ(text.rfind("Write Log File error!\n" + start.string() + "/MTx_", 0), 0U) << text;
  const char* reason =
      GetParam() == BadFolder::kMissing ? "(No such file or directory)" : "(Not a directory)";
  EXPECT_NE(text.find(reason), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Folders, RunLogFailure,
                         ::testing::Values(BadFolder::kMissing, BadFolder::kPlainFile));

}  // namespace
}  // namespace velmir::gang::testing
