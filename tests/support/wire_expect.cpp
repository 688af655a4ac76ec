/*
 * Works out what a run has to put on the line and checks the decoded requests against it. A chip
 * row from RowFor, the image, the boot file and the form's choices go through ExpectJob into one
 * Expected, which holds the blocks, header attributes and settings values by name.
 * ExpectOperations then walks the requests through ExpectOne, each step starting at the index
 * where the one before ended, so order and count are checked along with content. Firmware runs are
 * compared with fixed values instead of a job.
 */
#include "tests/support/wire_expect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace velmir::test::wire {
namespace {

struct NamedRow {
  const char* name;
  ChipRow row;
};

// The first row alone sets the trailing flag, which makes ExpectJob reverse the boot file.
// RowFor's fallback repeats several values of that row by hand, so a change here has to be made
// there too.
constexpr NamedRow kMt57Rows[] = {
    {"MT5715xx", {0, 0x00, 8, 8096, 0xAC, 128, 100, 1, "MT5715_BootloaderV3.bin", true}},
    {"MT5725xx", {0, 0x10, 16, 16000, 0x56, 64, 210, 1, "MT5725_BootloaderV4.bin"}},
    {"MT5721xx", {0, 0x12, 16, 16000, 0x56, 128, 210, 1, "MT5725_BootloaderV4.bin"}},
    {"MT5705xx", {0, 0x20, 8, 7968, 0x50, 512, 210, 1, "MT5705_BootLoaderV1.bin"}},
    {"MT5727xx", {0, 0x40, 16, 16384, 0x56, 256, 210, 1, "MT5728_BootLoaderV0.bin"}},
    {"MT5724xx", {0, 0x41, 16, 16384, 0x56, 256, 210, 1, "MT5728_BootLoaderV0.bin"}},
    {"MT5728xx", {0, 0x41, 16, 16384, 0x56, 256, 210, 1, "MT5728_BootLoaderV0.bin"}},
};
// 64 KB is 65536 bytes, one more than 16 bits can hold: for this row ExpectJob's dataSize becomes
// 0 and its endAddr 0xFFFF.
constexpr ChipRow kMt58Row = {8, 0x00, 64, 0xFFFF, 0x58, 512, 6, 3, "MT581x_BootloaderV1.bin"};

// Indexed directly by the form: clockIndex has to lie in 0..5, and voltageIndex in 0..2 for the
// table below.
constexpr std::uint8_t kClockCodes[] = {60, 25, 12, 8, 5, 3};
constexpr std::uint8_t kVoltageCodes[] = {0x00, 0x08, 0x04};

// Zero-padded on the right; a text of 16 characters or more fills the field with no terminator,
// and an empty one becomes a single "?".
Bytes Text16(const std::string& text) {
  Bytes field(16, 0);
  const std::string shown = text.empty() ? "?" : text;
  std::copy_n(shown.begin(), std::min<std::size_t>(16, shown.size()), field.begin());
  return field;
}

// The result has exactly `count` bytes: whatever lies past the end of the source reads as zero, so
// short boot files and images come out padded.
Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t count) {
  Bytes out(count, 0);
  for (std::size_t i = 0; i < count && from + i < bytes.size(); ++i) out[i] = bytes[from + i];
  return out;
}

bool AllBelow255(const Bytes& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0xFF; });
}

