// Every request the gang programmer sends to a unit, apart from the identify request: the
// settings block, the download start, the block writes, chip programming and read, and the
// two control packets.
//
// Build* fill a packet buffer (header and data, no check word) and return its length;
// they write only the bytes the request defines. Send* build in the channel's PacketBuf and
// write the frame to its port; they neither set PendingCmd nor load the time-out (the
// caller does) and return false when the port refused the write. The simulator's tests and
// the benchmarks build their requests here too, so there is one builder of each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "gang/channel/channel.h"
#include "gang/job/job.h"
#include "gang/job/random_source.h"
#include "link/unit_protocol.h"

namespace velmir::gang {

// Writes the 96-byte settings block at out[0..95] from the job's current values; the bytes
// at block offsets 4 and 6..9 are drawn from random anew.
void FillSettingsBlock(std::span<std::uint8_t> out, const Job& job, RandomSource& random);

// A 16-byte text field: the text's bytes, then zeros. An empty text is sent as "?"; a text
// of 16 characters or more fills the field without a terminating zero.
void PutText16(std::span<std::uint8_t> out, std::string_view text);

// 0x53 with Param 0: tag, settings block, filler, the two check pairs, chip name, file
// name, filler, scrambled. link::kDownloadStartLen bytes.
std::size_t BuildDownloadStart(std::span<std::uint8_t> packet, const Job& job, RandomSource& random,
                               std::uint16_t param = 0);
// 0x55 with the application's 4096 bytes from kb * 1024.
std::size_t BuildMainBlock(std::span<std::uint8_t> packet, const Job& job, std::uint16_t kb);
// 0x55 with the bootloader block, stored at KB position kb (the application's size).
std::size_t BuildBootBlock(std::span<std::uint8_t> packet, const Job& job, std::uint16_t kb);
// 0x93: the first 64 settings bytes, then the bootloader block.
std::size_t BuildProgramBoot(std::span<std::uint8_t> packet, const Job& job, RandomSource& random);
// 0x95: the first 64 settings bytes, then the application's 4096 bytes from kb * 1024.
std::size_t BuildProgramBlock(std::span<std::uint8_t> packet, const Job& job, std::uint16_t kb,
                              RandomSource& random);
// 0x9B for the chip block at kb; its data area carries the bootloader block.
std::size_t BuildReadBlock(std::span<std::uint8_t> packet, const Job& job, std::uint16_t kb,
                           RandomSource& random);
// 0x8A (start off-line monitoring) or 0x86 (programming run finished).
std::size_t BuildControl(std::span<std::uint8_t> packet, std::uint8_t code);

// The senders: one of each for every channel. Each unit is sent its own settings
// (SettingsOfChannel: its serial-number range when the ranges are split).
bool SendDownloadStart(DeviceChannel& channel, const Job& job, RandomSource& random);
bool SendMainBlock(DeviceChannel& channel, const Job& job, std::uint16_t kb);
bool SendBootBlock(DeviceChannel& channel, const Job& job);  // at the channel's EndBlock
bool SendProgramBoot(DeviceChannel& channel, const Job& job, RandomSource& random);
bool SendProgramBlock(DeviceChannel& channel, const Job& job, std::uint16_t kb,
                      RandomSource& random);
bool SendReadBlock(DeviceChannel& channel, const Job& job, std::uint16_t kb,
                   RandomSource& random);  // device 1 only
bool SendControl(DeviceChannel& channel, std::uint8_t code);

}  // namespace velmir::gang
