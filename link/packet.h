// Link packets: the 8-byte header, the data and the 16-bit check word.
//
// Contract for everything in link/:
//  - Buffers belong to the caller and are never allocated here.
//  - Failures are one-byte result codes (ResultCode), never exceptions; the only
//    exception in the link layer is CommsError from SerialPort::Open.
//  - All routines are single-threaded: call them from the thread that owns the port.
//  - Multi-byte packet fields are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace velmir::link {

// Result codes returned by the codec. Any other value from CheckReplyStatus is the
// unit's own status byte, passed through.
enum ResultCode : std::uint8_t {
  kResultOk = 0,
  kResultNotIdentify = 15,      // MatchDeviceName: not an identify reply
  kResultIncomplete = 0x20,     // DecodeFrame: closing 0xC0 not arrived yet
  kResultCheckMismatch = 0x23,  // CheckReplyStatus: check word does not match
  kResultBadFrame = 0x2A,       // DecodeFrame: bad escape, too short or too long
};

inline constexpr std::size_t kHeaderSize = 8;
inline constexpr std::size_t kCheckWordSize = 2;
// Largest request the programs build: header, 4160 data bytes, check word.
inline constexpr std::size_t kLargestRequest = 4170;
// Per-channel buffer sizes, shared by both programs.
inline constexpr std::size_t kRxBufSize = 16384;
inline constexpr std::size_t kPacketBufSize = 10240;
inline constexpr std::size_t kTxFrameBufSize = 10240;

// Header field offsets.
inline constexpr std::size_t kOffCommand = 0;
inline constexpr std::size_t kOffParam = 1;
inline constexpr std::size_t kOffAttr = 3;
inline constexpr std::size_t kOffDataLen = 6;
inline constexpr std::size_t kOffData = 8;

inline std::uint16_t GetU16(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}
inline void PutU16(std::span<std::uint8_t> bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<std::uint8_t>(value & 0xFF);
  bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}
// 32-bit fields (settings: serial numbers, the quantity limit) are two 16-bit halves, low first.
inline std::uint32_t GetU32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return GetU16(bytes, offset) | static_cast<std::uint32_t>(GetU16(bytes, offset + 2)) << 16;
}
inline void PutU32(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t value) {
  PutU16(bytes, offset, static_cast<std::uint16_t>(value & 0xFFFF));
  PutU16(bytes, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

// The packet check word: a 16-bit shift register, one shift per byte (not a table CRC).
// An empty span gives 0.
std::uint16_t PacketCrc16(std::span<const std::uint8_t> bytes);

// The 16-bit wrap-around sum of the bytes; 0 for an empty span.
std::uint16_t ByteSum16(std::span<const std::uint8_t> bytes);

// Two's complement of ByteSum16; 0 for an empty span.
std::uint16_t PacketSum16(std::span<const std::uint8_t> bytes);

// Judges a decoded reply of packet.size() bytes, check word included.
// Returns kResultCheckMismatch when the check word is wrong, the Status byte of a status
// reply (DataLen <= 2), or kResultOk for a good data reply. A reply too short to hold a
// header and check word (under 10 bytes) is kResultBadFrame.
std::uint8_t CheckReplyStatus(std::span<const std::uint8_t> packet);

}  // namespace velmir::link
