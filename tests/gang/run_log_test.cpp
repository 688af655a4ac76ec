/*
 * Checks how the lines of the pane become a log file, when the core is closed and when the
 * operator saves the pane. The RunLog fixture gives each test its own temporary folder and a Rig.
 * A test first starts the rig and fills the pane, then calls Close or SavePane, and compares the
 * bytes of the file with the lines still held in the pane. Failures are forced with missing
 * folders, a plain file in place of a folder and a tiny disk. The last tests cover the character
 * conversion on its own, without a rig.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <clocale>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gang/production/run_log.h"
#include "gang/production/text_encoding.h"
#include "gang_rig.h"
#include "tests/support/pane_text.h"
#include "tests/support/scratch_mount.h"

namespace velmir::gang::testing {
namespace {

namespace fs = std::filesystem;

struct NameCase {
  DateTimeTexts dateTime;
  const char* fileName;
};

class AutoName : public ::testing::TestWithParam<NameCase> {};

// Slashes, dashes and colons are replaced, while dots and blanks inside the date stay:
// "31.03.2020" and "09:05:07" give MTx_31.03.2020_09_05_07.log. Without the replacement a date
// with slashes would name folders instead of a file.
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
    // mkdtemp writes the real name over the six X in the string itself, so it needs a writable
    // buffer, and pattern is the folder's path only after the call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }

  // Start-up with two units (5 lines), then lines until the pane holds count.
  void FillPane(std::size_t count) {
    // The start folder is the test's own one, which is where a file with the automatic name goes.
    rig.Start({"COM1", "COM2"}, dir.string());
    rig.Answer(1);
    rig.Answer(2);
    // The loop can only add lines. A count below the five from start-up is caught by the check
    // behind it.
    while (rig.core().PaneLines().LineCount() < count)
      GangCoreTestAccess::AddInfoLine(rig.core(), "Counter : 1");
    ASSERT_EQ(rig.core().PaneLines().LineCount(), count);
  }

  // The order of a directory listing is not defined, so comparing the result with a list is sound
  // only for an empty folder or a single file.
  std::vector<fs::path> Files() const {
    return {fs::directory_iterator(dir), fs::directory_iterator()};
  }

  fs::path dir;
  Rig rig;
};

// One line below the limit for the automatic name. Closing still has to release the ports although
// it writes nothing.
TEST_F(RunLog, SixLinesWriteNoFile) {
  FillPane(6);
  rig.core().Close();
  EXPECT_TRUE(Files().empty());
  EXPECT_TRUE(rig.shell.boxes.empty());
  EXPECT_FALSE(rig.port(1).IsOpen());
}

TEST_F(RunLog, SevenLinesAreWrittenWithCrLfAndNoHeader) {
  FillPane(7);
  rig.core().Close();

  // The rig's fixed date and time give the same name as the first AutoName case.
  ASSERT_EQ(Files(), std::vector<fs::path>{dir / "MTx_2020_3_31_9_05_07.log"});
  std::ifstream file(Files()[0], std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
  std::string expected;
  for (const std::string& line : AllLines(rig.core().PaneLines())) expected += line + "\r\n";
  EXPECT_EQ(content, expected);
  // The expected text above is built from the pane itself, so this fixed first line makes sure
  // that the pane held what it should.
  EXPECT_EQ(content.rfind(InfoLine("Hello! Velmir200MT User!") + "\r\n", 0), 0U);
  EXPECT_TRUE(rig.shell.boxes.empty());
  for (int n : {1, 2}) EXPECT_FALSE(rig.port(n).IsOpen()) << n;
}

TEST_F(RunLog, ReplacesAnEarlierFileOfTheSameName) {
  // The old file is far longer than seven lines. If it were overwritten in place without being
  // cut, its size would stay at 5000. The temporary stream closes at the end of the statement, so
  // the file is complete before the core writes.
  std::ofstream(dir / "MTx_2020_3_31_9_05_07.log") << std::string(5000, 'x');
  FillPane(7);
  rig.core().Close();
  EXPECT_LT(fs::file_size(dir / "MTx_2020_3_31_9_05_07.log"), 5000U);
}

// Start folders that cannot take the file (the tests may run as root, so a folder without
// write permission would not do).
enum class BadFolder { kMissing, kPlainFile };

// Inherits the fixture and takes the parameter through WithParamInterface, because TestWithParam
// would bring in a second Test base.
class RunLogFailure : public RunLog, public ::testing::WithParamInterface<BadFolder> {};

TEST_P(RunLogFailure, ShowsThePlainBox) {
  // For kMissing the path is left as it is and nothing exists there.
  const fs::path start = dir / "start";
  if (GetParam() == BadFolder::kPlainFile) std::ofstream(start) << "x";
  rig.Start({}, start.string());
  // Seven lines are needed here: with fewer, no automatic log is tried and no box would appear.
  while (rig.core().PaneLines().LineCount() < 7)
    GangCoreTestAccess::AddInfoLine(rig.core(), "line");

  rig.core().Close();

  ASSERT_EQ(rig.shell.boxes.size(), 1U);
  EXPECT_EQ(rig.shell.boxes[0].kind, BoxKind::kPlain);
  // The text, then the file and the system's reason.
  const std::string& text = rig.shell.boxes[0].text;
  // Only the front is compared, since the date and time and the system's reason follow.
  EXPECT_EQ(text.rfind("Write Log File error!\n" + start.string() + "/MTx_", 0), 0U) << text;
  // The two folders fail for different reasons, so the box has to carry the system's own text and
  // not a fixed one.
  const char* reason =
      GetParam() == BadFolder::kMissing ? "(No such file or directory)" : "(Not a directory)";
  EXPECT_NE(text.find(reason), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Folders, RunLogFailure,
                         ::testing::Values(BadFolder::kMissing, BadFolder::kPlainFile));

// A file that does not exist reads as an empty text, so the comparison with the expected lines
// fails instead of the reading.
std::string ReadText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Joins the lines without converting them. The result equals the file only where the character set
// leaves the lines unchanged, as it does for ASCII text.
std::string LinesText(const LineStore& store) {
  const std::vector<std::string> lines = AllLines(store);
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// The log settings dialog's choices, against a pane of ten lines and a file that may exist.
struct UserLogCase {
  const char* label;
  std::uint8_t mode;
  const char* earlier;  // nullptr: no file yet
  bool header;          // the file starts with "Tarnex Log File!"
  bool keepsEarlier;    // the earlier content stays in front
};

class UserLog : public RunLog, public ::testing::WithParamInterface<UserLogCase> {};

TEST_P(UserLog, WritesThePaneAsTheModeSays) {
  const UserLogCase& c = GetParam();
  const fs::path file = dir / "mine.log";
  std::string earlier;
  // An empty text is not the same as nullptr: it creates a file of 0 bytes, which appending treats
  // as an existing log.
  if (c.earlier != nullptr) {
    earlier = c.earlier;
    std::ofstream(file, std::ios::binary) << earlier;
  }
  FillPane(10);
  const LogSettings log{true, false, c.mode, file.string()};

  EXPECT_TRUE(rig.core().Close(log));

  // The expected file is built in the order of writing: the earlier content if it is kept, then
  // the header, then the pane.
  std::string expected = c.keepsEarlier ? earlier : "";
  if (c.header) expected += "Tarnex Log File!\r\n";
  expected += LinesText(rig.core().PaneLines());
  EXPECT_EQ(ReadText(file), expected);
  EXPECT_EQ(Files(), std::vector<fs::path>{file});  // nothing left beside it
  EXPECT_TRUE(rig.shell.boxes.empty());
}

// Much longer than the ten lines of the pane, so any rest of the old file would show behind the
// new text.
std::string HundredLines() {
  std::string text;
  for (int i = 0; i < 100; ++i) text += "earlier line " + std::to_string(i) + "\r\n";
  return text;
}
// The case below keeps only the c_str() pointer, so the string has to live until the tests have
// run.
const std::string kHundredLines = HundredLines();

// The header goes only into a file that appending creates. An existing file gets none, not even an
// empty one, and the two other modes write no header at all.
INSTANTIATE_TEST_SUITE_P(
    Modes, UserLog,
    ::testing::Values(UserLogCase{"NewAbsent", kLogModeNew, nullptr, false, false},
                      UserLogCase{"NewReplaces", kLogModeNew, "old\r\n", false, false},
                      UserLogCase{"OverwriteHundredLines", kLogModeOverwrite, kHundredLines.c_str(),
                                  false, false},
                      UserLogCase{"AppendAbsent", kLogModeAppend, nullptr, true, false},
                      UserLogCase{"AppendBelow", kLogModeAppend, "Tarnex Log File!\r\nold\r\n",
                                  false, true},
                      UserLogCase{"AppendToEmpty", kLogModeAppend, "", false, true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(RunLog, AppendingTwiceKeepsOneHeader) {
  const fs::path file = dir / "runs.log";
  const LogSettings log{true, false, kLogModeAppend, file.string()};
  FillPane(8);
  ASSERT_TRUE(rig.core().Close(log));
  // Taken before the next line is added. The second Close appends the whole pane again, so the
  // file ends up with the header, these 8 lines and then 9 more.
  const std::string first = LinesText(rig.core().PaneLines());
  GangCoreTestAccess::AddInfoLine(rig.core(), "second run");
  ASSERT_TRUE(rig.core().Close(log));

  EXPECT_EQ(ReadText(file), "Tarnex Log File!\r\n" + first + LinesText(rig.core().PaneLines()));
}

TEST_F(RunLog, NothingIsWrittenWhenOffOrUnnamed) {
  // Ten lines are enough for an automatic log, so a short pane cannot be the reason that no file
  // appears.
  FillPane(10);
  EXPECT_TRUE(rig.core().Close({false, true, kLogModeNew, ""}));
  // Logging is on here but the name is empty. As with logging switched off, Close returns true,
  // because there was nothing that could fail.
  EXPECT_TRUE(rig.core().Close({true, false, kLogModeAppend, ""}));
  EXPECT_TRUE(Files().empty());
  EXPECT_TRUE(rig.shell.boxes.empty());
}

// A user name takes a short pane too: only the automatic name waits for seven lines.
TEST_F(RunLog, UserNameTakesAnyPane) {
  // Just the start-up lines, two below the limit for the automatic name.
  FillPane(5);
  const fs::path file = dir / "short.log";
  EXPECT_TRUE(rig.core().Close({true, false, kLogModeNew, file.string()}));
  EXPECT_EQ(ReadText(file), LinesText(rig.core().PaneLines()));
}

TEST_F(RunLog, RelativeUserNameIsInTheCurrentFolder) {
  FillPane(7);
  const fs::path before = fs::current_path();
  // The current folder belongs to the whole process. It is set back before the checks, and before
  // TearDown removes the folder it points to.
  fs::current_path(dir);
  const bool closed = rig.core().Close({true, false, kLogModeNew, "here.log"});
  fs::current_path(before);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(fs::exists(dir / "here.log"));
}

TEST_F(RunLog, UnwritableUserFileKeepsTheWindowOpenAndClosingRetries) {
  FillPane(7);
  // The folder "later" does not exist yet, which makes the first attempt fail.
  const fs::path file = dir / "later" / "mine.log";
  const LogSettings log{true, false, kLogModeAppend, file.string()};

  // False tells the caller that the log was not written. The ports are closed all the same, as the
  // check below shows.
  EXPECT_FALSE(rig.core().Close(log));
  ASSERT_EQ(rig.shell.boxes.size(), 1U);
  EXPECT_EQ(rig.shell.boxes[0].kind, BoxKind::kError);
  EXPECT_EQ(rig.shell.boxes[0].text,
            file.string() + ": cannot create file (No such file or directory)");
  EXPECT_FALSE(rig.port(1).IsOpen());

  // With the folder in place the same settings succeed on the second call. The failed attempt left
  // no file, so appending creates one and writes the header, and no further box is shown.
  fs::create_directory(dir / "later");
  EXPECT_TRUE(rig.core().Close(log));
  EXPECT_EQ(ReadText(file), "Tarnex Log File!\r\n" + LinesText(rig.core().PaneLines()));
  EXPECT_EQ(rig.shell.boxes.size(), 1U);
}

// A full disk in the middle of appending: the file is as it was before.
TEST_F(RunLog, FailedAppendLeavesTheEarlierLog) {
  testing_support::ScratchMount disk(dir / "disk", "64k");
  // The small disk may not be available on the machine running the tests; then the test is skipped
  // with the reason.
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
  const fs::path file = disk.path() / "full.log";
  const std::string earlier = "Tarnex Log File!\r\nearlier\r\n";
  std::ofstream(file, std::ios::binary) << earlier;
  FillPane(7);
  // Each added line takes at least 62 bytes with its CR LF, so 2000 lines need over 120 KB and
  // cannot fit on the 64 KB disk.
  while (rig.core().PaneLines().LineCount() < 2000)
    GangCoreTestAccess::AddInfoLine(rig.core(), std::string(60, 'x'));

  EXPECT_FALSE(rig.core().Close({true, false, kLogModeAppend, file.string()}));
  ASSERT_EQ(rig.shell.boxes.size(), 1U);
  EXPECT_NE(rig.shell.boxes[0].text.find("(No space left on device)"), std::string::npos);
  // An append that wrote straight into the file would leave part of the new lines behind the
  // earlier ones here.
  EXPECT_EQ(ReadText(file), earlier);
}

TEST_F(RunLog, SaveInfoReplacesTheChosenFileAndReportsFailures) {
  FillPane(7);
  const fs::path file = dir / "info.log";
  std::ofstream(file) << kHundredLines;
  rig.core().SavePane(file);
  EXPECT_EQ(ReadText(file), LinesText(rig.core().PaneLines()));

  // No file chosen: SavePane does nothing and shows no box.
  rig.core().SavePane(std::nullopt);
  EXPECT_TRUE(rig.shell.boxes.empty());

  rig.core().SavePane(dir / "no" / "info.log");
  ASSERT_EQ(rig.shell.boxes.size(), 1U);
  EXPECT_EQ(rig.shell.boxes[0].kind, BoxKind::kError);
  EXPECT_NE(rig.shell.boxes[0].text.find("(No such file or directory)"), std::string::npos);
}

// The file gets the system's character set, with CR LF after every line.
TEST_F(RunLog, LinesGoOutInTheGivenCharacterSet) {
  rig.Start({}, dir.string());
  GangCoreTestAccess::AddInfoLine(rig.core(), "操作成功");
  const fs::path file = dir / "gbk.log";
  // The result is the error text, so an empty string means that the file was written.
  ASSERT_EQ(WriteLogLines(file, GangCoreTestAccess::State(rig.core()).pane, "GBK"), "");
  const std::string text = ReadText(file);
  // Four characters of two GBK bytes each plus CR LF make 10 bytes. Only the end is compared,
  // whatever stands in front of the text in its line.
  EXPECT_EQ(text.substr(text.size() - 10), "\xB2\xD9\xD7\xF7\xB3\xC9\xB9\xA6\r\n");
}

// Whatever cannot be converted becomes one '?', however many bytes it has: a four-byte character
// without a GBK code, a stray 0xFF and a character cut off after two bytes each give a single
// mark. When the target is UTF-8 even a bad byte passes through unchanged.
TEST(TextEncoder, ConvertsOrMarksEveryCharacter) {
  const struct {
    const char* codeset;
    // Some inputs are split into two literals because a 'b' right behind \xFF would be read as
    // another hex digit.
    std::string in;
    std::string out;
  } cases[] = {
      {"GBK", "OK 操作", "OK \xB2\xD9\xD7\xF7"},
      {"GBK",
       "a\xF0\x9F\x98\x80"
       "b",
       "a?b"},  // no GBK code for it
      {"GBK",
       "a\xFF"
       "b",
       "a?b"},                     // not UTF-8
      {"GBK", "a\xE6\x93", "a?"},  // cut off
      {"GBK", "", ""},
      {"ISO-8859-1", "caf\xC3\xA9 操", "caf\xE9 ?"},
      {"UTF-8", "操作 \xFF", "操作 \xFF"},  // into UTF-8 as it is
      {"utf8", "操", "操"},
  };
  for (const auto& c : cases) {
    TextEncoder encoder(c.codeset);
    EXPECT_EQ(encoder.Encode(c.in), c.out) << c.codeset << " " << c.in;
  }
  // One encoder, many texts: no state carries over.
  TextEncoder gbk("GBK");
  // This text ends in a bad byte, the likeliest place for something to be left over for the next
  // call.
  EXPECT_EQ(gbk.Encode("a\xFF"), "a?");
  EXPECT_EQ(gbk.Encode("功"), "\xB9\xA6");
}

TEST(TextEncoder, TheCLocaleWritesUtf8) {
  // Copied into a string because the next setlocale call may overwrite the text it points to. The
  // locale is shared by the whole process and is put back at the end.
  const std::string before = ::setlocale(LC_CTYPE, nullptr);
  ASSERT_NE(::setlocale(LC_CTYPE, "C"), nullptr);
  EXPECT_EQ(SystemCodeset(), "UTF-8");
  // Not every system has this locale, so its absence is no failure.
  if (::setlocale(LC_CTYPE, "C.UTF-8") != nullptr) {
    EXPECT_EQ(SystemCodeset(), "UTF-8");
  }
  ::setlocale(LC_CTYPE, before.c_str());
}

}  // namespace
}  // namespace velmir::gang::testing
