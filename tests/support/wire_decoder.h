// An independent reader of what the programs put on the line, written from docs/protocol.md
// alone: its own unframing, check word, descrambling and field table, and no include of the
// product's protocol, settings or request code. A fault shared by the product and the
// simulator (which use the same headers) shows up here as a wrong field.
//
// It takes a byte stream: what a unit read from its line (a `velmir-sim --capture` file, the
// truth the end-to-end tests judge), what one port wrote in memory, or a VELMIR_TRACE file's
// `tx` lines (what a program meant to send). It returns every request with its fields by name:
// header fields and the small settings fields as numbers, the text fields, filler, gaps and
// blocks as bytes, and the bytes that followed each frame on the line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace velmir::test::wire {

using Bytes = std::vector<std::uint8_t>;

// The line's check word: one shift per byte, 0x4A12 fed back.
std::uint16_t CheckWord(std::span<const std::uint8_t> bytes);
// The maker's check value the settings block carries: CRC-16/CCITT-FALSE.
std::uint16_t CcittFalse(std::span<const std::uint8_t> bytes);
// The low 16 bits of the plain byte sum.
std::uint16_t Sum16(std::span<const std::uint8_t> bytes);

enum class Kind {
  kIdentify,       // C0 A3 A5 35 C0, sent raw
  kDownloadStart,  // 0x53
  kWriteBlock,     // 0x55
  kProgramBoot,    // 0x93
  kProgramBlock,   // 0x95
  kReadBlock,      // 0x9B
  kStartOffline,   // 0x8A
  kEndProgram,     // 0x86
  kFwBlock,        // 0xB7
  kFwVerify,       // 0xBA
  kUnknown,
  kBadFrame,  // a bad escape or a frame too short for a header
};
const char* KindName(Kind kind);

struct Request {
  int channel = 0;  // from a trace; 0 for a bare stream
  Kind kind = Kind::kUnknown;
  bool checkWordOk = false;  // identify: true (it has none)
  Bytes packet;              // as unframed, check word included
  // What followed the frame's closing C0 up to the next C0 or the stream's end: the five FF
  // bytes of the trailer on a sound line.
  Bytes after;
  Bytes plain;  // the packet with the download start's scrambling undone
  // Header: Command, Param, Attr0..2, DataLen, CheckWord; settings fields as "Set.<name>";
  // the other one-, two- and four-byte fields of the request by their names.
  std::map<std::string, std::uint32_t> numbers;
  // Longer fields: "Tag", "ChipName", "FileName", "Block", fillers and gaps, "Set.Zero80"...
  std::map<std::string, Bytes> bytes;

  std::uint32_t Number(const std::string& name) const;  // throws when absent
  const Bytes& Field(const std::string& name) const;    // throws when absent
};

// The frames of one port's stream in order. Bytes between frames (the FF trailer, noise) go to
// the request before them (`after`); bytes before the first frame to a request of kind
// kBadFrame with an empty packet. An empty frame or one of FF bytes only is the
// resynchronisation case.
std::vector<Request> DecodeStream(std::span<const std::uint8_t> stream, int channel = 0);

// A capture file of `velmir-sim --capture DIR`: DIR/unitK.bin, every byte unit K read, decoded
// as channel K. A missing file holds no requests (the unit read nothing).
std::vector<Request> DecodeCapture(const std::filesystem::path& dir, int unit);

// Every `tx` of a trace file, decoded per channel, in the order written.
std::vector<Request> DecodeTrace(const std::filesystem::path& file);

// The requests of one channel.
std::vector<Request> OfChannel(const std::vector<Request>& all, int channel);

// One field of the settings block: offset and width inside the 96 bytes. Widths 1, 2 and 4
// of a number field are read little-endian into `numbers`; the rest go to `bytes`.
struct SettingsField {
  const char* name;
  int offset;
  int width;
  bool number;
};
std::span<const SettingsField> SettingsTable();
// A number field of a plain 96-byte settings block (as a unit stores it) by its name, read
// little-endian; throws when the name is no number field of the table.
std::uint32_t SettingsNumber(std::span<const std::uint8_t> block, const std::string& name);

}  // namespace velmir::test::wire
