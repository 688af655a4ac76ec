// The record's file kept open between lines: it follows its name when the file is taken away
// or replaced, starts a new file on a new day, never writes through a link put in its place,
// and leaves whole lines only when the disk fills up.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "gang/production/production_record.h"
#include "tests/image/temp_dir.h"
#include "tests/support/scratch_mount.h"

namespace velmir::gang::testing {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ProductionEntry Chip(int total, const char* day = "2026-12-15") {
  ProductionEntry entry;
  entry.isoTime = std::string(day) + "T10:31:12+01:00";
  entry.channel = 3;
  entry.port = "sim3";
  entry.unitName = "Unit";
  entry.resultCode = 6;
  entry.resultText = "Successed!";
  entry.channelOk = entry.totalOk = total;
  return entry;
}

std::string Lines(std::initializer_list<int> totals) {
  std::string text = std::string(ProductionRecordHeader()) + "\r\n";
  for (int total : totals) text += ProductionRecordLine(Chip(total)) + "\r\n";
  return text;
}

TEST(ProductionRecordFile, FollowsItsNameAndTheDay) {
  const image::testing_files::TempDir dir;
  const fs::path day = dir / "Production_2026-12-15.csv";
  ProductionRecordFile record;
  EXPECT_FALSE(record.Unsynced());
  ASSERT_EQ(record.Append(dir.path(), Chip(1)), "");
  ASSERT_EQ(record.Append(dir.path(), Chip(2)), "");
  EXPECT_TRUE(record.Unsynced());
  EXPECT_EQ(ReadText(day), Lines({1, 2}));  // with the system at once, before any sync
  EXPECT_EQ(record.Sync(), "");
  EXPECT_FALSE(record.Unsynced());
  EXPECT_EQ((fs::status(day).permissions() & (fs::perms::group_write | fs::perms::others_write)),
            fs::perms::none);

  // Taken away by the reader (rotated): the next line starts the file again.
  fs::rename(day, dir / "taken.csv");
  ASSERT_EQ(record.Append(dir.path(), Chip(3)), "");
  EXPECT_EQ(ReadText(dir / "taken.csv"), Lines({1, 2}));
  EXPECT_EQ(ReadText(day), Lines({3}));
  // Removed, and replaced by another file of the user's: the line goes to the file there.
  fs::remove(day);
  std::ofstream(day, std::ios::binary) << "kept\r\n";
  fs::permissions(day, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(record.Append(dir.path(), Chip(4)), "");
  EXPECT_EQ(ReadText(day), "kept\r\n" + ProductionRecordLine(Chip(4)) + "\r\n");

  // A new day, a new file; the old one keeps what it had.
  ASSERT_EQ(record.Append(dir.path(), Chip(5, "2026-12-16")), "");
  EXPECT_EQ(ReadText(dir / "Production_2026-12-16.csv"),
            std::string(ProductionRecordHeader()) + "\r\n" +
                ProductionRecordLine(Chip(5, "2026-12-16")) + "\r\n");
  EXPECT_EQ(ReadText(day), "kept\r\n" + ProductionRecordLine(Chip(4)) + "\r\n");
}

TEST(ProductionRecordFile, NeverWritesThroughALinkPutInItsPlace) {
  const image::testing_files::TempDir dir;
  const fs::path day = dir / "Production_2026-12-15.csv";
  std::ofstream(dir / "elsewhere.txt", std::ios::binary) << "theirs\n";
  ProductionRecordFile record;
  ASSERT_EQ(record.Append(dir.path(), Chip(1)), "");
  fs::remove(day);
  fs::create_symlink(dir / "elsewhere.txt", day);
  const std::string error = record.Append(dir.path(), Chip(2));
  EXPECT_EQ(error.rfind(day.string() + ": ", 0), 0U) << error;
  EXPECT_EQ(ReadText(dir / "elsewhere.txt"), "theirs\n");
  EXPECT_FALSE(record.Unsynced());
  // The folder gone: told with the system's reason, every line again.
  fs::remove_all(dir.path());
  EXPECT_NE(record.Append(dir.path(), Chip(3)).find("(No such file or directory)"),
            std::string::npos);
  EXPECT_NE(record.Append(dir.path(), Chip(4)).find("(No such file or directory)"),
            std::string::npos);
}

// A full disk takes part of a line at most: that part is taken back, so the file holds whole
// lines, and each line that failed says why.
TEST(ProductionRecordFile, AFullDiskLeavesWholeLinesOnly) {
  const image::testing_files::TempDir dir;
  testing_support::ScratchMount disk(dir / "disk", "64k");
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
  ProductionRecordFile record;
  ASSERT_EQ(record.Append(disk.path(), Chip(1)), "");
  disk.Fill();
  int written = 1;
  std::string error;
  for (int total = 2; total < 200 && error.empty(); ++total) {
    error = record.Append(disk.path(), Chip(total));
    if (error.empty()) written = total;
  }
  EXPECT_NE(error.find("(No space left on device)"), std::string::npos) << error;
  std::string expected = std::string(ProductionRecordHeader()) + "\r\n";
  for (int total = 1; total <= written; ++total) {
    expected += ProductionRecordLine(Chip(total)) + "\r\n";
  }
  EXPECT_EQ(ReadText(disk.path() / "Production_2026-12-15.csv"), expected);
  EXPECT_GT(written, 1) << "the page the file had took some lines";
}

}  // namespace
}  // namespace velmir::gang::testing
