/*
 * Turns the bytes a program sent to a unit into Request records that tests can query by field
 * name. StreamDecoder cuts the stream at the C0 marks, Unescape restores each frame's content, and
 * DecodePacket tests the check word, picks the kind and fills the numbers and bytes maps. A
 * malformed frame becomes a kBadFrame request instead of an exception; exceptions come from files
 * that cannot be read, bad trace lines and lookups of absent fields. In a trace each channel has
 * its own decoder, but all append to one vector, so requests stand in the order in which their
 * frames closed.
 */
#include "tests/support/wire_decoder.h"

#include <array>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace velmir::test::wire {
namespace {

constexpr std::uint8_t kFrameEnd = 0xC0;
constexpr std::uint8_t kEscape = 0xDB;
// Command (1), Param (2), three attribute bytes and DataLen (2) come before the payload. The
// scrambles start here too and leave the header readable.
constexpr std::size_t kHeader = 8;

// The settings block as the units read it, offsets inside its 96 bytes.
constexpr SettingsField kSettings[] = {
    {"Zero0", 0, 1, true},          {"ParamB1", 1, 1, true},        {"ChipSeries", 2, 1, true},
    {"ChipCode", 3, 1, true},       {"Random4", 4, 1, true},        {"AutoDetect", 5, 1, true},
    {"Random6", 6, 4, false},       {"MemSizeKB", 10, 2, true},     {"ParamW12", 12, 2, true},
    {"ParamW14", 14, 2, true},      {"VoltageCode", 16, 1, true},   {"OptionFlags", 17, 1, true},
    {"ParamB18", 18, 1, true},      {"ParamB19", 19, 1, true},      {"Zero20", 20, 4, false},
    {"DataSize", 24, 2, true},      {"AppSizeLimit", 26, 2, true},  {"BootSize", 28, 2, true},
    {"Zero30", 30, 2, true},        {"ImageCrc", 32, 2, true},      {"ImageSum", 34, 2, true},
    {"Zero36", 36, 4, false},       {"BootCrc", 40, 2, true},       {"BootSum", 42, 2, true},
    {"Zero44", 44, 4, false},       {"ParamB48", 48, 1, true},      {"ParamB49", 49, 1, true},
    {"PowerDownTime", 50, 1, true}, {"Zero51", 51, 1, true},        {"ParamW52", 52, 2, true},
    {"ChipInTime", 54, 1, true},    {"TakeOffTime", 55, 1, true},   {"VddSettleTime", 56, 1, true},
    {"ClockCode", 57, 1, true},     {"DeviceAddress", 58, 1, true}, {"MtSum", 59, 1, true},
    {"StartAddr16", 60, 2, true},   {"EndAddr16", 62, 2, true},     {"SnFlags", 64, 1, true},
    {"SnLength", 65, 1, true},      {"SnIncrement", 66, 2, true},   {"QuantityLimit", 68, 4, true},
    {"SnAddress", 72, 4, true},     {"SnStart", 76, 4, true},       {"Zero80", 80, 16, false},
};

constexpr std::size_t kSettingsCount = std::size(kSettings);

// Adds up the widths at compile time, so a field added or widened alone stops the build. Offsets
// do not enter the sum and have to be kept consecutive by hand.
constexpr int CoveredBytes() {
  int covered = 0;
  for (std::size_t i = 0; i < kSettingsCount; ++i) covered += kSettings[i].width;
  return covered;
}
static_assert(CoveredBytes() == 96, "the settings table covers the 96 bytes once");

// The download start's scramble constants and the firmware blocks' keys.
constexpr std::uint8_t kScrambleEven = 0x6B;
constexpr std::uint8_t kScrambleOdd = 0xB5;
// Used in pairs: an even index serves the even payload positions, the index after it the odd ones.
constexpr std::array<std::uint8_t, 6> kFwKeys = {0x3C, 0xA7, 0x58, 0x1E, 0xD2, 0x69};
constexpr std::uint8_t kFwKeyMask = 0x5D;
constexpr std::uint8_t kFwEven = 0x93;
constexpr std::uint8_t kFwOdd = 0x2E;

// Little-endian read, from the highest byte down: 34 12 with width 2 gives 0x12, then 0x1234. The
// caller makes sure that the bytes exist and that width is at most 4.
std::uint32_t Le(std::span<const std::uint8_t> bytes, std::size_t at, int width) {
  std::uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | bytes[at + static_cast<std::size_t>(i)];
  return v;
}

Bytes Slice(const Bytes& bytes, std::size_t at, std::size_t width) {
  if (at + width > bytes.size()) return {};
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
               bytes.begin() + static_cast<std::ptrdiff_t>(at + width));
}

