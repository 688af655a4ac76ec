// velmir-cli report as a script sees it: the command line, the text on standard output, the
// lines not taken on standard error, the page, and the exit status of each way it can end.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "cli/exit_codes.h"
#include "cli/options.h"
#include "cli/report_command.h"
#include "tests/image/temp_dir.h"

namespace velmir::cli {
namespace {

using image::testing_files::ReadFile;
using image::testing_files::TempDir;
using image::testing_files::WriteFile;

// Drives the report command inside the test process, from an argument list to an exit status and
// the text left in two temporary streams. RunCli parses the arguments, runs RunReport and empties
// both streams through Drain, so that a test sees one run as one Outcome. Tests that need records
// write small files under a temporary directory, beginning with this header of 15 column names,
// then pick a line's words or search for fragments. The parser has its own test, because arguments
// it refuses throw before RunReport starts.
constexpr const char* kHeader =
    "time,channel,port,unit,result_code,result_text,channel_ok,channel_ng,total_ok,total_ng,"
    "chip,data_size,image_crc,image_sum,boot_crc\r\n";

// Takes over the stream: it is closed here, so the caller must not use it again. Reading byte by
// byte keeps NULs in the text, which the terminal test searches for.
std::string Drain(std::FILE* file) {
  // The command's writing left the position at the end; C also requires a repositioning or a flush
  // between writing and reading the same stream.
  std::rewind(file);
  std::string text;
  // c is an int so that EOF stays distinct from a 0xFF byte.
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file))
    text.push_back(static_cast<char>(c));
  std::fclose(file);
  return text;
}

// The words of the first line whose first word is first.
std::vector<std::string> WordsOfLine(const std::string& text, const std::string& first) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Splitting on white space makes the comparison independent of the column padding; a blank
    // line gives no words and is passed over.
    std::istringstream words(line);
    std::vector<std::string> found;
    for (std::string word; words >> word;) found.push_back(word);
    if (!found.empty() && found.front() == first) return found;
  }
  return {};
}

struct Outcome {
  int status = 0;
  std::string out, err;
};

Outcome RunCli(const std::vector<std::string>& args) {
  // A UsageError from the parser leaves this function before the temporary files are opened.
  const CliOptions options = ParseCommandLine(args);
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  Outcome outcome;
  outcome.status = RunReport(options, out, err);
  outcome.out = Drain(out);
  outcome.err = Drain(err);
  return outcome;
}

TEST(ReportCommandLine, TakesFilesAmongItsOptions) {
  // Options appear between the files and in both forms, "--from value" and "--html=value", so a
  // value taken for a file would change the count of 2.
  const CliOptions options = ParseCommandLine(
      {"report", "a.csv", "--from", "2026-12-15", "b.csv", "--html=p.html", "--to", "2026-12-16"});
  EXPECT_EQ(options.command, Command::kReport);
  ASSERT_EQ(options.reportFiles.size(), 2U);
  EXPECT_EQ(options.reportFiles[1], "b.csv");
  EXPECT_EQ(options.from, "2026-12-15");
  EXPECT_EQ(options.to, "2026-12-16");
  EXPECT_EQ(options.html, "p.html");
  // The parser judges arguments per command: these options are refused for report, and a file name
  // is refused for search.
  EXPECT_THROW(ParseCommandLine({"report", "--json"}), UsageError);
  EXPECT_THROW(ParseCommandLine({"report", "--chip", "MT5715xx"}), UsageError);
  EXPECT_THROW(ParseCommandLine({"search", "a.csv"}), UsageError);
}

class ReportCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(dir_ / "Production_2026-12-15.csv",
              std::string(kHeader) +
                  "2026-12-15T10:00:00+01:00,1,sim1,Velmir200-MT V14,6,Successed!,1,0,1,0,"
                  "MT5725xx,16384,0x1A2B,0x3C4D,0x5E6F\r\n"
                  "2026-12-15T10:00:01+01:00,2,sim2,Velmir200-MT V14,49,Failed : Error=0x31!,"
                  "0,1,1,1,MT5725xx,16384,0x1A2B,0x3C4D,0x5E6F\r\n"
                  "2026-12-15T10:30:00+01:00,1,sim1\r\n"
                  "2026-12-15T11:00:00+01:00,2,sim2,Velmir200-MT V14,6,Successed!,1,1,2,1,"
                  "MT5725xx,16384,0x1A2B,0x3C4D,0x5E6F\r\n");
  }
  TempDir dir_;
};

