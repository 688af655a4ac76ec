// The pane's line store: every line comes back as it went in, across its blocks, whatever
// its length, until the pane is cleared.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gang/shell/pane.h"
#include "tests/support/pane_text.h"

namespace velmir::gang {
namespace {

// Lines of many lengths, empty ones and one longer than a block among them, so that lines
// land at the end of a block, at the start of the next, and alone in one of their own.
std::vector<std::string> MixedLines() {
  std::vector<std::string> lines;
  for (int i = 0; i < 40000; ++i) {
    const std::size_t length = static_cast<std::size_t>((i * 37) % 97);
    lines.push_back(std::to_string(i) + std::string(length, static_cast<char>('a' + i % 26)));
    if (i % 1000 == 0) lines.emplace_back();
    if (i == 20000) lines.push_back(std::string((std::size_t{3} << 20) + 5, 'L'));
  }
  return lines;
}

TEST(LineStore, KeepsEveryLineInOrder) {
  const std::vector<std::string> lines = MixedLines();
  LineStore store;
  for (const std::string& line : lines) store.Append(line);

  ASSERT_EQ(store.LineCount(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(store.Line(i), lines[i]) << i;
  EXPECT_EQ(AllLines(store), lines);
  // Compact: the text and a small record per line, not a string per line.
  std::size_t text = 0;
  for (const std::string& line : lines) text += line.size();
  EXPECT_LT(store.BytesHeld(), text + lines.size() * 24 + (std::size_t{2} << 20));
}

TEST(LineStore, ClearForgetsEverythingAndStartsAgain) {
  LineStore store;
  for (int i = 0; i < 1000; ++i) store.Append("line " + std::to_string(i));
  store.Clear();
  EXPECT_EQ(store.LineCount(), 0U);
  EXPECT_EQ(store.BytesHeld(), 0U);
  int visited = 0;
  store.ForEachLine([&visited](std::string_view) { ++visited; });
  EXPECT_EQ(visited, 0);

  store.Append("");
  store.Append("after");
  EXPECT_EQ(AllLines(store), (std::vector<std::string>{"", "after"}));
}

}  // namespace
}  // namespace velmir::gang