bool AllZero(const Bytes& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// Looks for Param before reading it, because a request without a decoded header has none and the
// label must not throw.
std::string Where(const Request& r, std::size_t index) {
  return std::string("request ") + std::to_string(index) + " (" + KindName(r.kind) + ", Param " +
         std::to_string(r.numbers.count("Param") ? r.numbers.at("Param") : 0) + ")";
}

// The packet length is checked apart from DataLen: 8 header bytes, the data and the 2-byte check
// word, so 0x1040 of data makes 4170 bytes.
void ExpectHeader(const Request& r, std::uint8_t command, std::uint16_t param,
                  std::uint16_t dataLen, const Expected& job) {
  EXPECT_TRUE(r.checkWordOk);
  EXPECT_EQ(r.Number("Command"), command);
  EXPECT_EQ(r.Number("Param"), param);
  EXPECT_EQ(r.Number("Attr0"), job.attr[0]);
  EXPECT_EQ(r.Number("Attr1"), job.attr[1]);
  EXPECT_EQ(r.Number("Attr2"), job.attr[2]);
  EXPECT_EQ(r.Number("DataLen"), dataLen);
  EXPECT_EQ(r.packet.size(), std::size_t{8} + dataLen + 2);
}

// Every settings field the request carries (the first `limit` bytes of the block).
void ExpectSettings(const Request& r, int limit, const Expected& job) {
  for (const SettingsField& f : SettingsTable()) {
    if (f.offset + f.width > limit) continue;
    const std::string name = std::string("Set.") + f.name;
    SCOPED_TRACE(name);
    // ExpectJob gives no value for the two Random fields, so they are held to a range that leaves
    // out 0xFF.
    if (name == "Set.Random4") {
      EXPECT_LE(r.Number(name), 254U);
    } else if (name == "Set.Random6") {
      EXPECT_TRUE(AllBelow255(r.Field(name)));
    } else if (!f.number) {
      EXPECT_TRUE(AllZero(r.Field(name)));
    } else {
      // at() throws for a name ExpectJob did not set: a new number field in SettingsTable needs an
      // entry there too.
      EXPECT_EQ(r.Number(name), job.settings.at(name));
    }
  }
}

// Control requests carry fixed bytes that depend on no job. The last two packet bytes are the
// check word, already judged by checkWordOk, and are cut off before the comparison.
void ExpectControl(const Request& r, std::uint8_t code) {
  EXPECT_TRUE(r.checkWordOk);
  const Bytes body(r.packet.begin(), r.packet.end() - 2);
  EXPECT_EQ(body, (Bytes{code, 'R', 'E', 'S', 'T', 0xA8, 0x02, 0x00, 0x00, 0x00}));
}

void ExpectDownloadStart(const Request& r, const Expected& job) {
  ExpectHeader(r, 0x53, 0, 0x600, job);
  EXPECT_EQ(r.Field("Tag"), (Bytes{'V', 'M', 'T', 'X'}));
  ExpectSettings(r, 96, job);
  EXPECT_TRUE(AllBelow255(r.Field("Filler140")));
  EXPECT_TRUE(AllBelow255(r.Field("Filler520")));
  // 296..515: filler; the second pair took the place of its last four bytes.
  EXPECT_TRUE(AllBelow255(r.Field("Filler296")));
  // The pairs are computed over the descrambled bytes, from just after the 8-byte header. Each sum
  // runs two bytes further than its check word (254 against 252, 510 against 508), and the second
  // pair's ranges take in all of the first's.
  const std::span<const std::uint8_t> plain(r.plain);
  EXPECT_EQ(r.Number("Pair1Crc"), CheckWord(plain.subspan(8, 252)));
  EXPECT_EQ(r.Number("Pair1Sum"), Sum16(plain.subspan(8, 254)));
  EXPECT_EQ(r.Number("Pair2Crc"), CheckWord(plain.subspan(8, 508)));
  EXPECT_EQ(r.Number("Pair2Sum"), Sum16(plain.subspan(8, 510)));
  EXPECT_EQ(r.Field("ChipName"), Text16(job.chipName));
  EXPECT_EQ(r.Field("FileName"), Text16("EditFilName"));
}

// Checks one operation's requests from `at`; returns where the next operation's begin.
std::size_t ExpectOne(const std::vector<Request>& rs, std::size_t at, Operation op,
                      const Expected& job) {
  // Takes the request at `at` and moves on even when its kind is wrong, so one odd request does
  // not shift those after it. It returns null in that case, as the fields of another kind may be
  // absent and reading them would throw. At the end of the list it reports the lack and leaves
  // `at` alone.
  auto next = [&](Kind kind) -> const Request* {
    if (at >= rs.size()) {
      ADD_FAILURE() << "missing " << KindName(kind) << " at request " << at;
      return nullptr;
    }
    const Request& r = rs[at];
    EXPECT_EQ(r.kind, kind) << Where(r, at) << ": wanted " << KindName(kind);
    ++at;
    return r.kind == kind ? &r : nullptr;
  };
  switch (op) {
    case Operation::kDownload: {
      if (const Request* r = next(Kind::kDownloadStart)) {
        SCOPED_TRACE(Where(*r, at - 1));
        ExpectDownloadStart(*r, job);
      }
      // Param counts in KB and each block holds 4 KB. With memKb 8 the blocks go out at 0 and 4,
      // and the boot block follows at 8, making five requests with the start and the closing
      // control.
      for (std::uint16_t kb = 0; kb < job.memKb; kb = static_cast<std::uint16_t>(kb + 4)) {
        const Request* r = next(Kind::kWriteBlock);
        // Stops at the first wrong block, so one missing request is not reported again for the
        // rest of the loop.
        if (r == nullptr) return at;
        SCOPED_TRACE(Where(*r, at - 1));
        ExpectHeader(*r, 0x55, kb, 0x1000, job);
        EXPECT_EQ(r->Field("Block"), Slice(job.app, std::size_t{kb} * 1024, 4096));
      }
      if (const Request* r = next(Kind::kWriteBlock)) {
        SCOPED_TRACE(Where(*r, at - 1));
        ExpectHeader(*r, 0x55, job.memKb, 0x1000, job);
        EXPECT_EQ(r->Field("Block"), job.bootBlock);
      }
      if (const Request* r = next(Kind::kStartOffline)) ExpectControl(*r, 0x8A);
      return at;
    }
    case Operation::kProgram: {
      // Here the boot block comes first, and each data request puts 64 bytes of settings ahead of
      // its 4096-byte block, hence 0x1040 rather than 0x1000.
      if (const Request* r = next(Kind::kProgramBoot)) {
        SCOPED_TRACE(Where(*r, at - 1));
        ExpectHeader(*r, 0x93, 0x0025, 0x1040, job);
        ExpectSettings(*r, 64, job);
        EXPECT_EQ(r->Field("Block"), job.bootBlock);
      }
      for (std::uint16_t kb = 0; kb < job.memKb; kb = static_cast<std::uint16_t>(kb + 4)) {
        const Request* r = next(Kind::kProgramBlock);
        if (r == nullptr) return at;
        SCOPED_TRACE(Where(*r, at - 1));
        ExpectHeader(*r, 0x95, kb, 0x1040, job);
        ExpectSettings(*r, 64, job);
        EXPECT_EQ(r->Field("Block"), Slice(job.app, std::size_t{kb} * 1024, 4096));
      }
      if (const Request* r = next(Kind::kEndProgram)) ExpectControl(*r, 0x86);
      return at;
    }
    case Operation::kReadChip:
      // Reading covers the chip's whole memory (chipKb), however short the image is; a 16 KB chip
      // takes four requests. Each carries the boot block, and no closing control follows.
      for (std::uint16_t kb = 0; kb < job.chipKb; kb = static_cast<std::uint16_t>(kb + 4)) {
        const Request* r = next(Kind::kReadBlock);
        if (r == nullptr) return at;
        SCOPED_TRACE(Where(*r, at - 1));
        ExpectHeader(*r, 0x9B, kb, 0x1040, job);
        ExpectSettings(*r, 64, job);
        EXPECT_EQ(r->Field("Block"), job.bootBlock);
      }
      return at;
    case Operation::kMonitoring:
      if (const Request* r = next(Kind::kStartOffline)) ExpectControl(*r, 0x8A);
      return at;
  }
  return at;
}

}  // namespace

