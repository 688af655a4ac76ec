// What the PC programs and the programmer unit's firmware must agree on beyond the framing:
// command codes, packet layouts, the settings block, the download start packet's tag,
// scrambling and check pairs, the info packets of a unit that programs on its own, and the
// firmware update area with its carried image, key table and scrambling.
//
// The scrambling and check routines live here once, so the sender and the unit cannot drift.
// docs/protocol.md describes every exchange in prose.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace velmir::link {

// ---- Command codes --------------------------------------------------------------------------

inline constexpr std::uint8_t kCmdDownloadStart = 0x53;
inline constexpr std::uint8_t kCmdWriteBlock = 0x55;
inline constexpr std::uint8_t kCmdProgramBoot = 0x93;
inline constexpr std::uint8_t kCmdProgramBlock = 0x95;
inline constexpr std::uint8_t kCmdReadBlock = 0x9B;
inline constexpr std::uint8_t kCmdStartOffline = 0x8A;
inline constexpr std::uint8_t kCmdEndProgram = 0x86;
inline constexpr std::uint8_t kCmdFwBlock = 0xB7;
inline constexpr std::uint8_t kCmdFwVerify = 0xBA;

// ---- Unit status codes (byte 8 of a status reply) ---------------------------------------------

enum UnitStatus : std::uint8_t {
  kUnitOk = 0x00,
  kUnitOkAlt = 0x06,  // also success
  kUnitDataPacketError = 0x20,
  kUnitPacketError = 0x23,
  kUnitUnknownCommand = 0x25,
  kUnitWriteEepError = 0x2C,
  kUnitDataVerifyError = 0x31,
  kUnitCheckSumError = 0x34,
  kUnitChipTypeError = 0x36,
  kUnitChipError = 0x38,
  kUnitCommandTimeout = 0x40,
  kUnitProgrammingTimeout = 0x42,
  kUnitCommandExecuteError = 0x45,
  kUnitInterfaceError = 0x60,
  kUnitWriteBootloaderError = 0x65,
  kUnitBootloaderNotRunning = 0x66,
  kUnitReadDataError = 0x6A,
};

// ---- Block sizes and packet lengths (header and data, without the check word) ----------------

inline constexpr std::size_t kJobBlockSize = 4096;  // one job or chip block
inline constexpr std::uint16_t kJobBlockKb = 4;     // KB positions a block covers

inline constexpr std::uint16_t kDownloadStartDataLen = 0x0600;
inline constexpr std::size_t kDownloadStartLen = 8 + kDownloadStartDataLen;  // 1544

inline constexpr std::uint16_t kWriteBlockDataLen = 0x1000;
inline constexpr std::size_t kWriteBlockLen = 8 + kWriteBlockDataLen;  // 4104

// 0x93, 0x95 and 0x9B: the first 64 settings bytes, then a block.
inline constexpr std::uint16_t kProgramDataLen = 0x1040;
inline constexpr std::size_t kProgramLen = 8 + kProgramDataLen;  // 4168
inline constexpr std::size_t kProgramSettingsOffset = 8;
inline constexpr std::size_t kProgramSettingsBytes = 64;
inline constexpr std::size_t kProgramBlockOffset = 72;
inline constexpr std::uint16_t kProgramBootParam = 0x0025;

// The read reply: a data reply of one block at the requested KB position.
inline constexpr std::uint16_t kReadReplyDataLen = 0x1000;

// Control packets (0x8A, 0x86): the code, "REST" over Param and the first two Attr bytes,
// 0xA8 in the last Attr byte, two zero data bytes.
inline constexpr std::uint16_t kControlDataLen = 2;
inline constexpr std::size_t kControlLen = 8 + kControlDataLen;  // 10
inline constexpr std::array<std::uint8_t, 4> kControlTag = {'R', 'E', 'S', 'T'};
inline constexpr std::uint8_t kControlMark = 0xA8;

// Builds a control packet for code into out (at least kControlLen bytes); returns kControlLen.
std::size_t BuildControlPacket(std::uint8_t code, std::span<std::uint8_t> out);
// True when packet (header and data, no check word) has the control packet's form.
bool IsControlPacket(std::span<const std::uint8_t> packet);

// ---- Settings block ---------------------------------------------------------------------------

