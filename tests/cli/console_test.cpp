// What the console writes: pane lines as they are, boxes on standard error, JSON that a
// parser takes whatever the text holds, and progress lines only where they were asked for.
#include "cli/console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/terminal_screen.h"

namespace velmir::cli {
namespace {

// A FILE* whose text the test reads back.
class Capture {
 public:
  Capture() : file_(std::tmpfile()) {}
  ~Capture() { std::fclose(file_); }
  std::FILE* get() { return file_; }
  std::string Text() {
    std::fflush(file_);
    std::rewind(file_);
    std::string text;
    char buffer[512];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text.append(buffer, n);
    return text;
  }

 private:
  std::FILE* file_;
};

TEST(Console, TextModeKeepsLinesAndBoxesApart) {
  Capture out;
  Capture err;
  Console console(out.get(), err.get(), false, false);
  console.PaneLine("> 12/15/26 10:00:00 Device 1 : Download Completed!");
  console.Box(BoxLevel::kError, "Check Sum Error!\nsecond line");
  console.Gauge(1, {"download", 5, 16, false}, 1);
  console.Counts(2, 10, 1);
  console.Counts(0, 20, 3);
  EXPECT_EQ(out.Text(),
            "> 12/15/26 10:00:00 Device 1 : Download Completed!\n"
            "Device 2: OK=10, NG=1\nTotal: OK=20, NG=3\n");
  EXPECT_EQ(err.Text(), "velmir-cli: Check Sum Error! second line\n");
}

// Text that came from a unit or a file reaches the terminal with its control characters
// escaped: a planted title change (ESC ] 0 ; ... BEL) or screen clear (ESC [ 2 J) shows as
// text, and a NUL neither cuts the line short nor reaches the terminal.
TEST(Console, TextModeEscapesWhatCouldSteerTheTerminal) {
  Capture out;
  Capture err;
  Console console(out.get(), err.get(), false, false);
  const std::string planted = std::string("Velmir\x1b]0;owned\x07 V14 \x1b[2J x\0tail", 32);
  console.PaneLine("> 12/15/26 10:00:00 Device 1 : Find Device : " + planted);
  console.Box(BoxLevel::kError, "unit " + planted + "\nnext");
  console.Record("unit", {}, "Device 1  sim1  " + planted);
  const std::string shown = "Velmir\\x1B]0;owned\\x07 V14 \\x1B[2J x\\x00tail";
  EXPECT_EQ(out.Text(), "> 12/15/26 10:00:00 Device 1 : Find Device : " + shown + "\n" +
                            "Device 1  sim1  " + shown + "\n");
  EXPECT_EQ(err.Text(), "velmir-cli: unit " + shown + " next\n");
  // The one function keeps line breaks between lines and escapes the rest, stray bytes too.
  EXPECT_EQ(TerminalLines("a\x1b\nb\xff\\"), "a\\x1B\nb\\xFF\\\\");

  Capture quietOut;
  Capture quietErr;
  Console quiet(quietOut.get(), quietErr.get(), false, false);
  quiet.SetQuiet(true);
  quiet.UnitResult(2, "sim2", planted, true, "download");
  EXPECT_EQ(quietOut.Text(), "Device 2  sim2  " + shown + ": download OK\n");

  Capture told;
  TellError(told.get(), planted);
  EXPECT_EQ(told.Text(), "velmir-cli: " + shown + "\n");
}

TEST(Console, ProgressLinesAreErasedBeforeOtherOutput) {
  Capture out;
  Capture err;
  Console console(out.get(), err.get(), false, true);
  console.Gauge(3, {"download", 8, 16, false}, 1);
  console.PaneLine("line");
  console.EndProgress();
  const std::string drawn = err.Text();
  EXPECT_NE(drawn.find("Device 3  download     8.0 of   16.0 KB"), std::string::npos) << drawn;
  // Drawn, erased for the line, drawn again, erased at the end.
  EXPECT_EQ(drawn.find("\x1b[J"), drawn.find("\r\x1b[1A\x1b[J") + 5);
  EXPECT_EQ(out.Text(), "line\n");
}

TEST(Console, JsonEscapesEveryText) {
  const std::pair<const char*, const char*> cases[] = {
      {"plain", R"("plain")"},
      {"quote \" and \\", R"("quote \" and \\")"},
      {"line\nbreak\r\ttab", R"("line\nbreak\r\ttab")"},
      {"\x01\x1b[2J", R"("\u0001\u001b[2J")"},
      // Backspace, form feed, the last C0 control and DEL all as \u00xx.
      {"\b\f\x1f\x7f", R"("\u0008\u000c\u001f\u007f")"},
      // An escape's letter after a written backslash stays text.
      {"\\b\\f\\\x7f", R"("\\b\\f\\\u007f")"},
      {"成功 Successed!", "\"成功 Successed!\""},
      // Bytes that are no UTF-8 (a file name in GBK, a lone continuation byte, an overlong
      // form, a surrogate, a sequence cut short) become \xNN; the rest passes.
      {"\xB3\xC9.hex", "\"\\\\xB3\\\\xC9.hex\""},
      {"a\x80"
       "b",
       "\"a\\\\x80b\""},
      {"\xC0\xAF", "\"\\\\xC0\\\\xAF\""},
      {"\xED\xA0\x80", "\"\\\\xED\\\\xA0\\\\x80\""},
      {"\xE6\x88", "\"\\\\xE6\\\\x88\""},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
  };
  for (const auto& [text, json] : cases) EXPECT_EQ(JsonString(text), json) << text;
}

TEST(Console, JsonModeWritesOneObjectPerEvent) {
  Capture out;
  Capture err;
  Console console(out.get(), err.get(), true, true);
  console.PaneLine("a \"b\"");
  console.Box(BoxLevel::kInformation, "Please load Object File!");
  console.Gauge(2, {"program", 3, 8, true}, 1);
  console.UnitResult(2, "sim2", "Velmir200-MT V14", false, "program");
  console.Counts(0, 4, 1);
  const std::string text = out.Text();
  const char* expected[] = {
      R"({"event":"line","time":")",
      R"(,"text":"a \"b\""})",
      R"({"event":"box",)",
      R"("kind":"information","text":"Please load Object File!"})",
      R"("channel":2,"phase":"program","position":3,"maximum":8,"red":true})",
      R"("channel":2,"port":"sim2","unit":"Velmir200-MT V14","phase":"program","ok":false,)"
      R"("job_id":""})",
      R"({"event":"counts",)",
      R"("channel":0,"ok":4,"ng":1})",
  };
  for (const char* part : expected) EXPECT_NE(text.find(part), std::string::npos) << part;
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n' ? 1 : 0;
  EXPECT_EQ(lines, 5U);
  EXPECT_EQ(err.Text(), "");  // no progress lines beside JSON
}

