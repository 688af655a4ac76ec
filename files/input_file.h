// Reading an input file the operator names (an image, a bootloader, a chip's content) without
// being held up by what is behind the name.
//
// A regular file is measured before anything is read: one larger than the limit is refused
// at once. Anything else (a pipe such as the shell's <(command), a FIFO, a device) is read
// without blocking; a byte past the limit refuses it as too large (so /dev/zero ends at
// once), and each wait for more data is bounded: a source that sends nothing for
// kInputQuietLimit is refused, and a signal (SIGINT) ends the wait with EINTR. An empty
// source is simply empty, whatever it is: /dev/null, <(true) and an empty file read alike.
//
// Errors name the file and the system's reason: "<file>: cannot open file (No such file or
// directory)", "<file>: larger than 65536 bytes", "<file>: no data within 5 s".
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "files/error.h"

namespace velmir::files {

inline constexpr std::chrono::milliseconds kInputQuietLimit{5000};

class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // limit: the most bytes the input may hold (a caller that only takes the first bytes of a
  // longer file reads no further and passes the largest value).
  bool Open(const std::filesystem::path& file, std::uint64_t limit,
            std::chrono::milliseconds quietLimit = kInputQuietLimit);
  // Up to size bytes into data: the count, 0 at the end, -1 on failure (Error()).
  long long Read(void* data, std::size_t size);

  // Set after a failure.
  const std::string& Error() const { return error_; }
  int ErrorNumber() const { return failure_.errorNumber; }  // EINTR when a signal ended a wait
  const Failure& LastFailure() const { return failure_; }
  // The input holds more than the limit (Error() says so too).
  bool TooLarge() const { return tooLarge_; }

 private:
  bool Fail(files::Error code, int err, std::string detail = {});

  std::filesystem::path file_;
  int fd_ = -1;
  bool regular_ = false;
  std::uint64_t limit_ = 0;
  std::uint64_t taken_ = 0;
  std::chrono::milliseconds quietLimit_{};
  bool tooLarge_ = false;
  std::string error_;
  Failure failure_;
};

}  // namespace velmir::files
