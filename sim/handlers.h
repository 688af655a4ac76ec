// The request handlers of this firmware, one function each, and what they share. Only
// requests.cpp (the table) and the handlers' own files include this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "sim/requests.h"
#include "sim/unit.h"

namespace velmir::sim {

// Job download: 0x53 and 0x55 (requests_download.cpp).
std::size_t HandleDownloadStart(UnitState& state, const UnitConfig& config, const Request& request,
                                std::span<std::uint8_t> replyOut);
std::size_t HandleWriteBlock(UnitState& state, const UnitConfig& config, const Request& request,
                             std::span<std::uint8_t> replyOut);

// PC-driven programming and read-back: 0x93, 0x95, 0x9B and 0x86 (requests_program.cpp).
std::size_t HandleProgramBoot(UnitState& state, const UnitConfig& config, const Request& request,
                              std::span<std::uint8_t> replyOut);
std::size_t HandleProgramBlock(UnitState& state, const UnitConfig& config, const Request& request,
                               std::span<std::uint8_t> replyOut);
std::size_t HandleReadBlock(UnitState& state, const UnitConfig& config, const Request& request,
                            std::span<std::uint8_t> replyOut);
std::size_t HandleEndProgram(UnitState& state, const UnitConfig& config, const Request& request,
                             std::span<std::uint8_t> replyOut);

// Off-line mode: 0x8A (offline.cpp).
std::size_t HandleStartOffline(UnitState& state, const UnitConfig& config, const Request& request,
                               std::span<std::uint8_t> replyOut);

// Firmware update: 0xB7 and 0xBA (requests_firmware.cpp).
std::size_t HandleFwBlock(UnitState& state, const UnitConfig& config, const Request& request,
                          std::span<std::uint8_t> replyOut);
std::size_t HandleFwVerify(UnitState& state, const UnitConfig& config, const Request& request,
                           std::span<std::uint8_t> replyOut);

// True with probability config.failRate, drawn from the unit's own generator (seeded from
// config.seed on first use), so a run with the same seed fails the same chips. A rate of 0
// draws nothing.
bool DrawFailure(UnitState& state, const UnitConfig& config);

}  // namespace velmir::sim