// Progress lines and pane lines share one terminal, as on a user's screen; the screen the run
// leaves behind holds the pane lines only, whatever the width, and no progress line wrapped.
class ConsoleOnTerminal : public ::testing::TestWithParam<int> {};

TEST_P(ConsoleOnTerminal, ProgressFitsAndLeavesNothingBehind) {
  const int columns = GetParam();
  Capture terminal;
  Console console(terminal.get(), terminal.get(), false, true);
  console.SetColumns(columns);
  console.PaneLine("first");
  const std::string detail = "OK=1234 NG=56  Do Chip Option Byte Programming 50%";
  for (int round = 0; round < 3; ++round) {
    console.Gauge(1, {"monitor", 50, 100, false, detail}, 0);
    console.Gauge(7, {"download", 16, 16, false, {}}, 1);
    console.Gauge(2, {"monitor", 100, 100, round == 1, detail}, 0);
    console.PaneLine("line " + std::to_string(round));
  }
  const std::string drawn = terminal.Text();
  velmir::test::TerminalScreen before(columns);
  before.FeedWritten(drawn);
  // While running: the pane lines, then one line per unit, each cut to fit.
  const std::vector<std::string> live = before.Lines();
  ASSERT_EQ(live.size(), 7U) << ::testing::PrintToString(live);
  EXPECT_EQ(live[3], "line 2");
  auto cut = [columns](std::string line) {
    line.resize(std::min<std::size_t>(line.size(), static_cast<std::size_t>(columns - 1)));
    return line.erase(line.find_last_not_of(' ') + 1);
  };
  EXPECT_EQ(live[4], cut("Device 1  monitor   " + detail));
  EXPECT_EQ(live[5], cut("Device 2  monitor   " + detail));
  EXPECT_TRUE(live[6].starts_with(cut("Device 7  download    16.0 of   16.0 KB"))) << live[6];
  EXPECT_EQ(before.Wraps(), 0);
  for (const std::string& line : live) EXPECT_LT(static_cast<int>(line.size()), columns) << line;

  console.Counts(0, 3, 1);
  console.EndProgress();
  velmir::test::TerminalScreen after(columns);
  after.FeedWritten(terminal.Text());
  EXPECT_EQ(after.Lines(),
            (std::vector<std::string>{"first", "line 0", "line 1", "line 2", "Total: OK=3, NG=1"}));
  EXPECT_EQ(after.UnknownSequences(), 0);
}

