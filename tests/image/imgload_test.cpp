// velmir-imgload as a user runs it: its exit status, what it says about a bad file, and its
// output next to srec_cat's for the same file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "record_text.h"
#include "temp_dir.h"

namespace velmir::image {
namespace {

using testing_files::ReadFile;
using testing_files::TempDir;
using testing_files::WriteFile;

struct Outcome {
  int status = -1;  // exit status
  std::string err;  // what it wrote to stderr
};

std::string Quote(const std::string& s) {
  return "'" + s + "'";
}

Outcome RunCommand(const TempDir& dir, const std::string& command) {
  const auto log = dir / "stderr.txt";
  const int rc = std::system((command + " 2>" + Quote(log.string())).c_str());
  const auto err = ReadFile(log);
  Outcome run;
  run.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  run.err.assign(err.begin(), err.end());
  return run;
}

Outcome ImgLoad(const TempDir& dir, const std::string& args) {
  return RunCommand(dir, Quote(VELMIR_IMGLOAD) + " " + args);
}

class ImgLoadTest : public testing::Test {
 protected:
  TempDir dir;
};

TEST_F(ImgLoadTest, MisuseAndBadFilesFailWithTheReason) {
  const Outcome misuse = ImgLoad(dir, "only-one-argument");
  EXPECT_EQ(misuse.status, 2);
  EXPECT_EQ(misuse.err, "usage: velmir-imgload FILE OUT.bin\n");

  using namespace testing_records;
  const struct {
    const char* name;
    std::string text;
    const char* fault;  // after the file name
    // The name as shown, when it differs: control characters escaped, not sent to the
    // terminal.
    const char* shown = nullptr;
  } cases[] = {
      {"bad.hex", IntelRecord(0, 0, {1}) + "\n:0100010001FF\n" + IntelEof() + "\n",
       ":2: checksum mismatch"},
      {"overlap.s28", SRecord(2, 0x10, 3, {1, 2}) + "\n" + SRecord(2, 0x11, 3, {3}) + "\n",
       ":2: address 0x11 already holds different data from line 1"},
      {"after.IHX", IntelEof() + "\n" + IntelRecord(0, 0, {1}) + "\n",
       ":2: data after the end record on line 1"},
      {"missing.srec", "", ": cannot open file (No such file or directory)"},
      {"x\x1b]0;owned\x07\x1b[2J.hex", "", ": cannot open file (No such file or directory)",
       "x\\x1B]0;owned\\x07\\x1B[2J.hex"},
  };
  for (const auto& c : cases) {
    const auto file = dir / c.name;
    if (!c.text.empty()) WriteFile(file, c.text);
    const auto out = dir / "out.bin";
    const Outcome run = ImgLoad(dir, Quote(file.string()) + " " + Quote(out.string()));
    EXPECT_EQ(run.status, 1) << c.name;
    const std::string shown =
        c.shown ? (dir / c.shown).string() : file.string();  // the folder has no control bytes
    EXPECT_EQ(run.err, shown + c.fault + "\n") << c.name;
  }
}

// Files srec_cat writes, under every name the readers answer to, load as srec_cat reads them.
TEST_F(ImgLoadTest, OutputEqualsSrecCats) {
  if (std::system("command -v srec_cat >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "srec_cat is not installed (scripts/deps.sh installs the srecord package)";
  }
  std::mt19937 rng(7);
  std::vector<std::uint8_t> bytes(0x3000);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  const auto source = dir / "source.bin";
  WriteFile(source, bytes);

  const struct {
    const char* name;
    const char* output;  // srec_cat's output format
    const char* input;   // how srec_cat reads it back
  } cases[] = {
      {"a.hex", "-intel", "-intel"},
      {"a.IHX", "-intel -address-length=4", "-intel"},
      {"a.ihex", "-intel", "-intel"},
      {"a.s19", "-motorola -address-length=2", "-motorola"},
      {"a.S28", "-motorola -address-length=3", "-motorola"},
      {"a.s37", "-motorola -address-length=4", "-motorola"},
      {"a.srec", "-motorola", "-motorola"},
      {"a.mot", "-motorola", "-motorola"},
      {"a.S", "-motorola", "-motorola"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir / c.name;
    // Placed at 0x12345, so the output has a leading gap of zeros.
    ASSERT_EQ(RunCommand(dir, "srec_cat " + Quote(source.string()) + " -binary -offset 0x12345" +
                                  " -o " + Quote(file.string()) + " " + c.output)
                  .status,
              0);
    const auto ours = dir / "ours.bin";
    const auto theirs = dir / "theirs.bin";
    const Outcome run = ImgLoad(dir, Quote(file.string()) + " " + Quote(ours.string()));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(RunCommand(dir, "srec_cat " + Quote(file.string()) + " " + c.input + " -o " +
                                  Quote(theirs.string()) + " -binary")
                  .status,
              0);
    const auto ourBytes = ReadFile(ours);
    EXPECT_EQ(ourBytes.size(), 0x12345u + bytes.size());
    EXPECT_TRUE(ourBytes == ReadFile(theirs));
  }
}

TEST_F(ImgLoadTest, RecordTextNamedAsBinaryLoadsAsBinaryWithAWarning) {
  const std::string text = testing_records::IntelRecord(0, 0, {1, 2}) + "\n:00000001FF\n";
  const auto file = dir / "image.bin";
  WriteFile(file, text);
  const auto out = dir / "out.bin";
  const Outcome run = ImgLoad(dir, Quote(file.string()) + " " + Quote(out.string()));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "Warning: \"" + file.string() +
                         "\" is Intel HEX text but is loaded as binary, as its name asks; name it "
                         ".hex, .ihx or .ihex to read it as Intel HEX.\n");
  EXPECT_EQ(ReadFile(out), std::vector<std::uint8_t>(text.begin(), text.end()));
}

// An input without data is an empty image whatever it is: an empty file, /dev/null and a
// pipe that sends nothing give the same empty OUT.bin and the same message. /dev/zero is
// refused at the buffer's size instead of being read for ever.
TEST_F(ImgLoadTest, EmptyInputsAgreeAndEndlessOnesAreRefused) {
  WriteFile(dir / "empty.bin", "");
  const struct {
    const char* name;
    std::string input;  // as the shell gives it
  } inputs[] = {
      {"empty file", Quote((dir / "empty.bin").string())},
      {"/dev/null", "/dev/null"},
      {"pipe", "/dev/stdin"},  // the other end of `true |`, as <(true) gives it
  };
  for (const auto& input : inputs) {
    const auto out = dir / "out.bin";
    WriteFile(out, "old");
    const Outcome run = RunCommand(
        dir, "true | " + Quote(VELMIR_IMGLOAD) + " " + input.input + " " + Quote(out.string()));
    EXPECT_EQ(run.status, 0) << input.name << ": " << run.err;
    EXPECT_TRUE(ReadFile(out).empty()) << input.name;
    const std::string message = run.err.substr(run.err.find(": ") + 2);
    EXPECT_EQ(message, "holds no data; " + out.string() + " is empty\n") << input.name;
  }

  const Outcome zero = ImgLoad(dir, "/dev/zero " + Quote((dir / "z.bin").string()));
  EXPECT_EQ(zero.status, 1);
  EXPECT_EQ(zero.err, "/dev/zero: file is larger than the 1 MiB buffer\n");
}

}  // namespace
}  // namespace velmir::image
