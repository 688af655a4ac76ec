// velmir-imgload FILE OUT.bin, or --help, or --version
//
// Loads an image file with the image library's readers and writes addresses 0 to the
// highest one loaded as a plain binary file (gaps as 0x00), the way
// `srec_cat FILE -intel -o OUT.bin -binary` does. The reader goes by the file name, as in
// the window (image/file_format.h); a binary that holds record text loads as binary with a
// warning on stderr. Exit status 0 when loaded, 1 when the file is refused (the fault on
// stderr), 2 on misuse.
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "image/file_format.h"
#include "image/intel_hex.h"
#include "image/library.h"
#include "image/reader.h"
#include "image/srecord.h"
#include "link/display_text.h"

namespace {

using namespace velmir::image;

// Static storage starts as zeros, which are the gaps' 0x00 already: filling it again would
// touch all 256 of its pages (a page fault each) before the first byte is read, whatever
// the size of the file. The buffer sits in a 2 MiB block of its own that the system may
// back with one large page, so a whole image costs one page fault instead of 256.
constexpr std::size_t kLargePage = std::size_t{2} << 20;
alignas(kLargePage) std::array<std::uint8_t, kLargePage> g_block;
const std::span<std::uint8_t> g_buffer = std::span(g_block).first(1024 * 1024);

constexpr const char* kUsage = R"(Usage: velmir-imgload FILE OUT.bin
Loads an image file with the programs' own readers and writes addresses 0 to the highest
one loaded as a plain binary file; addresses in between that the file does not set are 0x00.

The reader goes by the extension of FILE, in any letter case:
  .hex .ihx .ihex                 Intel HEX
  .s19 .s28 .s37 .srec .mot .s    Motorola S-record
  anything else                   plain binary, loaded from address 0
A binary whose content is all record text loads as binary, with a warning.

An input without data (an empty file, /dev/null, a pipe that sends nothing) writes an empty
OUT.bin and says so on standard error. Pipes and devices are read up to the 1 MiB buffer;
one that sends nothing for 5 seconds is refused.

Exit status: 0 when loaded and written, 1 when the file is refused or OUT.bin cannot be
written (the reason on standard error, as "file:line: message" for record files), 2 on
misuse.

  --help      this text
  --version   the program's version
)";

// A message on stderr: it names the user's files, so a name with control characters in it is
// shown escaped (\xNN) rather than obeyed by the terminal.
void Tell(const std::string& text) {
  const std::string line = velmir::link::EscapeForDisplay(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("velmir-imgload %s\n", VELMIR_VERSION);
    return 0;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: velmir-imgload FILE OUT.bin\n");
    return 2;
  }
#if defined(MADV_HUGEPAGE)
  // Only advice: where large pages are off the buffer is paged as usual.
  (void)::madvise(g_block.data(), g_block.size(), MADV_HUGEPAGE);
#endif
  const std::filesystem::path file = argv[1];
  const std::filesystem::path out = argv[2];

  const FileFormat format = FormatOfName(file);
  Result result;
  bool any = false;
  std::uint32_t last = 0;
  if (format != FileFormat::kBinary) {
    // Only the reader the name asks for: each keeps a 128 KiB map of the bytes it placed.
    auto load = [&](Reader& reader) {
      result = ReadFileLines(file, reader);
      any = reader.Range().any;
      last = reader.Range().last;
    };
    if (format == FileFormat::kSRecord) {
      SRecordReader srec(g_buffer);
      load(srec);
    } else {
      IntelHexReader hex(g_buffer);
      load(hex);
    }
  } else {
    std::size_t count = 0;
    result = LoadBinaryFile(file, g_buffer, count);
    any = result.ok && count != 0;
    last = any ? static_cast<std::uint32_t>(count - 1) : 0;
    const FileFormat content = RecordFormatOf(std::span(g_buffer).first(any ? last + 1 : 0));
    if (content != FileFormat::kBinary) {
      Tell(MisnamedRecordsWarning(file, content));
    }
  }
  if (!result.ok) {
    Tell(result.error);
    return 1;
  }
  // An image without data writes an empty file (last < first is an empty range), whatever
  // the input was: an empty file, /dev/null or a pipe that sent nothing.
  if (!any) Tell(file.string() + ": holds no data; " + out.string() + " is empty");
  result = DoSaveToBinaryFile(out, g_buffer, any ? 0 : 1, last);
  if (!result.ok) {
    Tell(result.error);
    return 1;
  }
  return 0;
}