// Reads r.plain, so a scrambled packet must be unscrambled first. A field beyond the packet's end
// gets no entry, which makes Request::Number throw instead of returning a false zero.
void PutNumber(Request& r, const std::string& name, std::size_t at, int width) {
  if (at + static_cast<std::size_t>(width) <= r.plain.size()) {
    r.numbers[name] = Le(r.plain, at, width);
  }
}

void PutBytes(Request& r, const std::string& name, std::size_t at, std::size_t width) {
  if (at + width <= r.plain.size()) r.bytes[name] = Slice(r.plain, at, width);
}

// `limit` settings bytes from packet offset `at` (64 in the chip packets, 96 in the start).
void PutSettings(Request& r, std::size_t at, int limit) {
  for (std::size_t i = 0; i < kSettingsCount; ++i) {
    const SettingsField& f = kSettings[i];
    // A field must fit whole below the limit. With 64, EndAddr16 (62 + 2) is the last one taken
    // and SnFlags at 64 the first one left out.
    if (f.offset + f.width > limit) continue;
    const std::string name = std::string("Set.") + f.name;
    const std::size_t where = at + static_cast<std::size_t>(f.offset);
    if (f.number) {
      PutNumber(r, name, where, f.width);
    } else {
      PutBytes(r, name, where, static_cast<std::size_t>(f.width));
    }
  }
}

// Looks at the command byte alone. kIdentify and kBadFrame never come from here; DecodePacket and
// StreamDecoder set them.
Kind KindOf(std::uint8_t command) {
  switch (command) {
    case 0x53:
      return Kind::kDownloadStart;
    case 0x55:
      return Kind::kWriteBlock;
    case 0x93:
      return Kind::kProgramBoot;
    case 0x95:
      return Kind::kProgramBlock;
    case 0x9B:
      return Kind::kReadBlock;
    case 0x8A:
      return Kind::kStartOffline;
    case 0x86:
      return Kind::kEndProgram;
    case 0xB7:
      return Kind::kFwBlock;
    case 0xBA:
      return Kind::kFwVerify;
    default:
      return Kind::kUnknown;
  }
}

void DecodeDownloadStart(Request& r) {
  const std::size_t end = r.plain.size() - 2;  // the check word goes over scrambled bytes
  const std::uint16_t param = static_cast<std::uint16_t>(r.numbers["Param"]);
  const auto even = static_cast<std::uint8_t>((param & 0xFF) ^ kScrambleEven);
  const auto odd = static_cast<std::uint8_t>((param >> 8) ^ kScrambleOdd);
  for (std::size_t i = kHeader; i < end; ++i) r.plain[i] ^= ((i - kHeader) % 2 == 0) ? even : odd;
  // From here the fields follow each other without a hole: the settings fill 12 to 107, and the
  // last filler ends at 520 + 1024 = 1544, the body size DecodePacket asks for.
  PutBytes(r, "Tag", 8, 4);
  PutSettings(r, 12, 96);
  PutBytes(r, "Gap108", 108, 32);
  PutBytes(r, "Filler140", 140, 106);
  PutBytes(r, "Gap246", 246, 14);
  PutNumber(r, "Pair1Crc", 260, 2);
  PutNumber(r, "Pair1Sum", 262, 2);
  PutBytes(r, "ChipName", 264, 16);
  PutBytes(r, "FileName", 280, 16);
  PutBytes(r, "Filler296", 296, 220);
  PutNumber(r, "Pair2Crc", 516, 2);
  PutNumber(r, "Pair2Sum", 518, 2);
  PutBytes(r, "Filler520", 520, 1024);
}

