// What the console writes: pane lines as they are, boxes on standard error, JSON that a
// parser takes whatever the text holds, and progress lines only where they were asked for.
#include "cli/console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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
      {"成功 Successed!", "\"成功 Successed!\""},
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
      R"("channel":2,"port":"sim2","unit":"Velmir200-MT V14","phase":"program","ok":false})",
      R"({"event":"counts",)",
      R"("channel":0,"ok":4,"ng":1})",
  };
  for (const char* part : expected) EXPECT_NE(text.find(part), std::string::npos) << part;
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n' ? 1 : 0;
  EXPECT_EQ(lines, 5U);
  EXPECT_EQ(err.Text(), "");  // no progress lines beside JSON
}

}  // namespace
}  // namespace velmir::cli
