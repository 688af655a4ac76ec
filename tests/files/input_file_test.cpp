/*
 * Tests InputFile on real files, devices and a FIFO, in a folder made afresh for each test.
 * ReadAll reads in small chunks to the end or to an error and puts either result into one string,
 * so a single comparison covers data and failure. A regular file over the limit is refused by
 * Open; a stream has no size to ask for, so there the limit shows only while reading.
 */
#include "files/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace velmir::files {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

class InputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(::testing::TempDir()) /
          ("velmir_input_" +
           std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Everything the input gives, or "!" and the error.
  static std::string ReadAll(InputFile& in) {
    std::string text;
    // 65536 is no multiple of 7, so the limit of the /dev/zero case falls inside a chunk: 9362
    // chunks make 65534 bytes.
    char chunk[7];
    for (;;) {
      const long long n = in.Read(chunk, sizeof chunk);
      // Bytes read before the failure are dropped, so the caller compares the error alone.
      if (n < 0) return "!" + in.Error();
      if (n == 0) return text;
      text.append(chunk, static_cast<std::size_t>(n));
    }
  }

  fs::path dir;
};

TEST_F(InputFileTest, ARegularFileIsMeasuredBeforeItIsRead) {
  std::ofstream(dir / "five.bin") << "12345";
  InputFile fits;
  // The limit is inclusive: five bytes pass with 5 and fail with 4.
  ASSERT_TRUE(fits.Open(dir / "five.bin", 5)) << fits.Error();
  EXPECT_EQ(ReadAll(fits), "12345");

  InputFile over;
  EXPECT_FALSE(over.Open(dir / "five.bin", 4));
  EXPECT_TRUE(over.TooLarge());
  EXPECT_EQ(over.Error(), (dir / "five.bin").string() + ": larger than 4 bytes");

  InputFile missing;
  EXPECT_FALSE(missing.Open(dir / "none.bin", 4));
  EXPECT_EQ(missing.Error(),
            (dir / "none.bin").string() + ": cannot open file (No such file or directory)");
}

// Devices and FIFOs: read within the limit and without waiting for ever.
TEST_F(InputFileTest, StreamsAreBoundedInSizeAndInWaiting) {
  InputFile null;
  ASSERT_TRUE(null.Open("/dev/null", 16));
  EXPECT_EQ(ReadAll(null), "");

  // Taken before both the endless device and the silent FIFO, so the 3 s below cover the two
  // together.
  const auto started = std::chrono::steady_clock::now();
  InputFile zero;
  ASSERT_TRUE(zero.Open("/dev/zero", 64 * 1024));
  EXPECT_EQ(ReadAll(zero), "!/dev/zero: larger than 65536 bytes");
  EXPECT_TRUE(zero.TooLarge());

  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  InputFile silent;
  ASSERT_TRUE(silent.Open(fifo, 16, milliseconds(200))) << "opening waits for no writer";
  EXPECT_EQ(ReadAll(silent), "!" + fifo.string() + ": no data within 200 ms");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));

  InputFile fed;
  // Opened before the thread starts, so the writer's blocking open finds a reader.
  ASSERT_TRUE(fed.Open(fifo, 16, milliseconds(5000)));
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    // For these 50 ms the FIFO has a writer but no data, and before that no writer at all; neither
    // may be taken for the end of the input.
    std::this_thread::sleep_for(milliseconds(50));
    ASSERT_EQ(::write(fd, "abc", 3), 3);
    ::close(fd);
  });
  EXPECT_EQ(ReadAll(fed), "abc");
  writer.join();
}

}  // namespace
}  // namespace velmir::files
