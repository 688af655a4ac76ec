/*
 * Builds, checks and scrambles what sender and unit exchange, in buffers the caller owns. A
 * download start packet gets its lower check pair, then its upper one, and is scrambled last; the
 * receiver unscrambles before checking. The carried image is made on first use by a search that
 * meets a byte sum and a CRC together.
 */
#include "link/unit_protocol.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/crc16.h"
#include "link/packet.h"

namespace velmir::link {

namespace {

// The CRC register after feeding the two bytes of word, high byte first.
std::uint16_t CrcTwoSteps(std::uint16_t crc, std::uint16_t word) {
  const std::array<std::uint8_t, 2> bytes = {static_cast<std::uint8_t>(word >> 8),
                                             static_cast<std::uint8_t>(word & 0xFF)};
  return base::Crc16CcittFalseUpdate(crc, bytes);
}

constexpr char kSampleText[] =
    "SAMPLE DATA - NOT FIRMWARE. Velmir200MT update area RV14, made-up bytes for tests. ";

// Feeding two bytes D to a register c gives G(c ^ D), G being the two steps from 0; G is a
// bijection, so the two bytes that bring any register to a wanted value are c ^ G^-1(wanted).
// Before them go two free bytes and a run of pad bytes that put the additive sum in reach.
std::array<std::uint8_t, kFwImageSize> MakeCarriedImage() {
  constexpr std::size_t kTail = 4;
  // The pad must be able to supply any 16-bit remainder: 260 bytes of at most 255 reach 66300,
  // above the largest remainder of 65535.
  constexpr std::size_t kPad = 260;
  constexpr std::size_t kPatternEnd = kFwImageSize - kTail - kPad;
  std::array<std::uint8_t, kFwImageSize> image{};
  const std::size_t textLen = sizeof kSampleText - 1;
  for (std::size_t i = 0; i < kPatternEnd; ++i) {
    if (i < textLen) {
      image[i] = static_cast<std::uint8_t>(kSampleText[i]);
    } else {
      // Opcode-looking rows: a counter in every fourth byte so the blocks differ visibly.
      const std::size_t row = i / 16;
      image[i] = static_cast<std::uint8_t>(i % 4 == 0 ? row : (i * 37 + row * 11 + 0x21));
    }
  }
  const std::uint16_t patternSum = ByteSum16(std::span(image).first(kPatternEnd));

  // Tabulates G^-1 by running G over all 65536 words; since G is a bijection, every entry gets
  // filled.
  std::vector<std::uint16_t> inverse(65536);
  for (std::uint32_t v = 0; v < 65536; ++v) {
    inverse[CrcTwoSteps(0, static_cast<std::uint16_t>(v))] = static_cast<std::uint16_t>(v);
  }
  const std::uint16_t crcKey = inverse[kExpCheckSum2];

  // The tail's four bytes add up to `spare`; the pad makes up the rest of the wanted sum.
  for (unsigned spare = 510; spare < 1020; ++spare) {
    // The subtraction wraps modulo 65536, as the byte sum does. The loop below then spends delta
    // greedily: 600 becomes 255, 255, 90 and zeros for the rest of the pad.
    auto delta = static_cast<std::uint16_t>(kExpCheckSum1 - spare - patternSum);
    for (std::size_t k = 0; k < kPad; ++k) {
      const auto take = static_cast<std::uint8_t>(std::min<unsigned>(delta, 255));
      image[kPatternEnd + k] = take;
      delta = static_cast<std::uint16_t>(delta - take);
    }
    // Taken only after the pad is written, because the pad bytes change the register that the tail
    // starts from.
    const std::uint16_t crc = base::Crc16CcittFalse(std::span(image).first(kFwImageSize - kTail));
    for (unsigned free = 0; free < 65536; ++free) {
      const auto word = static_cast<std::uint16_t>(free);
      // Whatever word is tried, fix brings the CRC to its wanted value, so only the byte sum is
      // left to match.
      const std::uint16_t fix = static_cast<std::uint16_t>(CrcTwoSteps(crc, word) ^ crcKey);
      const unsigned tailSum = (word >> 8) + (word & 0xFF) + (fix >> 8) + (fix & 0xFF);
      if (tailSum != spare) continue;
      image[kFwImageSize - 4] = static_cast<std::uint8_t>(word >> 8);
      image[kFwImageSize - 3] = static_cast<std::uint8_t>(word & 0xFF);
      image[kFwImageSize - 2] = static_cast<std::uint8_t>(fix >> 8);
      image[kFwImageSize - 1] = static_cast<std::uint8_t>(fix & 0xFF);
      return image;
    }
  }
  return image;  // not reached: the first spare value already has many solutions
}

}  // namespace

std::size_t BuildControlPacket(std::uint8_t code, std::span<std::uint8_t> out) {
  if (out.size() < kControlLen) return 0;
  out[kOffCommand] = code;
  std::copy(kControlTag.begin(), kControlTag.end(), out.begin() + kOffParam);
  out[kOffAttr + 2] = kControlMark;
  PutU16(out, kOffDataLen, kControlDataLen);
  out[kOffData] = 0;
  out[kOffData + 1] = 0;
  return kControlLen;
}

// The size is tested first because the later reads rely on it. The command code and the two data
// bytes are not compared, so a caller that needs the code reads it separately.
bool IsControlPacket(std::span<const std::uint8_t> packet) {
  return packet.size() == kControlLen &&
         std::equal(kControlTag.begin(), kControlTag.end(), packet.begin() + kOffParam) &&
         packet[kOffAttr + 2] == kControlMark && GetU16(packet, kOffDataLen) == kControlDataLen;
}

void ScrambleDownloadStart(std::span<std::uint8_t> packet, std::uint16_t param) {
  // With param 0x1234 the even bytes are XORed with 0x34 ^ 0x6B = 0x5F and the odd ones with 0x12
  // ^ 0xB5 = 0xA7.
  const auto even = static_cast<std::uint8_t>((param & 0xFF) ^ kScrambleConst1);
  const auto odd = static_cast<std::uint8_t>((param >> 8) ^ kScrambleConst2);
  const std::size_t end = std::min(packet.size(), kDlScrambleFrom + 2 * kDlScramblePairs);
  for (std::size_t i = kDlScrambleFrom; i + 1 < end; i += 2) {
    packet[i] ^= even;
    packet[i + 1] ^= odd;
  }
}

// The CRC is stored before the sum is taken, because the sum covers those two bytes as well. The
// pair at 516 covers the one at 260, so rewriting the lower pair means rewriting the upper one
// too.
void PutDownloadCheckPair(std::span<std::uint8_t> packet, std::size_t at) {
  PutU16(packet, at, PacketCrc16(packet.subspan(kDlScrambleFrom, at - kDlScrambleFrom)));
  PutU16(packet, at + 2, ByteSum16(packet.subspan(kDlScrambleFrom, at + 2 - kDlScrambleFrom)));
}

bool DownloadCheckPairOk(std::span<const std::uint8_t> packet, std::size_t at) {
  if (packet.size() < at + 4) return false;
  return GetU16(packet, at) == PacketCrc16(packet.subspan(kDlScrambleFrom, at - kDlScrambleFrom)) &&
         GetU16(packet, at + 2) ==
             ByteSum16(packet.subspan(kDlScrambleFrom, at + 2 - kDlScrambleFrom));
}

std::size_t BuildInfoPacket(std::uint8_t state, std::uint8_t result, std::uint16_t count,
                            std::uint16_t total, std::span<std::uint8_t> out) {
  if (out.size() < kInfoSize) return 0;
  out[0] = kInfoMark;
  out[kInfoState] = state;
  out[kInfoResult] = result;
  PutU16(out, kInfoProgressCount, count);
  PutU16(out, kInfoProgressTotal, total);
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < kInfoSumByte; ++i) sum = static_cast<std::uint8_t>(sum + out[i]);
  // If bytes 0..6 add up to 0xD3, this stores 0x2D; if they add up to 0, the cast turns 0x100 into
  // 0.
  out[kInfoSumByte] = static_cast<std::uint8_t>(0x100 - sum);
  return kInfoSize;
}

