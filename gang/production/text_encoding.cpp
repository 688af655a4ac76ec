#include "gang/production/text_encoding.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <cstring>

#include "base/utf8.h"

namespace velmir::gang {
namespace {

bool IsUtf8Name(std::string_view name) {
  std::string plain;
  for (char c : name) {
    if (c != '-' && c != '_') plain += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
  return plain == "UTF8";
}

}  // namespace

std::string SystemCodeset() {
  const char* codeset = ::nl_langinfo(CODESET);
  if (codeset == nullptr || *codeset == '\0' || std::strcmp(codeset, "ANSI_X3.4-1968") == 0 ||
      std::strcmp(codeset, "ASCII") == 0) {
    return "UTF-8";
  }
  return codeset;
}

TextEncoder::TextEncoder(const std::string& codeset) {
  if (IsUtf8Name(codeset)) return;
  iconv_t cd = ::iconv_open(codeset.c_str(), "UTF-8");
  // A codeset iconv does not know leaves the texts as they are: better UTF-8 than nothing.
  if (cd != reinterpret_cast<iconv_t>(-1)) cd_ = cd;
}

TextEncoder::~TextEncoder() {
  if (cd_ != nullptr) ::iconv_close(static_cast<iconv_t>(cd_));
}

std::string_view TextEncoder::Encode(std::string_view utf8) {
  if (cd_ == nullptr) return utf8;
  auto cd = static_cast<iconv_t>(cd_);
  out_.clear();
  char buffer[256];
  std::size_t at = 0;
  while (at < utf8.size()) {
    // One character at a time past a failure, so that only that character becomes '?'.
    char* in = const_cast<char*>(utf8.data() + at);
    std::size_t inLeft = utf8.size() - at;
    char* out = buffer;
    std::size_t outLeft = sizeof buffer;
    const std::size_t result = ::iconv(cd, &in, &inLeft, &out, &outLeft);
    const int err = errno;
    out_.append(buffer, static_cast<std::size_t>(out - buffer));
    at = static_cast<std::size_t>(in - utf8.data());
    if (result != static_cast<std::size_t>(-1) || err == E2BIG) continue;
    // EILSEQ (no code for it, or not UTF-8) or EINVAL (cut off at the end): one '?' for
    // the character, or for a lead byte and the continuation bytes that follow it.
    at += base::Utf8CharacterExtent(utf8, at);
    out_ += '?';
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  // Ends any shift state the codeset keeps.
  char* out = buffer;
  std::size_t outLeft = sizeof buffer;
  ::iconv(cd, nullptr, nullptr, &out, &outLeft);
  out_.append(buffer, static_cast<std::size_t>(out - buffer));
  return out_;
}

}  // namespace velmir::gang
