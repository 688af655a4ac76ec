// The one UTF-8 decoder (base/utf8) at the edges of well-formedness, as each of its users
// sees it: the length of a character, what one replacement stands for, the repaired text and
// the text shown on screen.
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

#include "link/display_text.h"

namespace velmir {
namespace {

// One row gives a text and what four functions must make of it. For ill-formed input the sequence
// is 0 while the extent stays at least 1, so a caller can still step past the bytes: "\xE6\x93"
// gives 0 and 2.
struct Utf8Case {
  // Becomes the test's name suffix, so it must be unique and made of letters and digits.
  const char* name;
  std::string text;
  std::size_t sequence;  // Utf8SequenceAt(text, 0)
  std::size_t extent;    // Utf8CharacterExtent(text, 0)
  std::string valid;     // ValidUtf8(text)
  std::string shown;     // link::EscapeForDisplay(text)
};

class Utf8Table : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Table, OneDecoderForEveryUse) {
  const Utf8Case& c = GetParam();
  EXPECT_EQ(base::Utf8SequenceAt(c.text, 0), c.sequence);
  EXPECT_EQ(base::Utf8CharacterExtent(c.text, 0), c.extent);
  EXPECT_EQ(base::ValidUtf8(c.text), c.valid);
  EXPECT_EQ(link::EscapeForDisplay(c.text), c.shown);
  // Safe means that escaping changes nothing: C2 9B is valid UTF-8 but is escaped, so it is
  // unsafe, while C2 A0 passes as it is.
  EXPECT_EQ(link::IsDisplaySafe(c.text), c.shown == c.text);
}

// U+FFFD, the replacement character, in UTF-8. Repair puts in one per bad byte, not one per
// character.
const std::string kFffd = "\xEF\xBF\xBD";

// The rows sit on both sides of each limit: F4 8F BF BF is U+10FFFF, and F4 90 80 80 would be
// U+110000, so it yields four replacements. "\xE6\x93" and "A" are separate literals because a hex
// escape would take the A as another digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Table,
    ::testing::Values(
        Utf8Case{"Ascii", "A", 1, 1, "A", "A"}, Utf8Case{"Control", "\x1B", 1, 1, "\x1B", "\\x1B"},
        Utf8Case{"TwoBytes", "\xC3\xA9", 2, 2, "\xC3\xA9", "\xC3\xA9"},
        Utf8Case{"C1ControlIsWellFormedButNotShown", "\xC2\x9B", 2, 2, "\xC2\x9B", "\\xC2\\x9B"},
        Utf8Case{"NoBreakSpaceIsShown", "\xC2\xA0", 2, 2, "\xC2\xA0", "\xC2\xA0"},
        Utf8Case{"OverlongTwo", "\xC0\xAF", 0, 2, kFffd + kFffd, "\\xC0\\xAF"},
        Utf8Case{"ThreeBytes", "\xE6\x93\x8D", 3, 3, "\xE6\x93\x8D", "\xE6\x93\x8D"},
        Utf8Case{"OverlongThree", "\xE0\x80\xAF", 0, 3, kFffd + kFffd + kFffd, "\\xE0\\x80\\xAF"},
        Utf8Case{"Surrogate", "\xED\xA0\x80", 0, 3, kFffd + kFffd + kFffd, "\\xED\\xA0\\x80"},
        Utf8Case{"CutOffCountsOnce", "\xE6\x93", 0, 2, kFffd + kFffd, "\\xE6\\x93"},
        Utf8Case{"CutOffBeforeAscii",
                 "\xE6\x93"
                 "A",
                 0, 2, kFffd + kFffd + "A", "\\xE6\\x93A"},
        Utf8Case{"FourBytes", "\xF0\x9F\x98\x80", 4, 4, "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        Utf8Case{"LastCodePoint", "\xF4\x8F\xBF\xBF", 4, 4, "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        Utf8Case{"PastTheLastCodePoint", "\xF4\x90\x80\x80", 0, 4, kFffd + kFffd + kFffd + kFffd,
                 "\\xF4\\x90\\x80\\x80"},
        Utf8Case{"StrayContinuation", "\x80", 0, 1, kFffd, "\\x80"},
        Utf8Case{"LeadOfNothing", "\xFF\x80", 0, 1, kFffd + kFffd, "\\xFF\\x80"}),
    [](const ::testing::TestParamInfo<Utf8Case>& info) { return info.param.name; });

}  // namespace
}  // namespace velmir