// An unlisted MT57 name takes most of the first row's values but keeps appSizeLimit, w52 and
// deviceAddress from the chip chosen before it. Coming from MT5725xx, it has 8 KB of memory with a
// limit of 16000. The inner call passes `before` twice, so it ends after one level: listed or
// nullopt.
std::optional<ChipRow> RowFor(bool mt58Series, const std::string& name, const std::string& before) {
  if (mt58Series) return kMt58Row;
  for (const NamedRow& row : kMt57Rows) {
    if (name == row.name) return row.row;
  }
  if (name == before) return std::nullopt;  // no listed chip to keep the fields of
  const std::optional<ChipRow> kept = RowFor(false, before, before);
  if (!kept) return std::nullopt;
  ChipRow row = *kept;
  row.code = 0x00;
  row.memKb = 8;
  row.w14 = 128;
  row.b18 = 1;
  row.bootFile = "MT5715_BootloaderV3.bin";
  row.reversed = true;
  return row;
}

// With an empty image the sizes stay those of the whole chip, the image check values stay 0 and
// the form's fixed data is not applied.
Expected ExpectJob(const ChipRow& chip, const std::string& name, const Bytes& image,
                   const Bytes& boot, const FormChoice& form) {
  Expected job;
  job.chipName = name;
  job.attr[0] = 0x40;
  job.attr[1] = chip.series;
  job.attr[2] = chip.code;
  job.chipKb = chip.memKb;

  Bytes buf(0x20000, 0);  // the image buffer's first 128 KB; loads fill it with 0 first
  if (image.size() > 0x10000) throw std::invalid_argument("image larger than 64 KB");
  std::copy(image.begin(), image.end(), buf.begin());
  std::uint32_t rangeEnd = 0;
  std::uint16_t memKb = chip.memKb;
  std::uint16_t dataSize = static_cast<std::uint16_t>(chip.memKb * 1024);
  std::uint16_t endAddr = static_cast<std::uint16_t>(dataSize - 1);
  std::uint8_t mtSum = 0;
  std::uint16_t imageCrc = 0;
  std::uint16_t imageSum = 0;
  if (!image.empty()) {
    if (chip.series == 0) {
      // Stays 0xFFFF when the chip's range holds only zeros, so a non-empty image of zeros fails
      // the limit check below and throws.
      std::uint32_t last = 0xFFFF;
      for (int i = chip.memKb * 1024 - 1; i >= 0; --i) {
        if (buf[static_cast<std::size_t>(i)] != 0) {
          last = static_cast<std::uint32_t>(i);
          break;
        }
      }
      // Rounds up to a whole 4-byte word, then to a 4 KB page for what is sent. A last byte at
      // 0x1235 gives loadEnd 0x1237, dataSize 0x1238, endAddr 0x1FFF and memKb 8.
      const std::uint32_t loadEnd = last | 3;
      if (loadEnd >= chip.appSizeLimit) throw std::invalid_argument("image too large for chip");
      dataSize = static_cast<std::uint16_t>(loadEnd + 1);
      endAddr = static_cast<std::uint16_t>(loadEnd | 0xFFF);
      rangeEnd = loadEnd | 0xFFF;
      memKb = static_cast<std::uint16_t>((std::uint32_t{endAddr} + 1) / 1024);
      for (std::uint32_t i = 0; i <= loadEnd; ++i) mtSum ^= buf[i];
    } else {
      std::uint32_t end = std::uint32_t{chip.memKb} * 1024 - 1;
      while (end > 0 && buf[end] == 0) --end;
      rangeEnd = end | 0xFFF;
      memKb = static_cast<std::uint16_t>((rangeEnd + 1) / 1024);
    }
    // Written after the sizes and mtSum are settled but before the CRC and sum: fixed text changes
    // ImageCrc and ImageSum, not MtSum, and never lengthens what is sent.
    for (const auto& [address, text] : form.fixedData) {
      for (std::size_t i = 0; i < text.size(); ++i) {
        buf.at(address + i) = static_cast<std::uint8_t>(text[i]);
      }
    }
    // Before Download and Program: nothing above the chip's limit goes out.
    if (chip.appSizeLimit < rangeEnd) {
      // For a limit of 16000 and a rangeEnd of 16383, top is 16511 and bytes 16000 to 16511 are
      // cleared. This has to come before the check values, which cover the block as sent.
      const auto top = static_cast<std::uint16_t>((rangeEnd & 0xFFFF) + 128);
      if (top >= chip.appSizeLimit) {
        std::fill(buf.begin() + chip.appSizeLimit, buf.begin() + top + 1, std::uint8_t{0});
      }
    }
    if (dataSize > chip.appSizeLimit) dataSize = chip.appSizeLimit;
    const std::span<const std::uint8_t> range(buf.data(), rangeEnd + 1);
    imageCrc = CcittFalse(range);
    // The two's complement, so that the range's sum and this value add up to 0 in 16 bits: a sum
    // of 0x1234 gives 0xEDCC.
    imageSum = static_cast<std::uint16_t>(0x10000 - Sum16(range));
  }
  job.memKb = memKb;
  job.app = Slice(buf, 0, std::size_t{memKb} * 1024);

  job.bootBlock = Slice(boot, 0, 4096);
  if (chip.reversed) {
    // The file's bytes up to its last non-zero one, reversed as a whole, from byte 0 on.
    Bytes work(job.bootBlock.rbegin(), job.bootBlock.rend());
    // A file of 01 02 03 and then zeros becomes 03 02 01 and then zeros.
    const auto first = std::find_if(work.begin(), work.end(), [](std::uint8_t b) { return b; });
    job.bootBlock.assign(4096, 0);
    std::copy(first, work.end(), job.bootBlock.begin());
  }
  // Stays 0 for a boot block of zeros; otherwise the end is rounded up to 4 bytes, so a last
  // non-zero byte at index 2 gives 4.
  std::size_t bootSize = 0;
  for (std::size_t i = 4096; i-- > 0;) {
    if (job.bootBlock[i] != 0) {
      bootSize = (i | 3) + 1;
      break;
    }
  }
  const std::span<const std::uint8_t> bootBytes(job.bootBlock.data(), bootSize);

  auto& s = job.settings;
  s["Set.Zero0"] = 0;
  s["Set.ParamB1"] = 0x40;
  s["Set.ChipSeries"] = chip.series;
  s["Set.ChipCode"] = chip.code;
  s["Set.AutoDetect"] = form.autoDetect ? 0x0F : 0;
  s["Set.MemSizeKB"] = memKb;
  s["Set.ParamW12"] = 0;
  s["Set.ParamW14"] = chip.w14;
  s["Set.VoltageCode"] = kVoltageCodes[form.voltageIndex];
  // The top bit is inverted: it is set when shutVdd is off.
  s["Set.OptionFlags"] = (form.shutVdd ? 0x00 : 0x80) | (form.notBlankError ? 0x10 : 0);
  s["Set.ParamB18"] = chip.b18;
  s["Set.ParamB19"] = 7 | (form.clockOut ? 0x08 : 0) | (form.hvp ? 0x10 : 0);
  s["Set.DataSize"] = dataSize;
  s["Set.AppSizeLimit"] = chip.appSizeLimit;
  s["Set.BootSize"] = static_cast<std::uint32_t>(bootSize);
  s["Set.Zero30"] = 0;
  s["Set.ImageCrc"] = imageCrc;
  s["Set.ImageSum"] = imageSum;
  s["Set.BootCrc"] = CcittFalse(bootBytes);
  // The plain sum, unlike ImageSum, which is negated.
  s["Set.BootSum"] = Sum16(bootBytes);
  s["Set.ParamB48"] = 3;
  s["Set.ParamB49"] = 3;
  s["Set.PowerDownTime"] = static_cast<std::uint32_t>(form.powerDownMs / 10);
  s["Set.Zero51"] = 0;
  s["Set.ParamW52"] = chip.w52;
  // Steps of 5 ms, capped to fit one byte: 1300 ms would be 260 and becomes 255.
  s["Set.ChipInTime"] = static_cast<std::uint32_t>(std::min(form.chipInMs / 5, 255));
  s["Set.TakeOffTime"] = static_cast<std::uint32_t>(std::min(form.takeOffMs / 5, 255));
  s["Set.VddSettleTime"] = static_cast<std::uint32_t>(form.powerOnMs / 10);
  s["Set.ClockCode"] = kClockCodes[form.clockIndex];
  s["Set.DeviceAddress"] = form.deviceAddress.value_or(chip.deviceAddress) & 0xFF;
  s["Set.MtSum"] = mtSum;
  s["Set.StartAddr16"] = 0;
  s["Set.EndAddr16"] = endAddr;
  // The quantity bit stands on its own; the two format bits count only while serial numbers are
  // on.
  s["Set.SnFlags"] = (form.quantityOn ? 0x20 : 0) |
                     (form.snOn ? ((form.snAscii ? 0x01 : 0) | (form.snDecimal ? 0x08 : 0)) : 0);
  s["Set.SnLength"] = 4;
  s["Set.SnIncrement"] = form.snIncrement & 0xFFFF;
  s["Set.QuantityLimit"] = form.quantity;
  s["Set.SnAddress"] = form.snOn ? form.snAddress : 0xFFFFFFFF;
  s["Set.SnStart"] = form.snOn ? form.snStart : 0;
  return job;
}