void DecodeFwBlock(Request& r) {
  const std::size_t end = r.plain.size() - 2;
  const std::size_t index = r.numbers["Attr0"];
  // Blocks 2 and 3 share a key pair: both give k = 2, so the even mask is 0x93 ^ (0x58 ^ 0x5D) =
  // 0x96 and the odd mask 0x2E ^ (0x1E ^ 0x5D) = 0x6D.
  const std::size_t k = index & ~std::size_t{1};
  // There are keys for Attr0 up to 5; from 6 on, the block is stored as it was sent.
  if (k + 1 < kFwKeys.size()) {
    const auto even = static_cast<std::uint8_t>(kFwEven ^ (kFwKeys[k] ^ kFwKeyMask));
    const auto odd = static_cast<std::uint8_t>(kFwOdd ^ (kFwKeys[k + 1] ^ kFwKeyMask));
    for (std::size_t i = kHeader; i < end; ++i) r.plain[i] ^= ((i - kHeader) % 2 == 0) ? even : odd;
  }
  PutBytes(r, "Block", kHeader, end - kHeader);
}

Request DecodePacket(Bytes packet, int channel) {
  Request r;
  r.channel = channel;
  r.packet = std::move(packet);
  r.plain = r.packet;
  // Tested before the length, because this packet has only three bytes and would otherwise count
  // as a bad frame. It carries no check word, hence the fixed true.
  if (r.packet == Bytes{0xA3, 0xA5, 0x35}) {
    r.kind = Kind::kIdentify;
    r.checkWordOk = true;
    return r;
  }
  // Header and check word are the least a packet can have. This also keeps the subtractions of 2
  // and kHeader further on from wrapping below zero.
  if (r.packet.size() < kHeader + 2) {
    r.kind = Kind::kBadFrame;
    return r;
  }
  const std::size_t body = r.packet.size() - 2;
  // Computed over the bytes as sent, low byte first at the end. A mismatch only clears the flag:
  // the packet is still decoded under its kind, so a test has to look at checkWordOk itself.
  r.checkWordOk = CheckWord(std::span(r.packet).first(body)) == Le(r.packet, body, 2);
  r.kind = KindOf(r.packet[0]);
  // The header goes in before the switch because the scramble masks are derived from Param and
  // Attr0. DataLen is recorded as sent and not compared with the real length.
  PutNumber(r, "Command", 0, 1);
  PutNumber(r, "Param", 1, 2);
  PutNumber(r, "Attr0", 3, 1);
  PutNumber(r, "Attr1", 4, 1);
  PutNumber(r, "Attr2", 5, 1);
  PutNumber(r, "DataLen", 6, 2);
  PutNumber(r, "CheckWord", body, 2);
  switch (r.kind) {
    case Kind::kDownloadStart:
      // With another size the request keeps its kind and header numbers, but gets no payload
      // fields and stays scrambled in r.plain.
      if (body == 1544) DecodeDownloadStart(r);
      break;
    case Kind::kWriteBlock:
      PutBytes(r, "Block", kHeader, body - kHeader);
      break;
    case Kind::kProgramBoot:
    case Kind::kProgramBlock:
    case Kind::kReadBlock:
      PutSettings(r, kHeader, 64);
      // 8 header bytes and 64 settings bytes end at 72. Without data after them there is no
      // "Block" entry, and Field("Block") throws.
      if (body > 72) PutBytes(r, "Block", 72, body - 72);
      break;
    case Kind::kStartOffline:
    case Kind::kEndProgram:
      // These are the bytes also stored as Param, Attr0 and Attr1; Byte5 repeats Attr2.
      PutBytes(r, "Rest", 1, 4);
      PutNumber(r, "Byte5", 5, 1);
      PutBytes(r, "Data", kHeader, body - kHeader);
      break;
    case Kind::kFwBlock:
      DecodeFwBlock(r);
      break;
    default:
      break;
  }
  return r;
}

// Undoes the escapes of one frame's content; false on a bad escape.
bool Unescape(std::span<const std::uint8_t> content, Bytes& out) {
  out.clear();
  for (std::size_t i = 0; i < content.size(); ++i) {
    if (content[i] != kEscape) {
      out.push_back(content[i]);
      continue;
    }
    // An escape needs a second byte. On false, out holds what was decoded up to there.
    if (i + 1 >= content.size()) return false;
    // Steps over the second byte as well: 11 DB DC 22 becomes 11 C0 22.
    const std::uint8_t next = content[++i];
    if (next == 0xDC) {
      out.push_back(kFrameEnd);
    } else if (next == 0xDD) {
      out.push_back(kEscape);
    } else {
      return false;
    }
  }
  return true;
}

