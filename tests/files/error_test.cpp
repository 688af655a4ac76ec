// The file layer's failures: each real failure carries the code that says what failed and the
// text the user has always seen, made from it in one place.
#include "files/error.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "files/input_file.h"
#include "files/safe_file.h"

namespace velmir::files {
namespace {

namespace fs = std::filesystem;

// One row of the table below: how to cause a failure, and the code and text that must come out of
// it.
struct FailureCase {
  // Names both the test and its folder, so it must be unique and hold only what gtest takes in a
  // test name.
  const char* name;
  // Makes the failure in dir; returns it with the text the operation reported.
  std::function<std::pair<Failure, std::string>(const fs::path& dir)> fail;
  Error code;
  // The text, with DIR for the test's folder.
  std::string text;
};

// Replaces the first DIR only; a text without one comes back unchanged. With dir /tmp/t,
// "DIR/pipe: refused" becomes "/tmp/t/pipe: refused".
std::string WithDir(std::string text, const fs::path& dir) {
  const std::size_t at = text.find("DIR");
  if (at != std::string::npos) text.replace(at, 3, dir.string());
  return text;
}

class FileFailure : public ::testing::TestWithParam<FailureCase> {
 protected:
  void SetUp() override {
    // Named after the row, because all rows run the same test body and must not meet each other's
    // files.
    dir_ = fs::path(::testing::TempDir()) / ("velmir_file_failure_" + std::string(GetParam().name));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

TEST_P(FileFailure, CarriesItsCodeAndTheTextTheUserSees) {
  const FailureCase& c = GetParam();
  const auto [failure, reported] = c.fail(dir_);
  EXPECT_EQ(failure.code, c.code);
  EXPECT_EQ(reported, WithDir(c.text, dir_));
  // Made again from the failure alone: what it holds must be enough for the whole text, the path
  // and the system's reason included.
  EXPECT_EQ(FailureText(failure), reported);
}

// The results of Write and Commit are dropped, since the row judges by what the object holds
// afterwards. Both values are copied into the pair before file goes out of scope.
std::pair<Failure, std::string> Written(const fs::path& target, WriteMode mode) {
  SafeFile file;
  if (file.Open(target, mode)) {
    file.Write("x");
    file.Commit();
  }
  return {file.LastFailure(), file.Error()};
}

// A failure may come from Open or from a later Read, so the loop goes on until Read gives 0 or
// less; either way the object is asked in the same manner.
std::pair<Failure, std::string> Read(const fs::path& source, std::uint64_t limit) {
  InputFile in;
  if (in.Open(source, limit)) {
    char buffer[16];
    while (in.Read(buffer, sizeof buffer) > 0) {
    }
  }
  return {in.LastFailure(), in.Error()};
}

INSTANTIATE_TEST_SUITE_P(
    Files, FileFailure,
    ::testing::Values(
        FailureCase{"NoFolder",
                    [](const fs::path& dir) {
                      // The folder "none" is never made, so it is the missing parent that makes
                      // creating the file fail.
                      return Written(dir / "none" / "a.bin", WriteMode::kReplace);
                    },
                    Error::kCannotCreate,
                    "DIR/none/a.bin: cannot create file (No such file or directory)"},
        FailureCase{"AppendToFifo",
                    [](const fs::path& dir) {
                      ::mkfifo((dir / "pipe").c_str(), 0600);
                      // Nobody has the FIFO open for reading, so a plain blocking open for writing
                      // would hang here instead of being refused.
                      return Written(dir / "pipe", WriteMode::kAppend);
                    },
                    Error::kRefused, "DIR/pipe: refused: not a regular file"},
        FailureCase{"AppendThroughLink",
                    [](const fs::path& dir) {
                      // The link leads to a regular file of our own, which leaves the link itself
                      // as the only ground for refusal.
                      std::ofstream(dir / "real.log") << "x";
                      fs::create_symlink(dir / "real.log", dir / "link.log");
                      return Written(dir / "link.log", WriteMode::kAppend);
                    },
                    Error::kRefused, "DIR/link.log: refused: the file is a symbolic link"},
        FailureCase{"ReadMissing", [](const fs::path& dir) { return Read(dir / "none.hex", 100); },
                    Error::kCannotOpen,
                    "DIR/none.hex: cannot open file (No such file or directory)"},
        FailureCase{"ReadFolder", [](const fs::path& dir) { return Read(dir, 100); },
                    Error::kCannotRead, "DIR: cannot read file (Is a directory)"},
        FailureCase{"ReadTooLarge",
                    [](const fs::path& dir) {
                      // Five bytes against a limit of 4 is the smallest excess. The unnamed stream
                      // is closed, and so flushed, at the end of this statement, before Read opens
                      // the file.
                      std::ofstream(dir / "five.bin") << "12345";
                      return Read(dir / "five.bin", 4);
                    },
                    Error::kTooLarge, "DIR/five.bin: larger than 4 bytes"},
        FailureCase{"AppendingWithoutCreating",
                    [](const fs::path& dir) {
                      // OpenForAppending reports either as text or as a Failure, so the same call
                      // is made in both forms and the row compares the two. The last argument,
                      // false, forbids creating the file; otherwise the first call would make it
                      // and the second would find it.
                      Failure failure;
                      std::string text;
                      const int fd = OpenForAppending(dir / "gone.csv", text, false);
                      if (fd >= 0) ::close(fd);
                      OpenForAppending(dir / "gone.csv", failure, false);
                      return std::pair{failure, text};
                    },
                    Error::kCannotOpen,
                    "DIR/gone.csv: cannot open file (No such file or directory)"},
        FailureCase{
            "FolderUnderAFile",
            [](const fs::path& dir) {
              std::ofstream(dir / "plain") << "x";
              const std::string text = MakeFolders(dir / "plain" / "sub");
              // MakeFolders gives back text only, so the matching Failure is built by hand. The
              // row then shows that FailureText makes the same words from it, with ENOTDIR giving
              // "(Not a directory)".
              return std::pair{
                  Failure{
                      Error::kCannotCreateFolder, {}, (dir / "plain" / "sub").string(), ENOTDIR},
                  text};
            },
            Error::kCannotCreateFolder, "cannot create folder DIR/plain/sub (Not a directory)"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A code without its own text would reach the user as another failure's words.
TEST(FileError, EveryCodeHasItsOwnText) {
  std::set<std::string_view> texts;
  // The list is kept by hand: a new code is covered only once it is added here.
  for (const Error code : {Error::kNone, Error::kCannotOpen, Error::kCannotRead, Error::kTooLarge,
                           Error::kNoData, Error::kCannotCreate, Error::kCannotCreateFolder,
                           Error::kRefused, Error::kCannotWrite, Error::kCannotReplace}) {
    // insert gives false for a text that is already in the set, so of two codes with the same
    // words the later one fails and is printed.
    EXPECT_TRUE(texts.insert(ErrorText(code)).second) << ErrorText(code);
  }
}

}  // namespace
}  // namespace velmir::files
