/*
 * Checks the routines that load Intel HEX, S-record and binary files into a memory buffer, fill
 * that buffer beforehand and write a part of it back to disk. The file tests work in a temporary
 * folder of their own and compare the buffer, the reported addresses and the parts of the returned
 * Result. Addresses come back through reference parameters, one of which is also an input, so the
 * tests preset them to telling values. Pattern supplies the bytes for both the files and the
 * comparisons.
 */
#include "image/library.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "image/intel_hex.h"
#include "image/reader.h"
#include "record_text.h"
#include "temp_dir.h"

namespace velmir::image {
namespace {

using testing_files::ReadFile;
using testing_files::TempDir;
using testing_files::WriteFile;

constexpr std::size_t kMiB = 1024 * 1024;

// i * 7 alone repeats after 256 bytes; the i >> 8 term shifts the next block, so with seed 1 byte
// 0 is 1 and byte 256 is 2. A byte depends on index and seed alone, so a shorter pattern is a
// prefix of a longer one.
std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t seed = 1) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
  return bytes;
}

TEST(InitialDataBuffer, FillsWholeRowsAndStopsAtTheBufferEnd) {
  std::vector<std::uint8_t> buffer(0x2000, 0xAA);
  InitialDataBuffer(buffer, 0, 0x11);
  EXPECT_EQ(buffer[15], 0x11);
  EXPECT_EQ(buffer[16], 0xAA);
  // The second argument is the last row, counted from 0 and included, at 16 bytes a row: 0x1FF
  // gives 512 rows, exactly the 0x2000 bytes here.
  InitialDataBuffer(buffer, 0x1FF, 0x00);
  EXPECT_EQ(std::accumulate(buffer.begin(), buffer.end(), 0u), 0u);
  InitialDataBuffer(buffer, 0xFFFF, 0xFF);  // far more rows than the buffer has
  EXPECT_EQ(buffer.back(), 0xFF);
}

TEST(BinaryFile, LoadsFromIndexZeroAndKeepsTheFillBeyond) {
  TempDir dir;
  const auto file = dir / "a.bin";
  WriteFile(file, Pattern(5001));
  std::vector<std::uint8_t> buffer(kMiB, 0xEE);
  std::uint32_t loadEnd = 0;
  ASSERT_TRUE(DoOpenFile_BIN_Routine(file, buffer, loadEnd).ok);
  // The end is the last loaded index, not a count.
  EXPECT_EQ(loadEnd, 5000u);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 5001, Pattern(5001).begin()));
  EXPECT_EQ(buffer[5001], 0xEE);

  WriteFile(file, std::string());
  // A non-zero preset, so that the 0 expected for an empty file must come from the routine.
  loadEnd = 7;
  ASSERT_TRUE(DoOpenFile_BIN_Routine(file, buffer, loadEnd).ok);
  EXPECT_EQ(loadEnd, 0u);
}

TEST(BinaryFile, RefusesAFileLargerThanTheBuffer) {
  TempDir dir;
  const auto file = dir / "big.bin";
  WriteFile(file, Pattern(kMiB + 1));
  std::vector<std::uint8_t> buffer(kMiB, 0);
  std::uint32_t loadEnd = 0;
  const Result r = DoOpenFile_BIN_Routine(file, buffer, loadEnd);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, file.string() + ": file is larger than the 1 MiB buffer");
  EXPECT_EQ(r.code, Error::kTooLarge);

  WriteFile(file, Pattern(kMiB));  // exactly the buffer fits
  EXPECT_TRUE(DoOpenFile_BIN_Routine(file, buffer, loadEnd).ok);
  EXPECT_EQ(loadEnd, kMiB - 1);
}