bool InfoSumOk(std::span<const std::uint8_t> packet) {
  if (packet.size() < kInfoSize) return false;
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < kInfoSize; ++i) sum = static_cast<std::uint8_t>(sum + packet[i]);
  return sum == 0;
}

void XorFwBlock(std::size_t blockIndex, std::span<const std::uint8_t> in,
                std::span<std::uint8_t> out) {
  // Neighbouring blocks share a key pair: block 3 uses entries 2 and 3, giving 0x96 for even
  // positions and 0x6D for odd ones. An index past the table leaves out unwritten.
  const std::size_t k = blockIndex & ~std::size_t{1};
  if (k + 1 >= kFwKeyTable.size()) return;
  const auto even = static_cast<std::uint8_t>(kFwEvenConst ^ kFwKeyTable[k] ^ kFwKeyMask);
  const auto odd = static_cast<std::uint8_t>(kFwOddConst ^ kFwKeyTable[k + 1] ^ kFwKeyMask);
  const std::size_t n = std::min({in.size(), out.size(), kFwBlockDataLen});
  for (std::size_t i = 0; i < n; ++i) out[i] = in[i] ^ (i % 2 == 0 ? even : odd);
}

std::uint16_t FwCheckSum1(std::span<const std::uint8_t> area) {
  return ByteSum16(area);
}

std::uint16_t FwCheckSum2(std::span<const std::uint8_t> area) {
  return base::Crc16CcittFalse(area);
}

const std::array<std::uint8_t, kFwImageSize>& CarriedFwImage() {
  static const std::array<std::uint8_t, kFwImageSize> image = MakeCarriedImage();
  return image;
}

}  // namespace velmir::link