// Keeps its state between Feed calls, so a frame may be spread over several of them. Every call
// must get the same vector, to which others may append but from which nothing may be removed,
// since last_ is a position in it. A frame still open at the end of the input yields no request.
class StreamDecoder {
 public:
  explicit StreamDecoder(int channel) : channel_(channel) {}

  void Feed(std::span<const std::uint8_t> bytes, std::vector<Request>& out) {
    for (std::uint8_t b : bytes) {
      if (!inFrame_) {
        if (b == kFrameEnd) {
          inFrame_ = true;
          content_.clear();
        } else {
          Between(b, out);
        }
        continue;
      }
      if (b != kFrameEnd) {
        content_.push_back(b);
        continue;
      }
      // An empty frame or trailer bytes only: we were out of step; this C0 opens the next.
      bool onlyTrailer = true;
      for (std::uint8_t c : content_) onlyTrailer = onlyTrailer && c == 0xFF;
      // inFrame_ stays true here. Joining in mid-frame, the old frame's closing C0 was taken for
      // an opening one; after FF FF the next C0 is the real start.
      if (onlyTrailer) {
        content_.clear();
        continue;
      }
      Bytes packet;
      if (Unescape(content_, packet)) {
        out.push_back(DecodePacket(std::move(packet), channel_));
      } else {
        Request bad;
        bad.channel = channel_;
        bad.kind = Kind::kBadFrame;
        // Still with its escapes, since they could not be undone.
        bad.packet = content_;
        out.push_back(std::move(bad));
      }
      // Bytes that follow the closing C0 are added to this request's after list.
      last_ = out.size() - 1;
      inFrame_ = false;
      content_.clear();
    }
  }

 private:
  // A byte outside any frame: the trailer of the frame before, or noise before the first.
  void Between(std::uint8_t b, std::vector<Request>& out) {
    // Noise before the first frame gets one bad-frame request with an empty packet, and further
    // noise joins it.
    if (!last_) {
      Request stray;
      stray.channel = channel_;
      stray.kind = Kind::kBadFrame;
      out.push_back(std::move(stray));
      last_ = out.size() - 1;
    }
    out[*last_].after.push_back(b);
  }

  int channel_;
  // An index, because a pointer would dangle when the vector grows.
  std::optional<std::size_t> last_;
  bool inFrame_ = false;
  Bytes content_;
};

std::uint8_t HexByte(const std::string& text) {
  if (text.size() != 2) throw std::runtime_error("trace: bad byte " + text);
  return static_cast<std::uint8_t>(std::stoul(text, nullptr, 16));
}

}  // namespace

// Shifts right once per byte and mixes in 0x4A12 when the bit shifted out was 1. For 01 02: first
// 0x0001, then 0 ^ 0x02 ^ 0x4A12 = 0x4A10. No bytes give 0.
std::uint16_t CheckWord(std::span<const std::uint8_t> bytes) {
  std::uint16_t c = 0;
  for (std::uint8_t b : bytes) {
    c = static_cast<std::uint16_t>((c >> 1) ^ b ^ ((c & 1) ? 0x4A12 : 0));
  }
  return c;
}

// CRC-16 with start value 0xFFFF, highest bit first and no final inversion; the ASCII digits
// "123456789" give 0x29B1.
std::uint16_t CcittFalse(std::span<const std::uint8_t> bytes) {
  std::uint16_t c = 0xFFFF;
  for (std::uint8_t b : bytes) {
    c = static_cast<std::uint16_t>(c ^ (b << 8));
    for (int i = 0; i < 8; ++i) {
      c = static_cast<std::uint16_t>((c & 0x8000) ? ((c << 1) ^ 0x1021) : (c << 1));
    }
  }
  return c;
}