INSTANTIATE_TEST_SUITE_P(Widths, ConsoleOnTerminal, ::testing::Values(40, 120, 20));

TEST(Console, NarrowerTerminalRedrawsTheLinesCut) {
  Capture terminal;
  Console console(terminal.get(), terminal.get(), false, true);
  console.SetColumns(120);
  console.Gauge(1, {"monitor", 5, 100, false, "OK=1 NG=0  Start Auto-Programming 5%"}, 0);
  console.SetColumns(30);  // a resize: erased, drawn again cut to the new width
  velmir::test::TerminalScreen screen(120);
  screen.FeedWritten(terminal.Text());
  EXPECT_EQ(screen.Lines(), (std::vector<std::string>{"Device 1  monitor   OK=1 NG=0"}));
}

TEST(Console, FitToColumnsCountsCellsNotBytes) {
  EXPECT_EQ(FitToColumns("Device 1  download", 8), "Device 1");
  EXPECT_EQ(FitToColumns("Device 1", 0), "Device 1");
  EXPECT_EQ(FitToColumns("成功 ok", 4), "成功");  // two cells each
  EXPECT_EQ(FitToColumns("成功 ok", 3), "成");
  EXPECT_EQ(FitToColumns("a\x1b[2Jb\tc", 10), "a[2Jbc");  // nothing that moves the cursor
  EXPECT_EQ(FitToColumns("\xE6\x88", 10), "");            // a cut character is dropped
}

TEST(Console, QuietKeepsResultsCountsAndBoxes) {
  Capture out;
  Capture err;
  Console console(out.get(), err.get(), false, true);
  console.SetQuiet(true);
  console.PaneLine("> 12/15/26 10:00:00 Device 1 : Download Completed!");
  console.Gauge(1, {"download", 5, 16, false, {}}, 1);
  console.UnitResult(1, "sim1", "Velmir200-MT V14", true, "download");
  console.UnitResult(2, "sim2", "", false, "download");
  console.Box(BoxLevel::kError, "Device 2: Operation Timeout!");
  console.Counts(0, 20, 3);
  console.EndProgress();
  EXPECT_EQ(out.Text(),
            "Device 1  sim1  Velmir200-MT V14: download OK\nDevice 2  sim2: download failed\n"
            "Total: OK=20, NG=3\n");
  EXPECT_EQ(err.Text(), "velmir-cli: Device 2: Operation Timeout!\n");
}

}  // namespace
}  // namespace velmir::cli