void ExpectSoundLine(const std::vector<Request>& requests) {
  const Bytes trailer(5, 0xFF);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const Request& r = requests[i];
    SCOPED_TRACE(Where(r, i));
    EXPECT_NE(r.kind, Kind::kBadFrame) << "bytes outside a frame, or a frame badly escaped";
    EXPECT_EQ(r.after, trailer) << "what followed the frame is not its five FF bytes";
  }
}

// A fatal assertion leaves this function alone, so a caller's later checks still run on an empty
// capture.
void ExpectIdentifiedFirst(const std::vector<Request>& requests) {
  ASSERT_FALSE(requests.empty()) << "the unit read nothing";
  EXPECT_EQ(requests.front().kind, Kind::kIdentify)
      << "first request: " << KindName(requests.front().kind);
  EXPECT_EQ(requests.front().packet, (Bytes{0xA3, 0xA5, 0x35}));
}

void ExpectTwoUnitRun(const std::filesystem::path& dir, const Expected& job,
                      const Expected& readJob) {
  using Op = Operation;
  for (int unit : {1, 2}) {
    SCOPED_TRACE("unit " + std::to_string(unit));
    const std::vector<Request> read = DecodeCapture(dir, unit);
    ExpectIdentifiedFirst(read);
    std::vector<Step> steps = {
        {Op::kDownload, &job}, {Op::kProgram, &job}, {Op::kMonitoring, &job}};
    // The read is judged by its own job, since its settings need not match those of the download.
    if (unit == 1) steps.push_back({Op::kReadChip, &readJob});
    ExpectOperations(read, steps);
  }
}

