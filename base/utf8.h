// Well-formed UTF-8: what JSON output and the central store need of texts whose bytes come
// from files, units and file names.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmir::base {

// The length of the well-formed UTF-8 sequence at text[i] (no overlong form, no surrogate,
// nothing past U+10FFFF), or 0 when the byte there starts none. i must be inside text.
std::size_t Utf8SequenceAt(std::string_view text, std::size_t i);

// text with every byte that is not part of well-formed UTF-8 replaced by U+FFFD.
std::string ValidUtf8(std::string_view text);

}  // namespace velmir::base