TEST_F(ReportCommandTest, PrintsTheFiguresTellsTheDamagedLineAndWritesThePage) {
  const auto page = dir_ / "report.html";
  const Outcome run =
      RunCli({"report", "--workdir", dir_.path().string(), "--html", page.string()});
  EXPECT_EQ(run.status, kExitSuccess) << run.err;
  // 3 cycles over one hour: 3.0 chips per hour; 2 of 3 good.
  EXPECT_EQ(WordsOfLine(run.out, "Total"),
            (std::vector<std::string>{"Total", "3", "2", "1", "66.7%", "3.0",
                                      "2026-12-15T10:00:00+01:00", "2026-12-15T11:00:00+01:00"}))
      << run.out;
  EXPECT_NE(run.err.find("Production_2026-12-15.csv:4: 3 fields where the header has 15"),
            std::string::npos)
      << run.err;
  const std::vector<std::uint8_t> bytes = ReadFile(page);
  const std::string html(bytes.begin(), bytes.end());
  EXPECT_NE(html.find("<td data-figure=\"yield\">66.7%</td>"), std::string::npos);
  EXPECT_NE(html.find("<tr data-code=\"49\">"), std::string::npos);
}

TEST_F(ReportCommandTest, EndsWithTheStatusOfWhatWentWrong) {
  // The word "soon" gets through the parser; RunReport itself turns it down and returns the usage
  // status.
  EXPECT_EQ(RunCli({"report", "--workdir", dir_.path().string(), "--from", "soon"}).status,
            kExitUsage);
  const auto empty = dir_ / "empty";
  std::filesystem::create_directory(empty);
  const Outcome nothing = RunCli({"report", "--workdir", empty.string()});
  EXPECT_EQ(nothing.status, kExitPrecondition);
  EXPECT_NE(nothing.err.find("no production record"), std::string::npos);
  // A file named on the command line but absent ends with the same status as a directory without
  // records.
  EXPECT_EQ(RunCli({"report", (dir_ / "missing.csv").string()}).status, kExitPrecondition);
  // The page cannot be written: the text is still printed, the status says what is missing.
  const Outcome unwritten = RunCli({"report", "--workdir", dir_.path().string(), "--html",
                                    (dir_ / "no" / "such" / "page.html").string()});
  EXPECT_EQ(unwritten.status, kExitFileError);
  EXPECT_NE(unwritten.out.find("Total"), std::string::npos);
  EXPECT_NE(unwritten.err.find("report page not written"), std::string::npos);
}

// A record whose unit name, result text and time hold terminal controls (a title change, a
// screen clear) and a NUL: the report and its messages show them escaped, and the message
// about the time goes on past the NUL.
TEST(ReportCommandOnATerminal, ShowsPlantedControlsAsText) {
  TempDir dir;
  const std::string title = "\x1b]0;owned\x07";
  const std::string clear = "\x1b[2J";
  // Two records carry controls in the unit name, the second also in its result text; the third has
  // a NUL inside its time.
  WriteFile(dir / "Production_2026-12-15.csv",
            std::string(kHeader) + "2026-12-15T10:00:00+01:00,1,sim1,Velmir" + title +
                " V14,6,Successed!,1,0,1,0,MT5725xx,16384,0x1A2B,0x3C4D,0x5E6F\r\n" +
                "2026-12-15T10:30:00+01:00,1,sim1,Velmir" + title + " V14,49,failed " + clear +
                ",1,1,1,1,MT5725xx,16384,0x1A2B,0x3C4D,0x5E6F\r\n" +
                std::string("2026-12-15T11:00\0:00+01:00", 26) +
                ",1,sim1,Velmir V14,6,Successed!,2,1,2,1,MT5725xx,16384,0x1A2B,0x3C4D,0x5E6F\r\n");
  const Outcome run = RunCli({"report", "--workdir", dir.path().string()});
  // The record with the bad time is reported and left out, yet the other two are enough for a
  // successful run.
  EXPECT_EQ(run.status, kExitSuccess) << run.err;
  for (const std::string* text : {&run.out, &run.err}) {
    for (const char control : {'\x1b', '\x07', '\0'}) {
      // Searching for a single char covers the string's full length, so even '\0' is looked for
      // past any earlier NUL.
      EXPECT_EQ(text->find(control), std::string::npos) << *text;
    }
  }
  EXPECT_NE(run.out.find("Velmir\\x1B]0;owned\\x07 V14"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("failed \\x1B[2J"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("time '2026-12-15T11:00\\x00:00+01:00' is no ISO 8601 time"),
            std::string::npos)
      << run.err;
}

}  // namespace
}  // namespace velmir::cli
