// Texts leave the program (run logs, the saved pane, fixed data written into the image) in
// the system's character set: the codeset of the locale's LC_CTYPE, e.g. UTF-8 on most
// systems, GBK under a Chinese locale. Inside the program every text is UTF-8.
//
// The C and POSIX locales name no character set of the user's (their codeset is plain
// ASCII, which cannot hold the Chinese texts at all); texts then stay UTF-8, as the window
// toolkit itself assumes.
#pragma once

#include <string>
#include <string_view>

namespace velmir::gang {

// The locale's codeset as iconv names it ("UTF-8", "GBK", ...), with ASCII taken as UTF-8.
std::string SystemCodeset();

// Converts UTF-8 texts into one codeset. A character the codeset has no code for becomes
// '?', and so does every byte of a sequence that is not UTF-8 (into UTF-8 itself the text
// goes unchanged); nothing else is changed or dropped.
// One encoder serves one file or one text; it is not shared between threads.
class TextEncoder {
 public:
  explicit TextEncoder(const std::string& codeset = SystemCodeset());
  ~TextEncoder();
  TextEncoder(const TextEncoder&) = delete;
  TextEncoder& operator=(const TextEncoder&) = delete;

  // The converted text; valid until the next call.
  std::string_view Encode(std::string_view utf8);

 private:
  void* cd_ = nullptr;  // iconv_t, or null when the codeset is UTF-8 (or unknown to iconv)
  std::string out_;
};

}  // namespace velmir::gang
