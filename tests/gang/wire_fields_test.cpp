// Every request of Download, Program, monitoring and Read Chip through the core, read by the
// independent wire decoder and compared field by field with what the test computes from the
// files and options it gave: the in-memory counterpart of the end-to-end wire tests, fast
// enough for scripts/mutate.sh to run on every mutation.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/wire_decoder.h"
#include "tests/support/wire_expect.h"
#include "unit_bench.h"

namespace velmir::gang::testing {
namespace {

namespace wire = velmir::test::wire;

struct WireCase {
  const char* label;
  std::size_t series;
  const char* name;
  std::size_t imageSize;
  wire::FormChoice form;
};

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

// The form as the operator would set it to get `f`.
FormOptions FormFor(const wire::FormChoice& f) {
  FormOptions form;
  form.RadioGpVolt = f.voltageIndex;
  form.RadioGroupSpd = f.clockIndex;
  form.SpinEditVddTim = f.powerOnMs;
  form.SpinEditPwDnTim = f.powerDownMs;
  form.CheckBoxPow = f.shutVdd;
  form.ChkBoxNotBlkErr = f.notBlankError;
  form.CheckBoxAut = f.autoDetect;
  form.SpinEditIn = f.chipInMs;
  form.SpinEditOut = f.takeOffMs;
  form.ChkBoxOscOut = f.clockOut;
  form.CheckBoxHVP = f.hvp;
  form.ChkBoxNumb = f.quantityOn;
  form.SpinEditNumb = static_cast<int>(f.quantity);
  form.sn.CheckBoxSN = f.snOn;
  form.sn.SNEdit = Hex(f.snStart);
  form.sn.GainEdit = std::to_string(f.snIncrement);
  form.sn.AddrEdit = Hex(f.snAddress);
  form.sn.ChkBoxStrSN = f.snAscii;
  form.sn.ChkBoxSNDP = f.snDecimal;
  return form;
}

wire::FormChoice Changed(std::uint8_t address) {
  wire::FormChoice f;
  f.voltageIndex = 2;
  f.clockIndex = 0;
  f.powerOnMs = 1990;
  f.powerDownMs = 120;
  f.shutVdd = false;
  f.notBlankError = true;
  f.autoDetect = true;
  f.chipInMs = 1500;
  f.takeOffMs = 305;
  f.clockOut = false;
  f.hvp = true;
  f.quantityOn = true;
  f.quantity = 0x12345;
  f.deviceAddress = address;
  f.snOn = true;
  f.snStart = 0xA1B2C3D4;
  f.snIncrement = 0x1234;
  f.snAddress = 0x00012FF0;
  f.snAscii = true;
  f.snDecimal = false;
  f.fixedData = {{0x0FFE, "ID:7"}};
  return f;
}

const WireCase kCases[] = {
    {"MT57Defaults", 0, "MT5725xx", 15000, wire::FormChoice{}},
    {"MT57SmallImageChanged", 0, "MT5705xx", 5001, Changed(0x5A)},
    {"MT58TypedNameChanged", 1, "Typed by hand: MT5815 line 4", 9000, Changed(0xA7)},
};

class WireFields : public ::testing::TestWithParam<WireCase> {};

TEST_P(WireFields, EveryRequestCarriesTheJob) {
  const WireCase& c = GetParam();
  UnitBench bench(2);
  const std::optional<wire::ChipRow> row = wire::RowFor(c.series == 1, c.name);
  ASSERT_TRUE(row.has_value());
  // A bootloader that ends in a partial word, and an image without zero bytes.
  std::vector<std::uint8_t> boot(2046);
  for (std::size_t i = 0; i < boot.size(); ++i) boot[i] = static_cast<std::uint8_t>(7 + i * 13);
  for (auto& b : boot) b = b == 0 ? 1 : b;
  image::testing_files::WriteFile(bench.dir / row->bootFile, boot);
  std::vector<std::uint8_t> app(c.imageSize);
  for (std::size_t i = 0; i < app.size(); ++i)
    app[i] = static_cast<std::uint8_t>(1 + (i * 7) % 253);
  image::testing_files::WriteFile(bench.dir / "app.bin", app);

  GangCore& core = bench.core();
  core.ChooseChip(0, "MT5725xx");  // an earlier chip: the shown name changes below
  core.ChooseChip(c.series, c.name);
  core.LoadAppImage(bench.dir / "app.bin");
  ASSERT_EQ(core.Image().ImageLoaded, 1);
  for (const auto& [address, text] : c.form.fixedData) {
    ASSERT_TRUE(core.WriteFixedData(Hex(address), text));
  }
  FormOptions form = FormFor(c.form);
  form.EditDevAddr = Hex(c.form.deviceAddress.value_or(row->deviceAddress));

  core.Download(form);
  bench.Pump();
  core.Program(form);
  bench.Pump();
  core.StartMonitoring();
  bench.Pump();
  core.ReadChip(form);
  bench.Pump();
  EXPECT_TRUE(bench.shell.boxes.empty());
  ASSERT_EQ(bench.unit(1).State().counters.chipReads, row->memKb / 4U);

  const wire::Expected job = wire::ExpectJob(*row, c.name, app, boot, c.form);
  auto sent = [&](int device) {
    wire::Bytes stream;
    for (const auto& write : bench.port(device).writes) {
      stream.insert(stream.end(), write.begin(), write.end());
    }
    return wire::DecodeStream(stream, device);
  };
  using Op = wire::Operation;
  {
    SCOPED_TRACE("device 1");
    wire::ExpectOperations(sent(1), {{Op::kDownload, &job},
                                     {Op::kProgram, &job},
                                     {Op::kMonitoring, &job},
                                     {Op::kReadChip, &job}});
  }
  {
    SCOPED_TRACE("device 2");
    wire::ExpectOperations(sent(2),
                           {{Op::kDownload, &job}, {Op::kProgram, &job}, {Op::kMonitoring, &job}});
  }
}

INSTANTIATE_TEST_SUITE_P(Jobs, WireFields, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<WireCase>& info) {
                           return std::string(info.param.label);
                         });

// The decoder itself against the examples of docs/protocol.md, so that a fault of its own
// cannot pass for the product's.
TEST(WireDecoder, ReadsTheDocumentedExamples) {
  const std::string abc = "abc";
  const std::string digits = "123456789";
  const wire::Bytes abcBytes(abc.begin(), abc.end());
  const wire::Bytes digitBytes(digits.begin(), digits.end());
  EXPECT_EQ(wire::CheckWord(abcBytes), 0x2543);
  EXPECT_EQ(wire::CheckWord(digitBytes), 0x1D8F);
  EXPECT_EQ(wire::CcittFalse(abcBytes), 0x514A);
  EXPECT_EQ(wire::CcittFalse(digitBytes), 0x29B1);

  // 01 C0 DB 02 as a frame, behind noise and an empty frame; then the identify request. The
  // noise before the first frame is a bad frame of its own, so a line cannot hide it.
  const wire::Bytes stream = {0x33, 0xC0, 0xC0, 0x01, 0xDB, 0xDC, 0xDB, 0xDD, 0x02, 0xC0,
                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xC0, 0xA3, 0xA5, 0x35, 0xC0};
  const std::vector<wire::Request> rs = wire::DecodeStream(stream);
  ASSERT_EQ(rs.size(), 3U);
  EXPECT_EQ(rs[0].kind, wire::Kind::kBadFrame);
  EXPECT_TRUE(rs[0].packet.empty());
  EXPECT_EQ(rs[0].after, (wire::Bytes{0x33}));
  EXPECT_EQ(rs[1].kind, wire::Kind::kBadFrame) << "four bytes are no packet";
  EXPECT_EQ(rs[1].packet, (wire::Bytes{0x01, 0xC0, 0xDB, 0x02}));
  EXPECT_EQ(rs[1].after, wire::Bytes(5, 0xFF));
  EXPECT_EQ(rs[2].kind, wire::Kind::kIdentify);
  EXPECT_TRUE(rs[2].after.empty());
}

// A line as a unit reads it: the identify request, then a start of off-line production, each
// frame with its five FF bytes.
wire::Bytes SoundLine() {
  wire::Bytes packet = {0x8A, 'R', 'E', 'S', 'T', 0xA8, 0x02, 0x00, 0x00, 0x00};
  const std::uint16_t check = wire::CheckWord(packet);
  packet.push_back(static_cast<std::uint8_t>(check & 0xFF));
  packet.push_back(static_cast<std::uint8_t>(check >> 8));
  wire::Bytes line = {0xC0, 0xA3, 0xA5, 0x35, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xC0};
  for (std::uint8_t b : packet) {
    if (b == 0xC0 || b == 0xDB) {
      line.push_back(0xDB);
      line.push_back(b == 0xC0 ? 0xDC : 0xDD);
    } else {
      line.push_back(b);
    }
  }
  line.insert(line.end(), {0xC0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  return line;
}

struct LineCase {
  const char* label;
  std::function<void(wire::Bytes&)> change;
  bool sound;
};

class ReadLine : public ::testing::TestWithParam<LineCase> {};

// Each one-byte change of what reached the unit is seen by the checks the capture-based
// end-to-end tests make; the sound line passes them.
TEST_P(ReadLine, AChangedByteOnTheLineIsSeen) {
  wire::Bytes line = SoundLine();
  GetParam().change(line);
  ::testing::TestPartResultArray failures;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    const std::vector<wire::Request> rs = wire::DecodeStream(line, 1);
    wire::ExpectIdentifiedFirst(rs);
    const wire::Expected none{};
    wire::ExpectOperations(rs, {{wire::Operation::kMonitoring, &none}});
  }
  EXPECT_EQ(failures.size() == 0, GetParam().sound) << failures.size() << " failures";
}

const std::size_t kSecondFrame = 11;  // its opening C0
const LineCase kLineCases[] = {
    {"Sound", [](wire::Bytes&) {}, true},
    {"FourTrailerBytes", [](wire::Bytes& l) { l.erase(l.begin() + 5); }, false},
    {"SixTrailerBytes", [](wire::Bytes& l) { l.push_back(0xFF); }, false},
    {"TrailerByteChanged", [](wire::Bytes& l) { l[7] = 0xFE; }, false},
    {"NoiseBeforeTheFirstFrame", [](wire::Bytes& l) { l.insert(l.begin(), 0x00); }, false},
    {"IdentifyChanged", [](wire::Bytes& l) { l[3] = 0x36; }, false},
    {"NoIdentify", [](wire::Bytes& l) { l.erase(l.begin(), l.begin() + kSecondFrame); }, false},
    {"RequestByteChanged", [](wire::Bytes& l) { l[kSecondFrame + 3] ^= 0x01; }, false},
    {"CheckWordByteChanged", [](wire::Bytes& l) { l[l.size() - 7] ^= 0x80; }, false},
};

INSTANTIATE_TEST_SUITE_P(Changes, ReadLine, ::testing::ValuesIn(kLineCases),
                         [](const ::testing::TestParamInfo<LineCase>& info) {
                           return std::string(info.param.label);
                         });

}  // namespace
}  // namespace velmir::gang::testing
