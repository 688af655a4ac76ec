// The readers must load exactly what srec_cat and objcopy write, and agree byte for byte
// with srec_cat reading the same file back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <sstream>
#include <vector>

#include "image/library.h"
#include "temp_dir.h"

namespace velmir::image {
namespace {

using testing_files::ReadFile;
using testing_files::TempDir;
using testing_files::WriteFile;

// Size of the buffer the readers load into and of the expected images; a case's addresses must
// stay below it.
constexpr std::size_t kMiB = 1024 * 1024;

enum class Kind { kIntel, kSRecord };

struct Region {
  std::uint32_t address;
  std::vector<std::uint8_t> bytes;
};

// Random regions with random gaps between them, inside [0, limit); count 0 fills it all.
std::vector<Region> RandomRegions(std::mt19937& rng, std::uint32_t limit, int count) {
  // The dense cases use this branch: one region from 0 to limit - 1, with no gap.
  if (count == 0) {
    Region whole{0, std::vector<std::uint8_t>(limit)};
    for (auto& b : whole.bytes) b = static_cast<std::uint8_t>(rng());
    return {whole};
  }
  std::vector<std::uint32_t> cuts;
  for (int i = 0; i < 2 * count; ++i) cuts.push_back(rng() % limit);
  cuts.push_back(limit - 1);  // reach the very last address sometimes
  std::sort(cuts.begin(), cuts.end());
  // Distinct cuts keep the regions apart, since two regions sharing an address could hold
  // different bytes for it.
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  std::vector<Region> regions;
  // Neighbouring cuts pair up as the first and last address of a region, both included: 3, 7, 12,
  // 20 gives 3 to 7 (5 bytes) and 12 to 20 (9 bytes). A last cut without a partner is left out.
  for (std::size_t i = 0; i + 1 < cuts.size(); i += 2) {
    Region r{cuts[i], std::vector<std::uint8_t>(cuts[i + 1] - cuts[i] + 1)};
    for (auto& b : r.bytes) b = static_cast<std::uint8_t>(rng());
    regions.push_back(std::move(r));
  }
  return regions;
}

std::vector<std::string> Lines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    // The carriage return goes here so that shuffled files are written back with plain newlines;
    // blank lines go too, because ShuffleRecords indexes into each line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// Puts the data records in random order. An Intel data record takes the address record in
// force before it along, so every record still lands where it did.
void ShuffleRecords(const std::filesystem::path& file, Kind kind, std::mt19937& rng) {
  std::vector<std::string> head, body, tail;
  // An extended linear address record for upper half 0; its bytes sum to 02 + 04 = 06, hence the
  // checksum FA. Data records that come before any address record need it, or after the shuffle
  // they would take the base of whatever record landed in front of them.
  std::string base = ":020000040000FA";
  for (const std::string& line : Lines(file)) {
    if (kind == Kind::kIntel) {
      // The type follows the colon, two length digits and four address digits, so it starts at
      // index 7.
      const std::string type = line.substr(7, 2);
      if (type == "02" || type == "04") {
        base = line;
      } else if (type == "00") {
        // Both lines form one element, so the shuffle cannot part a data record from its base.
        body.push_back(base + "\n" + line);
      } else {
        tail.push_back(line);  // start addresses, then the end-of-file record
      }
    } else {
      const char type = line[1];
      if (type == '0') {
        head.push_back(line);
      } else if (type >= '1' && type <= '3') {
        // S1 to S3 records carry their full address and can move on their own.
        body.push_back(line);
      } else {
        tail.push_back(line);
      }
    }
  }
  std::shuffle(body.begin(), body.end(), rng);
  // Lines() has read the whole file by now; opening it with trunc any earlier would empty it
  // before it was read.
  std::ofstream out(file, std::ios::trunc);
  // The tail stays last because data after an Intel end record is refused.
  for (const auto* part : {&head, &body, &tail}) {
    for (const std::string& line : *part) out << line << "\n";
  }
}

// Runs a tool; its complaints (srec_cat warns about shuffled records) go to a log that is
// only shown when it fails.
void RunTool(const TempDir& dir, const std::string& command) {
  const auto log = dir / "tool.log";
  // The shell's status is nonzero also when the tool is not installed, so a missing srec_cat or
  // objcopy fails the test and does not skip it.
  const int rc = std::system((command + " 2>'" + log.string() + "'").c_str());
  const auto text = ReadFile(log);
  ASSERT_EQ(rc, 0) << command << "\n" << std::string(text.begin(), text.end());
}

// Loads file with our reader into a zeroed buffer; checks it against expected and against
// srec_cat's own reading of the file.
void CheckLoad(const TempDir& dir, const std::filesystem::path& file, Kind kind,
               const std::vector<std::uint8_t>& expected) {
  // Zeros match the gaps in expected, so a byte written to a wrong address shows up as well as a
  // missing one.
  std::vector<std::uint8_t> buffer(kMiB, 0);
  std::uint32_t start = 0, end = 0;
  const Result r = kind == Kind::kIntel ? DoOpenFile_HEX_Routine(file, buffer, start, end)
                                        : DoOpenFile_S19_Routine(file, buffer, start, end);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_TRUE(buffer == expected) << "loaded buffer differs from the source image";

  const auto ref = dir / "ref.bin";
  RunTool(dir, "srec_cat '" + file.string() + "' " +
                   (kind == Kind::kIntel ? "-intel" : "-motorola") + " -o '" + ref.string() +
                   "' -binary");
  const auto theirs = ReadFile(ref);
  // srec_cat's binary output runs from address 0 to the highest address with data, and end is that
  // last address, inclusive. The sizes must agree before the bytes are compared, and end is
  // widened before 1 is added.
  ASSERT_EQ(theirs.size(), std::size_t{end} + 1);
  EXPECT_TRUE(std::equal(theirs.begin(), theirs.end(), buffer.begin()))
      << "srec_cat reads the file differently";
}

// limit must fit the address length in output: two address bytes reach 0xFFFF, hence 0x10000 for
// i8hex and s19. regions 0 means one region filling everything. blockSize is the data bytes per
// record: 255 is the most an Intel length byte holds, and 250 for S3 because its count also covers
// 4 address bytes and 1 checksum byte, 255 in all.
struct SrecCatCase {
  const char* name;
  Kind kind;
  const char* output;   // srec_cat output arguments
  std::uint32_t limit;  // addresses below this
  int regions;
  int blockSize;
  bool shuffle;
};

class SrecCatInterop : public testing::TestWithParam<SrecCatCase> {};

TEST_P(SrecCatInterop, LoadsTheSourceImage) {
  const SrecCatCase& c = GetParam();
  TempDir dir;
  // Seeding from the name gives a case the same data on a rerun with the same library; renaming a
  // case changes its data. The same generator later drives the shuffle.
  std::mt19937 rng(static_cast<unsigned>(std::hash<std::string>{}(c.name)));
  const auto regions = RandomRegions(rng, c.limit, c.regions);
  std::vector<std::uint8_t> expected(kMiB, 0);
  std::ostringstream cmd;
  cmd << "srec_cat";
  for (std::size_t i = 0; i < regions.size(); ++i) {
    std::string name = "r";  // appended: GCC 12 at -O3 warns falsely on "r" + string
    name += std::to_string(i);
    name += ".bin";
    const auto part = dir / name;
    WriteFile(part, regions[i].bytes);
    // The expected image is built from the regions themselves, not from a tool's output, so
    // srec_cat and the reader cannot agree on a shared error unnoticed.
    std::copy(regions[i].bytes.begin(), regions[i].bytes.end(),
              expected.begin() + regions[i].address);
    cmd << " '" << part.string() << "' -binary -offset " << regions[i].address;
  }
  const auto file = dir / "image.txt";
  cmd << " -o '" << file.string() << "' " << c.output << " -obs " << c.blockSize;
  RunTool(dir, cmd.str());
  // Shuffling comes after srec_cat has written the file and before the load, so our reader and
  // srec_cat's both read the shuffled records.
  if (c.shuffle) ShuffleRecords(file, c.kind, rng);
  CheckLoad(dir, file, c.kind, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SrecCatInterop,
    testing::Values(
        SrecCatCase{"i8hex", Kind::kIntel, "-intel -address-length=2", 0x10000, 6, 16, false},
        SrecCatCase{"i16hex", Kind::kIntel, "-intel -address-length=3", kMiB, 8, 32, false},
        SrecCatCase{"i16hexShuffled", Kind::kIntel, "-intel -address-length=3", kMiB, 8, 16, true},
        SrecCatCase{"i32hex", Kind::kIntel, "-intel -address-length=4", kMiB, 8, 255, false},
        SrecCatCase{"i32hexShuffled", Kind::kIntel, "-intel -address-length=4", kMiB, 5, 16, true},
        SrecCatCase{"i32hexDense", Kind::kIntel, "-intel", kMiB, 0, 16, false},
        SrecCatCase{"s19", Kind::kSRecord, "-motorola -address-length=2", 0x10000, 6, 16, false},
        SrecCatCase{"s19Shuffled", Kind::kSRecord, "-motorola -address-length=2", 0x10000, 6, 32,
                    true},
        SrecCatCase{"s28", Kind::kSRecord, "-motorola -address-length=3", kMiB, 8, 64, false},
        SrecCatCase{"s37", Kind::kSRecord, "-motorola -address-length=4", kMiB, 8, 250, false},
        SrecCatCase{"s37Shuffled", Kind::kSRecord, "-motorola -address-length=4", kMiB, 8, 16,
                    true},
        SrecCatCase{"s37Dense", Kind::kSRecord, "-motorola -address-length=4", kMiB, 0, 16, false},
        SrecCatCase{"s37StartAddress", Kind::kSRecord,
                    "-motorola -address-length=4 -execution-start-address=0x1234", kMiB, 3, 32,
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

// address + size must not exceed kMiB, or the copy into expected would run past its end: ihexHigh
// ends at 0x12345 + 0xE0000 = 0xF2345, and srecForceS3 fills the buffer exactly.
struct ObjcopyCase {
  const char* name;
  Kind kind;
  const char* output;
  std::uint32_t address;
  std::size_t size;
};

class ObjcopyInterop : public testing::TestWithParam<ObjcopyCase> {};

TEST_P(ObjcopyInterop, LoadsTheSourceImage) {
  const ObjcopyCase& c = GetParam();
  TempDir dir;
  std::mt19937 rng(c.address + static_cast<unsigned>(c.size));
  std::vector<std::uint8_t> bytes(c.size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  const auto source = dir / "source.bin";
  WriteFile(source, bytes);
  std::vector<std::uint8_t> expected(kMiB, 0);
  std::copy(bytes.begin(), bytes.end(), expected.begin() + c.address);
  const auto file = dir / "image.txt";
  // A raw binary input starts at address 0, so --change-addresses by c.address places it where
  // expected holds it.
  RunTool(dir, "objcopy -I binary " + std::string(c.output) + " --change-addresses " +
                   std::to_string(c.address) + " '" + source.string() + "' '" + file.string() +
                   "'");
  CheckLoad(dir, file, c.kind, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ObjcopyInterop,
    testing::Values(ObjcopyCase{"ihexLow", Kind::kIntel, "-O ihex", 0x100, 0x3000},
                    ObjcopyCase{"ihexHigh", Kind::kIntel, "-O ihex", 0x12345, 0xE0000},
                    ObjcopyCase{"srec", Kind::kSRecord, "-O srec", 0x10, 0x8000},
                    ObjcopyCase{"srecHigh", Kind::kSRecord, "-O srec --srec-len=40", 0x54321,
                                0x20000},
                    ObjcopyCase{"srecForceS3", Kind::kSRecord, "-O srec --srec-forceS3", 0, kMiB}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmir::image