inline constexpr std::size_t kSettingsSize = 96;
// Offsets inside the block.
inline constexpr std::size_t kSetParamB1 = 1;
inline constexpr std::size_t kSetChipSeries = 2;
inline constexpr std::size_t kSetChipCode = 3;
inline constexpr std::size_t kSetRandom4 = 4;  // one random byte
inline constexpr std::size_t kSetAutoDetect = 5;
inline constexpr std::size_t kSetRandom6 = 6;  // four random bytes
inline constexpr std::size_t kSetMemSizeKB = 10;
inline constexpr std::size_t kSetParamW12 = 12;
inline constexpr std::size_t kSetParamW14 = 14;
inline constexpr std::size_t kSetVoltageCode = 16;
inline constexpr std::size_t kSetOptionFlags = 17;
inline constexpr std::size_t kSetParamB18 = 18;
inline constexpr std::size_t kSetParamB19 = 19;
inline constexpr std::size_t kSetDataSize = 24;
inline constexpr std::size_t kSetAppSizeLimit = 26;
inline constexpr std::size_t kSetBootSize = 28;
inline constexpr std::size_t kSetImageCrc = 32;
inline constexpr std::size_t kSetImageSum = 34;
inline constexpr std::size_t kSetBootCrc = 40;
inline constexpr std::size_t kSetBootSum = 42;
inline constexpr std::size_t kSetParamB48 = 48;
inline constexpr std::size_t kSetParamB49 = 49;
inline constexpr std::size_t kSetPowerDownTime = 50;
inline constexpr std::size_t kSetParamW52 = 52;
inline constexpr std::size_t kSetChipInTime = 54;
inline constexpr std::size_t kSetTakeOffTime = 55;
inline constexpr std::size_t kSetVddSettleTime = 56;
inline constexpr std::size_t kSetClockCode = 57;
inline constexpr std::size_t kSetDeviceAddress = 58;
inline constexpr std::size_t kSetMtSum = 59;
inline constexpr std::size_t kSetStartAddr16 = 60;
inline constexpr std::size_t kSetEndAddr16 = 62;
inline constexpr std::size_t kSetSnFlags = 64;
inline constexpr std::size_t kSetSnLength = 65;
inline constexpr std::size_t kSetSnIncrement = 66;
inline constexpr std::size_t kSetQuantityLimit = 68;
inline constexpr std::size_t kSetSnAddress = 72;
inline constexpr std::size_t kSetSnStart = 76;

inline constexpr std::uint8_t kSnFlagQuantityLimit = 0x20;  // bit 5 of SnFlags

// ---- Download start packet (0x53) -------------------------------------------------------------

// Packet offsets.
inline constexpr std::size_t kDlTag = 8;
inline constexpr std::size_t kDlSettings = 12;
inline constexpr std::size_t kDlRandom1 = 140;  // 106 random bytes
inline constexpr std::size_t kDlRandom1Len = 106;
inline constexpr std::size_t kDlPair1 = 260;  // PacketCrc16 of 8..259, then the sum of 8..261
inline constexpr std::size_t kDlChipName = 264;
inline constexpr std::size_t kDlFileName = 280;
inline constexpr std::size_t kDlRandom2 = 296;  // up to 519; the second pair overwrites 516..519
inline constexpr std::size_t kDlRandom2Len = 224;
inline constexpr std::size_t kDlPair2 = 516;  // PacketCrc16 of 8..515, then the sum of 8..517
inline constexpr std::size_t kDlRandom3 = 520;
inline constexpr std::size_t kDlRandom3Len = 1024;
inline constexpr std::size_t kDlText16 = 16;  // width of the chip name and file name fields
inline constexpr std::size_t kDlScrambleFrom = 8;
inline constexpr std::size_t kDlScramblePairs = 768;  // byte pairs from offset 8: 8..1543

inline constexpr std::array<std::uint8_t, 4> kDownloadTag = {'V', 'M', 'T', 'X'};
inline constexpr std::uint8_t kScrambleConst1 = 0x6B;  // XORed into the even bytes
inline constexpr std::uint8_t kScrambleConst2 = 0xB5;  // XORed into the odd bytes

// Scrambles bytes 8..1543 of a download start packet in place with its Param. Scrambling is
// an XOR, so the same call undoes it.
void ScrambleDownloadStart(std::span<std::uint8_t> packet, std::uint16_t param);
inline void UnscrambleDownloadStart(std::span<std::uint8_t> packet, std::uint16_t param) {
  ScrambleDownloadStart(packet, param);
}

// Writes the check pair at `at` (kDlPair1 or kDlPair2) of an unscrambled packet: PacketCrc16
// of bytes 8..at-1 at `at`, then the 16-bit wrap-around sum of bytes 8..at+1 at at+2.
void PutDownloadCheckPair(std::span<std::uint8_t> packet, std::size_t at);
// True when the check pair at `at` of an unscrambled packet matches its recomputation.
bool DownloadCheckPairOk(std::span<const std::uint8_t> packet, std::size_t at);

// ---- Info packets (unsolicited, from a unit in off-line mode) ---------------------------------

inline constexpr std::size_t kInfoSize = 8;
inline constexpr std::size_t kInfoState = 1;
inline constexpr std::size_t kInfoResult = 2;
inline constexpr std::size_t kInfoProgressCount = 3;
inline constexpr std::size_t kInfoProgressTotal = 5;
inline constexpr std::size_t kInfoSumByte = 7;
// Byte 0 of an info packet as this firmware sends it: the code that started off-line mode.
inline constexpr std::uint8_t kInfoMark = kCmdStartOffline;

enum InfoState : std::uint8_t {
  kInfoInitInterface = 16,
  kInfoBlankCheck = 32,
  kInfoErase = 48,
  kInfoProgramMain = 64,
  kInfoProgramEep = 80,
  kInfoVerifyMain = 112,
  kInfoVerifyEep = 128,
  kInfoOptionBytes = 160,
  kInfoFinished = 240,
};

