#include "files/disk_worker.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace velmir::files {
namespace {

namespace fs = std::filesystem;

class DiskWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(::testing::TempDir()) /
          ("velmir_disk_worker_" +
           std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  std::unique_ptr<SafeFile> Written(const fs::path& path, const std::string& text) {
    auto file = std::make_unique<SafeFile>();
    EXPECT_TRUE(file->Open(path)) << file->Error();
    EXPECT_TRUE(file->Write(text));
    return file;
  }
  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path dir;
};

// Commits and syncs come back in the order given, each with its tag; a failed commit names
// the file and the step and leaves nothing behind, and the jobs after it still run.
TEST_F(DiskWorkerTest, OutcomesComeBackInOrderWithTheirReasons) {
  DiskWorker worker;
  const fs::path lost = dir / "gone" / "b.log";
  fs::create_directories(lost.parent_path());
  worker.Commit(Written(dir / "a.log", "first\r\n"), "a");
  auto second = Written(lost, "second\r\n");
  fs::remove_all(lost.parent_path());  // its folder goes before the rename
  worker.Commit(std::move(second), "b");
  const int fd = ::open((dir / "record.csv").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "line\r\n", 6), 6);
  worker.DataSync(fd, (dir / "record.csv").string(), "sync");
  ::close(fd);  // the worker has its own descriptor
  worker.DataSync(-1, "nothing", "bad");
  EXPECT_TRUE(worker.Pending());

  worker.Wait();
  const std::vector<DiskWorker::Done> done = worker.TakeDone();
  ASSERT_EQ(done.size(), 4U);
  EXPECT_EQ(done[0].tag, "a");
  EXPECT_EQ(done[0].error, "");
  EXPECT_EQ(done[1].tag, "b");
  EXPECT_NE(done[1].error.find(lost.string()), std::string::npos) << done[1].error;
  EXPECT_NE(done[1].error.find("No such file or directory"), std::string::npos) << done[1].error;
  EXPECT_EQ(done[2].tag, "sync");
  EXPECT_EQ(done[2].error, "");
  // Refused before it reached the thread, it still comes in its turn.
  EXPECT_EQ(done[3].tag, "bad");
  EXPECT_EQ(done[3].error, "nothing: cannot write (Bad file descriptor)");
  EXPECT_FALSE(worker.Pending());
  EXPECT_TRUE(worker.TakeDone().empty());

  EXPECT_EQ(Read(dir / "a.log"), "first\r\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2)
      << "a.log and record.csv only: no temporary file stays";
}

// Nothing given is dropped: the worker's end waits for every commit.
TEST_F(DiskWorkerTest, EndingWaitsForEveryJobGiven) {
  {
    DiskWorker worker;
    for (int i = 0; i < 20; ++i) {
      worker.Commit(Written(dir / ("log" + std::to_string(i)), std::string(100000, 'x')),
                    std::to_string(i));
    }
  }
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(fs::file_size(dir / ("log" + std::to_string(i))), 100000U) << i;
  }
}

}  // namespace
}  // namespace velmir::files
