/*
 * Reads Intel HEX one line at a time, checking length, digits and checksum before any data is
 * placed. Address records set the base for the data records after them, so lines must come in file
 * order; Finish then fails unless an end-of-file record was seen.
 */
#include "image/intel_hex.h"

#include <cstdio>

#include "image/hex_digits.h"

namespace velmir::image {

namespace {

// ':', count, 2 address bytes, type, checksum: 11 characters around the data digits.
constexpr std::size_t kFrameChars = 11;

bool Refuse(std::string& fault, const char* text) {
  fault = text;
  return false;
}

}  // namespace

bool IntelHexReader::Line(std::string_view line, std::string& fault) {
  if (line.empty()) return true;
  if (line[0] != ':') return Refuse(fault, "record does not start with ':'");
  // HexByteAt does not check bounds, and the count sits at positions 1 and 2.
  if (line.size() < 3) return Refuse(fault, "record length does not match");
  const int count = HexByteAt(line, 1);
  if (count < 0) return Refuse(fault, "bad hex digit");
  // A count of 0x10 needs 11 + 32 = 43 characters. The match also keeps the decoding below inside
  // line, and the largest count, 255, fills rec exactly.
  if (line.size() != kFrameChars + 2 * static_cast<std::size_t>(count)) {
    return Refuse(fault, "record length does not match");
  }
  // count, address high, address low, type, data..., checksum
  std::uint8_t rec[4 + 255 + 1];
  const std::size_t bytes = 5 + static_cast<std::size_t>(count);
  if (!DecodeHexBytes(line, 1, bytes, rec)) return Refuse(fault, "bad hex digit");
  unsigned sum = 0;
  for (std::size_t i = 0; i < bytes; ++i) sum += rec[i];
  // The checksum byte brings the sum to 0 modulo 256: in ":00000001FF", 0x01 + 0xFF = 0x100.
  if ((sum & 0xFF) != 0) return Refuse(fault, "checksum mismatch");

  const std::uint32_t offset = (std::uint32_t{rec[1]} << 8) | rec[2];
  const std::uint8_t type = rec[3];
  const std::span<const std::uint8_t> data(rec + 4, static_cast<std::size_t>(count));
  switch (type) {
    case 0x00:
      if (!segmented_) return Place(base_ + offset, data, fault);  // wraps only at 4 GiB
      if (offset + data.size() <= 0x10000) return Place(base_ + offset, data, fault);
      // Segmented offsets wrap within 64 KiB: two bytes at offset 0xFFFF go to base_ + 0xFFFF and
      // base_ + 0.
      for (std::size_t i = 0; i < data.size(); ++i) {
        if (!PlaceByte(base_ + ((offset + i) & 0xFFFF), data[i], fault)) return false;
      }
      return true;
    case 0x01:
      if (count != 0) return Refuse(fault, "end-of-file record with data");
      ended_ = true;
      return true;
    case 0x02:
    case 0x04:
      if (count != 2) return Refuse(fault, "address record needs 2 data bytes");
      segmented_ = type == 0x02;
      // Data 0x1000 gives base 0x10000 for type 02 and 0x10000000 for type 04.
      base_ = ((std::uint32_t{data[0]} << 8) | data[1]) << (segmented_ ? 4 : 16);
      return true;
    case 0x03:
    case 0x05:
      if (count != 4) return Refuse(fault, "start address record needs 4 data bytes");
      return true;
    default: {
      char text[48];
      std::snprintf(text, sizeof text, "unknown record type %02X", type);
      fault = text;
      return false;
    }
  }
}

bool IntelHexReader::Finish(std::string& fault) {
  if (!ended_) return Refuse(fault, "no end-of-file record");
  return true;
}

}  // namespace velmir::image
