/*
 * Decodes S-records one line at a time and hands their data bytes to the base class's Place. Line
 * checks type, length, digits and checksum before acting on a record, so a line failing one of
 * these changes neither the buffer nor the record count. That count and the end flag carry over
 * between lines, so a reader serves a single pass over one file.
 */
#include "image/srecord.h"

#include <cstdio>

#include "image/hex_digits.h"

namespace velmir::image {

namespace {

// Address bytes per record type S0..S9; 0 for the undefined S4.
constexpr std::uint8_t kAddressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

bool Refuse(std::string& fault, const char* text) {
  fault = text;
  return false;
}

}  // namespace

bool SRecordReader::Line(std::string_view line, std::string& fault) {
  if (line.empty()) return true;
  if (line[0] != 'S') return Refuse(fault, "record does not start with 'S'");
  if (line.size() < 4) return Refuse(fault, "record length does not match");
  const char typeChar = line[1];
  if (typeChar < '0' || typeChar > '9' || typeChar == '4') {
    char text[48];
    std::snprintf(text, sizeof text, "unknown record type S%c",
                  (typeChar >= 0x20 && typeChar < 0x7F) ? typeChar : '?');
    fault = text;
    return false;
  }
  const int type = typeChar - '0';
  const int count = HexByteAt(line, 2);
  if (count < 0) return Refuse(fault, "bad hex digit");
  // Two characters of type and two of count precede the counted bytes: S1040010AA41 has count 4,
  // so 4 + 2 * 4 = 12 characters.
  if (line.size() != 4 + 2 * static_cast<std::size_t>(count)) {
    return Refuse(fault, "record length does not match");
  }
  const std::size_t addrBytes = kAddressBytes[type];
  // At least the address and the checksum must be there; otherwise the data length below would
  // wrap, and count 0 would index before rec.
  if (static_cast<std::size_t>(count) < addrBytes + 1) {
    return Refuse(fault, "record length does not match");
  }
  // address..., data..., checksum
  std::uint8_t rec[255];
  if (!DecodeHexBytes(line, 4, static_cast<std::size_t>(count), rec)) {
    return Refuse(fault, "bad hex digit");
  }
  // The count byte is part of the sum: for S1040010AA41, 04 + 00 + 10 + AA = BE, whose complement
  // is 41.
  unsigned sum = static_cast<unsigned>(count);
  for (int i = 0; i < count - 1; ++i) sum += rec[i];
  if (((~sum) & 0xFF) != rec[count - 1]) return Refuse(fault, "checksum mismatch");

  std::uint32_t address = 0;
  for (std::size_t i = 0; i < addrBytes; ++i) address = (address << 8) | rec[i];
  const std::span<const std::uint8_t> data(rec + addrBytes, count - addrBytes - 1);
  switch (type) {
    case 1:
    case 2:
    case 3:
      ++dataRecords_;
      return Place(address, data, fault);
    case 5:
    case 6: {
      if (!data.empty()) return Refuse(fault, "count record with data");
      // The tally is cut to the field's width: after 65537 data records an S5 must say 1.
      const std::uint32_t mask = type == 5 ? 0xFFFF : 0xFFFFFF;
      if (address != (dataRecords_ & mask)) {
        char text[80];
        std::snprintf(text, sizeof text, "record count does not match (record says %u, read %u)",
                      static_cast<unsigned>(address), static_cast<unsigned>(dataRecords_));
        fault = text;
        return false;
      }
      return true;
    }
    case 7:
    case 8:
    case 9:
      ended_ = true;
      return true;
    default:  // S0: header text
      return true;
  }
}

bool SRecordReader::Finish(std::string&) {
  return true;
}

}  // namespace velmir::image
