// UTF-8, decoded in one place for the whole product: what JSON output, the central store,
// names shown on screen and texts converted for the system need of texts whose bytes come
// from files, units, devices and file names.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmir::base {

// The length of the well-formed UTF-8 sequence at text[i] (no overlong form, no surrogate,
// nothing past U+10FFFF), or 0 when the byte there starts none. i must be inside text.
std::size_t Utf8SequenceAt(std::string_view text, std::size_t i);

// The bytes at text[i] that stand for one character: the well-formed sequence's length, or,
// for an ill-formed one, the lead byte with the continuation bytes that follow it, up to the
// length its lead claims (a character cut off at the end counts once). At least 1; i must be
// inside text.
std::size_t Utf8CharacterExtent(std::string_view text, std::size_t i);

// text with every byte that is not part of well-formed UTF-8 replaced by U+FFFD.
std::string ValidUtf8(std::string_view text);

}  // namespace velmir::base
