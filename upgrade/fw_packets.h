// The wizard's two requests, block write (0xB7) and verify (0xBA), and the verdict on the
// verify reply. Layouts and the block scrambling are shared with the unit in
// link/unit_protocol.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace velmir::upgrade {

// Builds the block-write request for the block at address (header and scrambled data, no
// check word) into out and returns its length, kFwBlockLen. Returns 0 when the block does
// not lie inside image or out is too small.
std::size_t BuildFwBlockPacket(std::uint16_t address, std::uint16_t blockCount,
                               std::span<const std::uint8_t> image, std::span<std::uint8_t> out);

// Builds the verify request for the area ending at endAddr (no check word) into out and
// returns its length, kFwVerifyLen; 0 when out is too small.
std::size_t BuildFwVerifyPacket(std::uint16_t endAddr, std::span<std::uint8_t> out);

// The verify reply (check word included) passes when CheckSum 2 at offsets 26 and 8 equals
// expSum2 and CheckSum 1 at offsets 24 and 10 equals expSum1. A reply too short to carry
// the four values fails.
bool FwVerifyPasses(std::span<const std::uint8_t> reply, std::uint16_t expSum1,
                    std::uint16_t expSum2);

}  // namespace velmir::upgrade
