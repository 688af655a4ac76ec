/*
 * Checks the files the simulator writes: sample bootloaders, application images in three formats,
 * and the dump of a unit's state. Intel HEX and S-record text is decoded by the readers here into
 * maps from address to byte, flattened into plain bytes and compared with the binary file of the
 * same sample. Where srec_cat is installed it decodes the same files as a second opinion. Each
 * fixture test works in a temporary directory of its own, removed when it ends.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "sim/dump.h"
#include "sim/samples.h"

namespace velmir::sim {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A file that cannot be opened gives an empty result and no error, so callers notice it through
// their checks on size or content.
Bytes ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), {});
}

std::string ReadText(const fs::path& path) {
  const Bytes b = ReadFile(path);
  return std::string(b.begin(), b.end());
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the name has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/velmir-sim-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Reads a field of fixed width, counted in characters: a byte takes 2 digits and a 16-bit address
// 4. A position past the end of the line throws, which fails the test.
unsigned Hex(const std::string& s, std::size_t at, std::size_t digits) {
  return static_cast<unsigned>(std::stoul(s.substr(at, digits), nullptr, 16));
}

// Minimal readers that insist on correct checksums, so the writers are checked against the
// published formats rather than against themselves.
std::map<std::uint32_t, std::uint8_t> ParseIntelHex(const std::string& text) {
  std::map<std::uint32_t, std::uint8_t> mem;
  std::istringstream in(text);
  std::string line;
  // The upper 16 address bits stay in force for the data records that follow, until another type 4
  // record changes them.
  std::uint32_t upper = 0;
  bool ended = false;
  while (std::getline(in, line)) {
    EXPECT_FALSE(ended) << "record after end: " << line;
    EXPECT_EQ(line[0], ':');
    const unsigned count = Hex(line, 1, 2);
    // The fixed 11 characters are the colon, 2 for the count, 4 for the address, 2 for the type
    // and 2 for the checksum.
    EXPECT_EQ(line.size(), 11 + 2 * count);
    unsigned sum = 0;
    for (std::size_t i = 1; i < line.size(); i += 2) sum += Hex(line, i, 2);
    // The checksum is the two's complement of the other bytes, so with it included the low byte of
    // the sum is 0. For :020000040001F9 that is 02 + 04 + 01 + F9 = 0x100.
    EXPECT_EQ(sum & 0xFF, 0U) << line;
    const unsigned address = Hex(line, 3, 4);
    const unsigned type = Hex(line, 7, 2);
    if (type == 0) {
      for (unsigned k = 0; k < count; ++k) {
        mem[(upper << 16) + address + k] = static_cast<std::uint8_t>(Hex(line, 9 + 2 * k, 2));
      }
    } else if (type == 4) {
      upper = Hex(line, 9, 4);
    } else {
      // Besides data and upper address, the end record is the one type accepted, so a writer that
      // starts using another type fails here.
      EXPECT_EQ(type, 1U);
      ended = true;
    }
  }
  EXPECT_TRUE(ended);
  return mem;
}

std::map<std::uint32_t, std::uint8_t> ParseSRecord(const std::string& text, std::string& header) {
  std::map<std::uint32_t, std::uint8_t> mem;
  std::istringstream in(text);
  std::string line;
  bool ended = false;
  while (std::getline(in, line)) {
    EXPECT_EQ(line[0], 'S');
    const char type = line[1];
    const unsigned count = Hex(line, 2, 2);
    // The count covers address, data and checksum, so just the S, the type and the two count
    // digits come on top.
    EXPECT_EQ(line.size(), 4 + 2 * count);
    unsigned sum = 0;
    for (std::size_t i = 2; i < line.size(); i += 2) sum += Hex(line, i, 2);
    // S-records use the one's complement, so the sum ends in 0xFF where Intel HEX ends in 0. The
    // count byte is part of it.
    EXPECT_EQ(sum & 0xFF, 0xFFU) << line;
    // The type sets the width of the address: 2 bytes for S0, S1 and S9, 3 for S2 and S8, 4 for
    // the rest.
    const std::size_t addressBytes = type == '0' || type == '1' || type == '9' ? 2
                                     : type == '2' || type == '8'              ? 3
                                                                               : 4;
    const unsigned address = Hex(line, 4, 2 * addressBytes);
    const std::size_t dataAt = 4 + 2 * addressBytes;
    // Takes off the address and the checksum byte. An S1 record with a count of 19 carries 19 - 2
    // - 1 = 16 data bytes.
    const std::size_t dataCount = count - addressBytes - 1;
    for (std::size_t k = 0; k < dataCount; ++k) {
      const auto b = static_cast<std::uint8_t>(Hex(line, dataAt + 2 * k, 2));
      if (type == '0') {
        // The text is appended, so the caller has to pass an empty string to compare it with the
        // expected name.
        header.push_back(static_cast<char>(b));
      } else if (type >= '1' && type <= '3') {
        mem[address + static_cast<std::uint32_t>(k)] = b;
      }
    }
    if (type >= '7') ended = true;
  }
  EXPECT_TRUE(ended);
  return mem;
}

// Relies on the map being sorted by address. The image must start at 0 and have no holes, because
// the plain bytes no longer carry addresses.
Bytes Flatten(const std::map<std::uint32_t, std::uint8_t>& mem) {
  Bytes out;
  std::uint32_t expected = 0;
  for (const auto& [address, b] : mem) {
    EXPECT_EQ(address, expected) << "gap in the image";
    expected = address + 1;
    out.push_back(b);
  }
  return out;
}

using SamplesTest = TempDir;

TEST_F(SamplesTest, BootloaderFilesUnderTheirExactNames) {
  std::string error;
  ASSERT_TRUE(WriteSamples(dir_, error)) << error;
  const char* names[] = {"MT5715_BootloaderV3.bin", "MT5725_BootloaderV4.bin",
                         "MT5705_BootLoaderV1.bin", "MT5728_BootLoaderV0.bin",
                         "MT581x_BootloaderV1.bin"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const Bytes file = ReadFile(dir_ / name);
    ASSERT_GE(file.size(), 2048U);
    ASSERT_LE(file.size(), 4096U);
    EXPECT_EQ(file.size() % 4, 0U);
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    const bool reversed = std::string(name).rfind("MT5715", 0) == 0;
    // Read in the unit's order, every sample starts with the marker; no byte is 0x00, so the
    // gang programmer measures the whole file.
    const Bytes logical = reversed ? Bytes(file.rbegin(), file.rend()) : file;
    EXPECT_EQ(std::string(logical.begin(), logical.begin() + 26), kSampleMarker);
    EXPECT_EQ(std::count(file.begin(), file.end(), 0), 0);
  }
  const Bytes mt5715 = ReadFile(dir_ / names[0]);
  EXPECT_NE(std::string(mt5715.begin(), mt5715.begin() + 26), kSampleMarker)
      << "the MT5715 file is stored back to front";
}

TEST_F(SamplesTest, ApplicationImagesAgreeAcrossFormats) {
  std::string error;
  ASSERT_TRUE(WriteSamples(dir_, error)) << error;
  // The tool is optional: without it the readers above are the only check on the text formats.
  const bool haveSrecCat = std::system("command -v srec_cat >/dev/null 2>&1") == 0;
  for (const AppSample& sample : kAppSamples) {
    SCOPED_TRACE(sample.baseName);
    const std::string base = sample.baseName;
    const Bytes bin = ReadFile(dir_ / (base + ".bin"));
    // Has to stop the test on a mismatch, since the next lines read the first 26 bytes and the
    // last one.
    ASSERT_EQ(bin.size(), sample.size);
    EXPECT_EQ(std::string(bin.begin(), bin.begin() + 26), kSampleMarker);
    EXPECT_NE(bin.back(), 0) << "trailing zeros would shrink the measured size";
    EXPECT_EQ(Flatten(ParseIntelHex(ReadText(dir_ / (base + ".hex")))), bin);
    std::string header;
    EXPECT_EQ(Flatten(ParseSRecord(ReadText(dir_ / (base + ".s19")), header)), bin);
    EXPECT_EQ(header, base);
    if (haveSrecCat) {
      for (const auto& [ext, format] :
           {std::pair{".hex", "-intel"}, std::pair{".s19", "-motorola"}}) {
        const fs::path out = dir_ / (base + ext + ".out");
        const std::string cmd = "srec_cat " + (dir_ / (base + ext)).string() + " " + format +
                                " -o " + out.string() + " -binary";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        EXPECT_EQ(ReadFile(out), bin) << ext;
      }
    }
  }
  EXPECT_NE(ReadText(dir_ / "README.txt").find(kSampleMarker), std::string::npos);
}

TEST(SampleWriters, AddressesBeyondSixteenBits) {
  const Bytes data(40, 0xA5);
  // From 0xFFF8 there are 8 bytes up to the 64 KB boundary and 32 after it, the last at 0x1001F.
  const std::string hex = ToIntelHex(data, 0xFFF8);
  // Crossing 64 KB needs an extended address record, and no record spans the boundary.
  EXPECT_NE(hex.find(":020000040001F9"), std::string::npos) << hex;
  const auto mem = ParseIntelHex(hex);
  // The map keeps one entry for an address, so 40 entries also mean that no two bytes landed on
  // the same one.
  ASSERT_EQ(mem.size(), 40U);
  EXPECT_EQ(mem.begin()->first, 0xFFF8U);
  EXPECT_EQ(mem.rbegin()->first, 0xFFF8U + 39);

  std::string header;
  const std::string srec = ToSRecord(data, 0x123456, "h");
  EXPECT_EQ(srec.substr(0, 2), "S0");
  // 0x123456 needs three address bytes, which calls for S2 data records and the matching S8 end
  // record.
  EXPECT_NE(srec.find("\nS2"), std::string::npos);
  EXPECT_NE(srec.find("\nS8"), std::string::npos);
  const auto smem = ParseSRecord(srec, header);
  ASSERT_EQ(smem.size(), 40U);
  EXPECT_EQ(smem.begin()->first, 0x123456U);
}

using DumpTest = TempDir;

TEST_F(DumpTest, WritesStorageMemorySettingsAndCounters) {
  auto state = std::make_unique<UnitState>();
  UnitConfig config;
  config.name = "Velmir200-MT V14";
  state->counters.unknownCommands = 3;
  state->jobStorage[kAppStorageSize] = 0x12;  // first bootloader byte behind a 64 KB job
  std::string error;
  ASSERT_TRUE(WriteUnitDump(dir_, 2, *state, config, error)) << error;
  const fs::path unit = dir_ / "unit2";
  const Bytes job = ReadFile(unit / "job.bin");
  // 64 KB for the application and 4 KB for the bootloader behind it.
  ASSERT_EQ(job.size(), 68U * 1024);
  EXPECT_EQ(job[0], 0xFF);
  EXPECT_EQ(job[kAppStorageSize], 0x12);
  EXPECT_EQ(ReadFile(unit / "chip.bin"), Bytes(64 * 1024, 0xFF));
  EXPECT_EQ(ReadFile(unit / "settings.bin").size(), 96U);
  // settings.bin has its 96 bytes even now. The text goes by settingsReceived, which is why the
  // flag is set before the fields are checked below.
  EXPECT_EQ(ReadText(unit / "settings.txt"), "no settings block received\n");
  const std::string counters = ReadText(unit / "counters.txt");
  EXPECT_NE(counters.find("name=Velmir200-MT V14\n"), std::string::npos);
  EXPECT_NE(counters.find("unknown_commands=3\n"), std::string::npos);
  EXPECT_NE(counters.find("unplugged=0\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(unit / "job.bin.tmp"));

  // A received block is shown field by field, little-endian.
  state->settingsReceived = true;
  // The low byte comes first: E8 at 68 and 03 at 69 make 0x03E8, which is 1000.
  state->settings[68] = 0xE8;
  state->settings[69] = 0x03;
  state->settings[58] = 0xAC;
  const std::string text = DescribeSettings(*state);
  EXPECT_NE(text.find("QuantityLimit  @68 = 0x000003E8 (1000)"), std::string::npos) << text;
  EXPECT_NE(text.find("DeviceAddress  @58 = 0xAC (172)"), std::string::npos) << text;
}

}  // namespace
}  // namespace velmir::sim