TEST(Readers, MissingFileIsNamed) {
  TempDir dir;
  const auto file = dir / "missing.hex";
  std::vector<std::uint8_t> buffer(kMiB, 0);
  // Distinct non-zero presets reveal a routine that clears or swaps its outputs before it fails; a
  // failed open must leave them alone.
  std::uint32_t start = 1, end = 2;
  const std::string expected = file.string() + ": cannot open file (No such file or directory)";
  EXPECT_EQ(DoOpenFile_HEX_Routine(file, buffer, start, end).error, expected);
  EXPECT_EQ(DoOpenFile_S19_Routine(file, buffer, start, end).error, expected);
  EXPECT_EQ(DoOpenFile_BIN_Routine(file, buffer, end).error, expected);
  std::uint32_t last = 0xFFF;
  EXPECT_EQ(DoOpenBinFileMaxLenRT(file, buffer, last).error, expected);
  EXPECT_EQ(DoOpenFile_HEX_Routine(file, buffer, start, end).code, Error::kCannotRead);
  EXPECT_EQ(DoOpenBinFileMaxLenRT(file, buffer, last).code, Error::kCannotRead);
  EXPECT_EQ(start, 1u);
  EXPECT_EQ(end, 2u);
  EXPECT_EQ(last, 0xFFFu);
}

TEST(Readers, ReportDataRangeAndNameTheFileInFaults) {
  using testing_records::IntelRecord;
  TempDir dir;
  const auto file = dir / "a.hex";
  // The higher address comes first in the file, so the range has to be a minimum and a maximum
  // over the records: 0x40 from the second one, 0x100 + 2 - 1 = 0x101 from the first.
  WriteFile(file, IntelRecord(0, 0x100, {1, 2}) + "\n" + IntelRecord(0, 0x40, {3}) + "\n" +
                      testing_records::IntelEof() + "\n");
  std::vector<std::uint8_t> buffer(kMiB, 0);
  std::uint32_t start = 0, end = 0;
  ASSERT_TRUE(DoOpenFile_HEX_Routine(file, buffer, start, end).ok);
  EXPECT_EQ(start, 0x40u);
  EXPECT_EQ(end, 0x101u);

  // The bytes 01 00 00 00 01 add up to 2, so the right checksum is FE and FF is refused.
  WriteFile(file, IntelRecord(0, 0x100, {1, 2}) + "\n:0100000001FF\n");
  const Result r = DoOpenFile_HEX_Routine(file, buffer, start, end);
  EXPECT_EQ(r.error, file.string() + ":2: checksum mismatch");
  // The parts a caller can act on: which line, and what was wrong with it.
  EXPECT_EQ(r.code, Error::kBadLine);
  EXPECT_EQ(r.file, file.string());
  EXPECT_EQ(r.line, 2u);
  EXPECT_EQ(r.detail, "checksum mismatch");
}

// A file much larger than one read chunk, its last line without a line end, must load the
// same as the text parsed in one piece: lines cut by a chunk boundary are put back together.
TEST(Readers, FileReadInChunksEqualsTextReadWhole) {
  using testing_records::IntelRecord;
  std::string text;
  const auto bytes = Pattern(0x30000, 3);
  // No 16-bit base equals this value, so the first pass writes a base record even for base 0.
  std::uint32_t base = 0xFFFFFFFF;
  for (std::uint32_t a = 0; a < bytes.size(); a += 24) {
    if (a >> 16 != base) {
      base = a >> 16;
      text += IntelRecord(4, 0, {0, static_cast<std::uint8_t>(base)}) + "\r\n";
    }
    // 0x30000 is 8192 times 24, so the last slice ends exactly at the end of bytes. 24 does not
    // divide 0x10000, so the record at 0xFFF0 runs on to 0x10007 under the old base.
    text +=
        IntelRecord(0, static_cast<std::uint16_t>(a), {bytes.begin() + a, bytes.begin() + a + 24}) +
        "\r\n";
  }
  text += testing_records::IntelEof();
  TempDir dir;
  const auto file = dir / "chunks.hex";
  WriteFile(file, text);

  std::vector<std::uint8_t> fromFile(kMiB, 0), fromText(kMiB, 0);
  std::uint32_t start = 0, end = 0;
  const Result r = DoOpenFile_HEX_Routine(file, fromFile, start, end);
  ASSERT_TRUE(r.ok) << r.error;
  IntelHexReader reader(fromText);
  ASSERT_TRUE(ReadLines(text, "t", reader).ok);
  EXPECT_EQ(fromFile, fromText);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), fromFile.begin()));
  EXPECT_EQ(end, 0x2FFFFu);
}