// Keeps the low 16 bits of the sum: FF FF gives 0x01FE. Unlike the two above, it does not notice
// swapped bytes.
std::uint16_t Sum16(std::span<const std::uint8_t> bytes) {
  std::uint32_t s = 0;
  for (std::uint8_t b : bytes) s += b;
  return static_cast<std::uint16_t>(s);
}

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kIdentify:
      return "identify";
    case Kind::kDownloadStart:
      return "download start";
    case Kind::kWriteBlock:
      return "block write";
    case Kind::kProgramBoot:
      return "program bootloader";
    case Kind::kProgramBlock:
      return "program block";
    case Kind::kReadBlock:
      return "read block";
    case Kind::kStartOffline:
      return "start off-line";
    case Kind::kEndProgram:
      return "end of programming";
    case Kind::kFwBlock:
      return "firmware block";
    case Kind::kFwVerify:
      return "firmware verify";
    case Kind::kBadFrame:
      return "bad frame";
    case Kind::kUnknown:
      break;
  }
  return "unknown";
}

std::uint32_t Request::Number(const std::string& name) const {
  const auto it = numbers.find(name);
  if (it == numbers.end()) throw std::out_of_range(std::string(KindName(kind)) + ": no " + name);
  return it->second;
}

// The reference points into this request's map, so it must not outlive the request.
const Bytes& Request::Field(const std::string& name) const {
  const auto it = bytes.find(name);
  if (it == bytes.end()) throw std::out_of_range(std::string(KindName(kind)) + ": no " + name);
  return it->second;
}

std::vector<Request> DecodeStream(std::span<const std::uint8_t> stream, int channel) {
  std::vector<Request> out;
  StreamDecoder decoder(channel);
  decoder.Feed(stream, out);
  return out;
}

std::vector<Request> DecodeCapture(const std::filesystem::path& dir, int unit) {
  const std::filesystem::path file = dir / ("unit" + std::to_string(unit) + ".bin");
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    // A capture that does not exist counts as a unit that was sent nothing; one that exists but
    // cannot be opened is an error.
    if (!std::filesystem::exists(file)) return {};
    throw std::runtime_error("cannot read " + file.string());
  }
  const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return DecodeStream(bytes, unit);
}

// A line holds five columns (ms, since, channel, port, event), then for "tx" a byte count and the
// bytes in hex. "5 5 2 p tx 5 C0 A3 A5 35 C0" gives one identify request on channel 2.
std::vector<Request> DecodeTrace(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::map<int, StreamDecoder> decoders;
  std::vector<Request> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string ms, since, channelText, port, event;
    fields >> ms >> since >> channelText >> port >> event;
    if (event != "tx") continue;
    const int channel = std::stoi(channelText);
    std::size_t count = 0;
    fields >> count;
    Bytes bytes;
    std::string hex;
    while (fields >> hex) bytes.push_back(HexByte(hex));
    if (bytes.size() != count) throw std::runtime_error("trace: short tx line: " + line);
    // try_emplace makes a decoder only at a channel's first line; later lines continue its open
    // frame, even with other channels' lines in between.
    decoders.try_emplace(channel, channel).first->second.Feed(bytes, out);
  }
  return out;
}

std::vector<Request> OfChannel(const std::vector<Request>& all, int channel) {
  std::vector<Request> out;
  for (const Request& r : all) {
    if (r.channel == channel) out.push_back(r);
  }
  return out;
}

std::span<const SettingsField> SettingsTable() {
  return std::span(kSettings).first(kSettingsCount);
}

// Takes a bare settings block and names without the "Set." prefix. DataSize with 00 at 24 and 40
// at 25 gives 0x4000. Fields kept as bytes, such as Random6, count as not found.
std::uint32_t SettingsNumber(std::span<const std::uint8_t> block, const std::string& name) {
  for (const SettingsField& f : SettingsTable()) {
    if (!f.number || name != f.name) continue;
    // Only the field itself has to fit, so a 64-byte block will do for the fields below 64. A
    // block too short ends in the same exception as an unknown name.
    if (block.size() < static_cast<std::size_t>(f.offset + f.width)) break;
    std::uint32_t value = 0;
    for (int i = f.width - 1; i >= 0; --i) {
      value = value << 8 | block[static_cast<std::size_t>(f.offset + i)];
    }
    return value;
  }
  throw std::out_of_range("no settings number field " + name);
}

}  // namespace velmir::test::wire
