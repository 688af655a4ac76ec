// A Download or monitoring in a start folder that takes no production record is refused
// before any unit is sent anything: chips made then could not be traced. The check leaves
// nothing behind in a folder that passes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gang/work_folder.h"
#include "tests/support/other_user.h"
#include "tests/support/scratch_mount.h"
#include "unit_bench.h"

namespace velmir::gang::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kIsoTime = "2020-03-31T09:05:07+08:00";  // FakeShell's clock
constexpr const char* kRecordName = "Production_2020-03-31.csv";

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// A folder made unfit for the record; "" when it was made, else why the case is skipped.
struct FolderCase {
  const char* name;
  // Spoils folder (which exists, empty) and returns the start folder to use; keep holds what
  // must live as long as the case (a mount, a user); *skip says why the machine cannot make
  // the case.
  std::function<fs::path(const fs::path& folder, std::shared_ptr<void>& keep, std::string* skip)>
      spoil;
  const char* reason;  // a part of what the check says
};

class UnfitFolder : public ::testing::TestWithParam<FolderCase> {};

// The check names the folder or the file and the system's reason.
TEST_P(UnfitFolder, IsNamedWithTheReason) {
  image::testing_files::TempDir dir;
  std::shared_ptr<void> keep;  // goes before the folder does
  std::string skip;
  const fs::path start = GetParam().spoil(dir.path(), keep, &skip);
  if (!skip.empty()) GTEST_SKIP() << skip;
  const std::string why = WhyFolderTakesNoRecord(start, kIsoTime);
  EXPECT_NE(why.find(GetParam().reason), std::string::npos) << why;
  EXPECT_NE(why.find(start.string()), std::string::npos) << why;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnfitFolder,
    ::testing::Values(
        FolderCase{"MissingFolder",
                   [](const fs::path& folder, std::shared_ptr<void>&, std::string*) {
                     return folder / "gone";
                   },
                   "No such file or directory"},
        FolderCase{"AFileAsTheFolder",
                   [](const fs::path& folder, std::shared_ptr<void>&, std::string*) {
                     std::ofstream(folder / "file") << "x";
                     return folder / "file";
                   },
                   "Not a directory"},
        FolderCase{"LinkPlantedAtTheRecord",
                   [](const fs::path& folder, std::shared_ptr<void>&, std::string*) {
                     std::ofstream(folder / "elsewhere") << "keep";
                     fs::create_symlink(folder / "elsewhere", folder / kRecordName);
                     return folder;
                   },
                   kRecordName},
        FolderCase{"RecordOthersMayWrite",
                   [](const fs::path& folder, std::shared_ptr<void>&, std::string*) {
                     std::ofstream(folder / kRecordName) << "time\r\n";
                     ::chmod((folder / kRecordName).c_str(), 0666);
                     return folder;
                   },
                   "refused"},
        FolderCase{"ReadOnlyFileSystem",
                   [](const fs::path& folder, std::shared_ptr<void>& keep, std::string* skip) {
                     auto mount =
                         std::make_shared<testing_support::ScratchMount>(folder / "ro", "64k");
                     keep = mount;
                     if (!mount->Mounted()) *skip = mount->Why();
                     if (mount->Mounted() && !mount->MakeReadOnly()) *skip = "no remount";
                     return folder / "ro";
                   },
                   "Read-only file system"},
        FolderCase{"FullFileSystem",
                   [](const fs::path& folder, std::shared_ptr<void>& keep, std::string* skip) {
                     auto mount =
                         std::make_shared<testing_support::ScratchMount>(folder / "full", "64k");
                     keep = mount;
                     if (!mount->Mounted()) *skip = mount->Why();
                     if (mount->Mounted()) mount->Fill();
                     return folder / "full";
                   },
                   "No space left on device"},
        FolderCase{"RecordOfAnotherUser",
                   [](const fs::path& folder, std::shared_ptr<void>& keep, std::string* skip) {
                     auto other = std::make_shared<testing_support::OtherUser>();
                     keep = other;
                     if (!other->Made()) *skip = other->Why();
                     std::ofstream(folder / kRecordName) << "time\r\n";
                     ::chmod((folder / kRecordName).c_str(), 0644);
                     if (other->Made()) {
                       ::chown((folder / kRecordName).c_str(), other->Uid(), other->Gid());
                     }
                     return folder;
                   },
                   "belongs to another user"},
        FolderCase{"FolderOfAnotherUserOthersMayWrite",
                   [](const fs::path& folder, std::shared_ptr<void>& keep, std::string* skip) {
                     auto other = std::make_shared<testing_support::OtherUser>();
                     keep = other;
                     if (!other->Made()) *skip = other->Why();
                     fs::create_directory(folder / "theirs");
                     ::chmod((folder / "theirs").c_str(), 0777);
                     if (other->Made()) {
                       ::chown((folder / "theirs").c_str(), other->Uid(), other->Gid());
                     }
                     return folder / "theirs";
                   },
                   "belongs to another user"}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder that takes the record passes, with the day's record of our own in it, and the
// check leaves the folder as it found it.
TEST(FitFolder, PassesAndLeavesNothingBehind) {
  image::testing_files::TempDir dir;
  EXPECT_EQ(WhyFolderTakesNoRecord(dir.path(), kIsoTime), "");
  EXPECT_TRUE(Names(dir.path()).empty());
  std::ofstream(dir / kRecordName) << "time\r\n";
  ::chmod((dir / kRecordName).c_str(), 0644);
  EXPECT_EQ(WhyFolderTakesNoRecord(dir.path(), kIsoTime), "");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{kRecordName});
  EXPECT_EQ(fs::file_size(dir / kRecordName), 6U);
}

// Download and monitoring in a folder whose record cannot be appended to: an error box with
// the folder and the reason, no byte to any unit, no outcome; once the record can be written
// again, the same click starts the units.
TEST(WorkFolderBeforeUnits, RefusesDownloadAndMonitoringUntilTheRecordCanBeWritten) {
  UnitBench bench(2);
  bench.LoadJob();
  fs::create_directory(bench.dir / kRecordName);  // no file can be appended to there
  bench.shell.boxes.clear();
  const std::size_t sent1 = bench.port(1).writes.size();
  const std::size_t sent2 = bench.port(2).writes.size();

  EXPECT_EQ(bench.core().Download(FormOptions{}), StartResult::kNoRecord);
  EXPECT_EQ(bench.core().StartMonitoring(), StartResult::kNoRecord);
  bench.Run(50);
  ASSERT_EQ(bench.shell.boxes.size(), 2U);
  for (const RecordedBox& box : bench.shell.boxes) {
    EXPECT_EQ(box.kind, BoxKind::kError);
    EXPECT_NE(box.text.find((bench.dir / kRecordName).string()), std::string::npos) << box.text;
    EXPECT_NE(box.text.find("Is a directory"), std::string::npos) << box.text;
  }
  EXPECT_EQ(bench.port(1).writes.size(), sent1);
  EXPECT_EQ(bench.port(2).writes.size(), sent2);
  EXPECT_FALSE(bench.core().Channel(1).Busy);
  EXPECT_TRUE(bench.shell.outcomes.empty() ||
              bench.shell.outcomes.back().operation == Operation::kSearch);

  fs::remove(bench.dir / kRecordName);
  EXPECT_EQ(bench.core().Download(FormOptions{}), StartResult::kStarted);
  EXPECT_GT(bench.port(1).writes.size(), sent1);
}

}  // namespace
}  // namespace velmir::gang::testing