enum InfoResult : std::uint8_t {
  kInfoResultOk = 6,
  kInfoResultNoReadProtect = 30,
};

// Fills the eight bytes of an info packet into out, byte 7 chosen so that bytes 0..7 add up
// to 0 modulo 256. Returns kInfoSize, 0 when out is too small.
std::size_t BuildInfoPacket(std::uint8_t state, std::uint8_t result, std::uint16_t count,
                            std::uint16_t total, std::span<std::uint8_t> out);
// The receiver's check: at least eight bytes whose first eight add up to 0 modulo 256.
bool InfoSumOk(std::span<const std::uint8_t> packet);

// ---- Firmware update area (0xB7, 0xBA) --------------------------------------------------------

inline constexpr std::uint16_t kFwStartAddr = 0x2000;
inline constexpr std::uint16_t kFwEndAddr = 0x37FF;
inline constexpr std::uint16_t kFwBlockStep = 1024;   // addresses per block
inline constexpr std::size_t kFwBlockDataLen = 2048;  // two bytes per address
inline constexpr std::uint16_t kFwBlockCount = (kFwEndAddr - kFwStartAddr) / kFwBlockStep +
                                               ((kFwEndAddr - kFwStartAddr) % kFwBlockStep ? 1 : 0);
inline constexpr std::size_t kFwImageSize = kFwBlockCount * kFwBlockDataLen;  // 12288
static_assert(kFwBlockCount == 6 && kFwImageSize == 12288);

inline constexpr std::size_t kFwBlockLen = 8 + kFwBlockDataLen;  // 2056
inline constexpr std::uint8_t kFwBlockAttr3 = 0x0F;
inline constexpr std::size_t kFwVerifyLen = 8;
inline constexpr std::uint8_t kFwVerifyAttr1 = 0xF1;

// The verify reply: a data reply whose data ends at packet offset 27. CheckSum 2 travels at
// 8 and 26, CheckSum 1 at 10 and 24; 12 and 14 carry the area's first and last address.
inline constexpr std::uint16_t kFwVerifyReplyDataLen = 20;
inline constexpr std::size_t kFwVerifySum2A = 8;
inline constexpr std::size_t kFwVerifySum1A = 10;
inline constexpr std::size_t kFwVerifyStart = 12;
inline constexpr std::size_t kFwVerifyEnd = 14;
inline constexpr std::size_t kFwVerifySum1B = 24;
inline constexpr std::size_t kFwVerifySum2B = 26;

inline constexpr std::uint16_t kExpCheckSum1 = 0x041E;
inline constexpr std::uint16_t kExpCheckSum2 = 0x20AF;

// Key bytes that come with the carried image; block i uses the pair at i with bit 0 cleared.
inline constexpr std::array<std::uint8_t, 6> kFwKeyTable = {0x3C, 0xA7, 0x58, 0x1E, 0xD2, 0x69};
inline constexpr std::uint8_t kFwKeyMask = 0x5D;
inline constexpr std::uint8_t kFwEvenConst = 0x93;  // even data positions
inline constexpr std::uint8_t kFwOddConst = 0x2E;   // odd data positions

// Block index of a block address; the address must lie on a block of the area.
constexpr std::size_t FwBlockIndex(std::uint16_t address) {
  return static_cast<std::size_t>(address - kFwStartAddr) / kFwBlockStep;
}
// Where the block at address starts in the image.
constexpr std::size_t FwImageOffset(std::uint16_t address) {
  return 2 * static_cast<std::size_t>(address - kFwStartAddr);
}

// XORs the kFwBlockDataLen bytes of in with block blockIndex's key stream into out (in and
// out may be the same). Scrambling and unscrambling are the same operation; both names exist
// so each side says what it means.
void XorFwBlock(std::size_t blockIndex, std::span<const std::uint8_t> in,
                std::span<std::uint8_t> out);
inline void ScrambleFwBlock(std::size_t blockIndex, std::span<const std::uint8_t> plain,
                            std::span<std::uint8_t> out) {
  XorFwBlock(blockIndex, plain, out);
}
inline void UnscrambleFwBlock(std::size_t blockIndex, std::span<const std::uint8_t> scrambled,
                              std::span<std::uint8_t> out) {
  XorFwBlock(blockIndex, scrambled, out);
}

// The unit's verify checksums over its whole update area (kFwImageSize bytes):
// CheckSum 1 is the 16-bit additive sum of the bytes, CheckSum 2 their CRC-16/CCITT-FALSE
// (base/crc16.h, the register of the image library's GetTarnexCheckSum).
std::uint16_t FwCheckSum1(std::span<const std::uint8_t> area);
std::uint16_t FwCheckSum2(std::span<const std::uint8_t> area);

// The image the upgrade wizard carries: made-up sample data that begins with the text
// "SAMPLE DATA - NOT FIRMWARE", generated once, whose last bytes are chosen so that
// FwCheckSum1 gives kExpCheckSum1 and FwCheckSum2 gives kExpCheckSum2.
const std::array<std::uint8_t, kFwImageSize>& CarriedFwImage();

}  // namespace velmir::link