TEST(Readers, RefuseAnEndlessLine) {
  TempDir dir;
  const auto file = dir / "long.s19";
  WriteFile(file, "S1\n" + std::string(70000, '0') + "\n");
  std::vector<std::uint8_t> buffer(kMiB, 0);
  std::uint32_t start = 0, end = 0;
  EXPECT_EQ(DoOpenFile_S19_Routine(file, buffer, start, end).error,
            file.string() + ":1: record length does not match");
  WriteFile(file, std::string(70000, '0') + "\n");
  const Result tooLong = DoOpenFile_S19_Routine(file, buffer, start, end);
  EXPECT_EQ(tooLong.error, file.string() + ":1: line too long");
  EXPECT_EQ(tooLong.code, Error::kBadLine);
}

TEST(BinFileMaxLen, CutsAtTheLimitAndReportsTheLastIndex) {
  TempDir dir;
  const auto file = dir / "boot.bin";
  std::vector<std::uint8_t> buffer(0x2000, 0);
  // 0xFFFFFFFF for the empty file is size - 1 wrapped round in 32 bits, whereas
  // DoOpenFile_BIN_Routine reports 0.
  struct Case {
    std::size_t fileSize;
    std::uint32_t lastIndex;
  } cases[] = {{5000, 0xFFF}, {4096, 0xFFF}, {100, 99}, {0, 0xFFFFFFFF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fileSize);
    std::fill(buffer.begin(), buffer.end(), 0);
    WriteFile(file, Pattern(c.fileSize, 9));
    // Goes in as the highest index that may be loaded and comes back as the last index loaded. It
    // is set afresh in each pass, or the 99 from the 100-byte file would become the next limit.
    std::uint32_t last = 0xFFF;
    ASSERT_TRUE(DoOpenBinFileMaxLenRT(file, buffer, last).ok);
    EXPECT_EQ(last, c.lastIndex);
    const std::size_t loaded = std::min<std::size_t>(c.fileSize, 4096);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + loaded, Pattern(loaded, 9).begin()));
    // The 5000-byte pattern holds 25 at index 4096, so a load past the limit would change this
    // zero.
    EXPECT_EQ(buffer[4096], 0);
  }
}

TEST(SaveToBinaryFile, WritesTheClampedInclusiveRange) {
  TempDir dir;
  const auto file = dir / "out.bin";
  const auto bytes = Pattern(16);
  ASSERT_TRUE(DoSaveToBinaryFile(file, bytes, 2, 5).ok);
  EXPECT_EQ(ReadFile(file), std::vector<std::uint8_t>(bytes.begin() + 2, bytes.begin() + 6));
  ASSERT_TRUE(DoSaveToBinaryFile(file, bytes, 0, 0xFFFFFFFF).ok);
  EXPECT_EQ(ReadFile(file), bytes);
  // A start beyond the end is no error but gives an empty file, and the 16 bytes saved before must
  // be gone.
  ASSERT_TRUE(DoSaveToBinaryFile(file, bytes, 5, 4).ok);
  EXPECT_TRUE(ReadFile(file).empty());

  const auto bad = dir / "no_such_folder" / "out.bin";
  const Result unwritten = DoSaveToBinaryFile(bad, bytes, 0, 15);
  EXPECT_EQ(unwritten.error, bad.string() + ": cannot create file (No such file or directory)");
  EXPECT_EQ(unwritten.code, Error::kCannotWrite);
}

}  // namespace
}  // namespace velmir::image