// Identify requests may turn up anywhere and are dropped after the line check, so the indexes in
// ExpectOne's messages do not count them. Each step needs a job, monitoring included, because the
// pointer is dereferenced for all of them.
void ExpectOperations(const std::vector<Request>& requests, const std::vector<Step>& steps) {
  ExpectSoundLine(requests);
  const std::vector<Request> rs = WithoutIdentify(requests);
  std::size_t end = 0;
  for (const Step& step : steps) end = ExpectOne(rs, end, step.operation, *step.job);
  EXPECT_EQ(end, rs.size()) << "requests after the operation: "
                            << (end < rs.size() ? KindName(rs[end].kind) : "");
}

// An upgrade is six blocks and a verify; without one, the verify stands alone.
void ExpectFirmware(const std::vector<Request>& requests, bool upgrade) {
  ExpectSoundLine(requests);
  const std::vector<Request> rs = WithoutIdentify(requests);
  ASSERT_EQ(rs.size(), upgrade ? 7U : 1U);
  Bytes image;
  if (upgrade) {
    for (std::uint32_t i = 0; i < 6; ++i) {
      const Request& r = rs[i];
      SCOPED_TRACE(Where(r, i));
      EXPECT_TRUE(r.checkWordOk);
      ASSERT_EQ(r.kind, Kind::kFwBlock);
      // Param rises by 0x400 per block although each block holds 0x800 bytes, so the last of the
      // six has 0x3400. Attr0 and Attr1 hold the block's index and the block count here, which is
      // why ExpectHeader is not used.
      EXPECT_EQ(r.Number("Param"), 0x2000 + 0x400 * i);
      EXPECT_EQ(r.Number("Attr0"), i);
      EXPECT_EQ(r.Number("Attr1"), 6U);
      EXPECT_EQ(r.Number("Attr2"), 0x0FU);
      EXPECT_EQ(r.Number("DataLen"), 2048U);
      const Bytes& block = r.Field("Block");
      image.insert(image.end(), block.begin(), block.end());
    }
    ASSERT_EQ(image.size(), 12288U);
    const std::string head = "SAMPLE DATA - NOT FIRMWARE";
    EXPECT_EQ(std::string(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(head.size())),
              head);
    EXPECT_EQ(Sum16(image), 0x041E);
    EXPECT_EQ(CcittFalse(image), 0x20AF);
  }
  const Request& verify = rs.back();
  EXPECT_TRUE(verify.checkWordOk);
  ASSERT_EQ(verify.kind, Kind::kFwVerify);
  const Bytes body(verify.packet.begin(), verify.packet.end() - 2);
  EXPECT_EQ(body, (Bytes{0xBA, 0xFF, 0x37, 0xF1, 0x00, 0x00, 0x00, 0x00}));
}

std::vector<Request> WithoutIdentify(const std::vector<Request>& requests) {
  std::vector<Request> out;
  for (const Request& r : requests) {
    if (r.kind != Kind::kIdentify) out.push_back(r);
  }
  return out;
}

}  // namespace velmir::test::wire
