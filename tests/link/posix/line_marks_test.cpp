/*
 * Checks the decoder that turns a terminal's marked input back into data bytes and error events,
 * and the comparison of two sets of line error counters. In marked input FF FF stands for one FF,
 * and FF 00 x for an error on byte x. LineMarks keeps an unfinished mark from one Feed to the
 * next, so many cases cut the input at awkward places.
 */
#include "link/posix/line_marks.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "link/posix/terminal.h"

namespace velmir::link::posix {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Feeds reads and writes what comes out as text: data bytes in hex, '!' for an error, '|'
// between two onData calls.
std::string Unmark(LineMarks& marks, const std::vector<Bytes>& reads) {
  std::string out;
  for (const Bytes& read : reads) {
    marks.Feed(
        read,
        [&](std::span<const std::uint8_t> data) {
          // No bar follows an error, so "11!4122" also shows that 41 and 22 came in a single call.
          if (!out.empty() && out.back() != '!') out += '|';
          for (std::uint8_t b : data) {
            static const char* hex = "0123456789ABCDEF";
            out += hex[b >> 4];
            out += hex[b & 15];
          }
          return true;
        },
        [&] {
          out += '!';
          return true;
        });
  }
  return out;
}

TEST(LineMarks, UndoesTheTerminalsMarking) {
  struct Case {
    const char* what;
    std::vector<Bytes> reads;
    const char* out;
  };
  // In "FF cut from its twin" the first read delivers 10 and holds the FF back; the second
  // completes the pair and delivers FF 20 together, giving "10|FF20". An FF followed by neither FF
  // nor 00 is kept as data.
  const Case cases[] = {
      {"plain bytes pass", {{0x01, 0xC0, 0x02}}, "01C002"},
      {"a doubled FF is one FF", {{0xC0, 0xFF, 0xFF, 0xFF, 0xFF, 0xC0}}, "C0FFFFC0"},
      {"a bad byte: error, then the byte", {{0x11, 0xFF, 0x00, 0x41, 0x22}}, "11!4122"},
      {"a break: error, then a zero", {{0xFF, 0x00, 0x00, 0x33}}, "!0033"},
      {"two marks in a row", {{0xFF, 0x00, 0x41, 0xFF, 0x00, 0x42}}, "!41!42"},
      {"FF cut from its twin", {{0x10, 0xFF}, {0xFF, 0x20}}, "10|FF20"},
      {"mark cut after FF", {{0x10, 0xFF}, {0x00, 0x41}}, "10!41"},
      {"mark cut after FF 00", {{0xFF, 0x00}, {0x41, 0x20}}, "!4120"},
      {"a read of only FF", {{0xFF}, {0xFF}}, "FF"},
      {"stray FF keeps both bytes", {{0xFF, 0x41}}, "FF41"},
      {"stray FF across reads", {{0xFF}, {0x41}}, "FF41"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh decoder per case, since a held FF would spill into the next one.
    LineMarks marks;
    EXPECT_EQ(Unmark(marks, c.reads), c.out);
  }
}

TEST(LineMarks, ReadsWithoutFFAreNotCopiedAndStopEndsTheRead) {
  LineMarks marks;
  const Bytes read{1, 2, 3};
  const std::uint8_t* seen = nullptr;
  marks.Feed(
      read,
      [&](std::span<const std::uint8_t> d) {
        seen = d.data();
        return true;
      },
      [] { return true; });
  // The same address means the callback saw the caller's own buffer.
  EXPECT_EQ(seen, read.data());

  // The owner closes the port at the error: nothing after it is delivered.
  int dataCalls = 0;
  // A callback returning false makes Feed stop and return false. Only 01 is delivered; 41 and 02
  // are dropped.
  EXPECT_FALSE(marks.Feed(
      Bytes{0x01, 0xFF, 0x00, 0x41, 0x02},
      [&](std::span<const std::uint8_t>) {
        ++dataCalls;
        return true;
      },
      [] { return false; }));
  EXPECT_EQ(dataCalls, 1);
}

// The most a read can give: a stray FF left from the read before, then a full read.
TEST(LineMarks, TheLargestOutputFits) {
  auto marks = std::make_unique<LineMarks>();
  marks->Feed(
      Bytes{0xFF}, [](auto) { return true; }, [] { return true; });
  // The held FF turns out to be stray when 41 follows, so it is delivered as well: one byte more
  // than the read itself. Summing sizes keeps the check independent of how many calls deliver
  // them.
  std::size_t got = 0;
  marks->Feed(
      Bytes(kMaxChunk, 0x41),
      [&](std::span<const std::uint8_t> d) {
        got += d.size();
        return true;
      },
      [] { return true; });
  EXPECT_EQ(got, kMaxChunk + 1);
}

// Only growth counts, not its size: overrun going from 3 to 9 sets one flag, and counts that are
// nonzero but unchanged set none.
TEST(LineErrors, EveryGrownCountSetsItsFlag) {
  const LineCounters before{.frame = 1, .parity = 2, .overrun = 3, .brk = 4};
  struct Case {
    LineCounters now;
    std::uint32_t mask;
  };
  const Case cases[] = {
      {before, 0},
      {{.frame = 2, .parity = 2, .overrun = 3, .brk = 4}, kLineFraming},
      {{.frame = 1, .parity = 3, .overrun = 3, .brk = 4}, kLineParity},
      {{.frame = 1, .parity = 2, .overrun = 9, .brk = 4}, kLineOverrun},
      {{.frame = 1, .parity = 2, .overrun = 3, .brk = 5}, kLineBreak},
      {{.frame = 5, .parity = 5, .overrun = 5, .brk = 5},
       kLineFraming | kLineParity | kLineOverrun | kLineBreak},
  };
  for (const Case& c : cases) EXPECT_EQ(LineErrorsSince(before, c.now), c.mask);
}

}  // namespace
}  // namespace velmir::link::posix
