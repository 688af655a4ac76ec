/*
 * Steps through text that may hold broken UTF-8. Utf8SequenceAt makes the strict check and the
 * other two public functions build on it. When it returns 0, one falls back on the length the lead
 * byte claims, while the other writes a replacement character and moves on.
 */
#include "base/utf8.h"

namespace velmir::base {
namespace {

// The length a lead byte claims by its high bits, 0 for a byte that leads nothing.
std::size_t ClaimedLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

}  // namespace

std::size_t Utf8SequenceAt(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong form
    if (lead == 0xED) high = 0x9F;  // no surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong form
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  // Tested before any later byte is read, so a sequence cut off by the end of text gives 0.
  if (i + length > text.size()) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(k) < 0x80 || byte(k) > 0xBF) return 0;
  }
  return length;
}

std::size_t Utf8CharacterExtent(std::string_view text, std::size_t i) {
  if (const std::size_t length = Utf8SequenceAt(text, i); length > 0) return length;
  const std::size_t claimed = ClaimedLength(static_cast<unsigned char>(text[i]));
  // For E2 82 at the end of text the lead claims 3, but the loop stops at the end and the extent
  // is 2.
  std::size_t extent = 1;
  while (extent < claimed && i + extent < text.size() &&
         (static_cast<unsigned char>(text[i + extent]) & 0xC0) == 0x80) {
    ++extent;
  }
  return extent;
}

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = Utf8SequenceAt(text, i);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      // Moves on by one byte only, so E2 82 41 becomes two U+FFFD and then "A".
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

}  // namespace velmir::base
