#include "link/display_text.h"

#include <cstddef>

#include "base/utf8.h"

namespace velmir::link {
namespace {

// Length of the printable character at text[i], or 0: printable ASCII, or well-formed
// UTF-8 that is no C1 control (U+0080 to U+009F, CSI among them: C2 80 to C2 9F).
std::size_t PrintableLength(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) return lead >= 0x20 && lead < 0x7F ? 1 : 0;
  const std::size_t length = base::Utf8SequenceAt(text, i);
  if (length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) return 0;
  return length;
}

}  // namespace

bool IsDisplaySafe(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = PrintableLength(text, i);
    if (len == 0 || text[i] == '\\') return false;
    i += len;
  }
  return true;
}

std::string EscapeForDisplay(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = PrintableLength(text, i);
    if (text[i] == '\\') {
      out += "\\\\";
      ++i;
    } else if (len == 0) {
      const auto c = static_cast<unsigned char>(text[i]);
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
      ++i;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  return out;
}

}  // namespace velmir::link
