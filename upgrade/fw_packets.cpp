/*
 * Writes the wizard's two requests into the caller's buffer and judges the unit's verify reply.
 * Both builders check sizes before their first write, so a return of 0 leaves the buffer
 * untouched.
 */
#include "upgrade/fw_packets.h"

#include "link/packet.h"
#include "link/unit_protocol.h"

namespace velmir::upgrade {

std::size_t BuildFwBlockPacket(std::uint16_t address, std::uint16_t blockCount,
                               std::span<const std::uint8_t> image, std::span<std::uint8_t> out) {
  if (address < link::kFwStartAddr || out.size() < link::kFwBlockLen) return 0;
  const std::size_t offset = link::FwImageOffset(address);
  // The whole block must lie in the image; one that ends inside the block is refused, not padded.
  if (offset + link::kFwBlockDataLen > image.size()) return 0;
  const std::size_t index = link::FwBlockIndex(address);

  out[link::kOffCommand] = link::kCmdFwBlock;
  link::PutU16(out, link::kOffParam, address);
  // Only low bytes travel: an index of 256 would be sent as 0 and a count of 300 as 44. The
  // scrambling below is given the full index.
  out[link::kOffAttr] = static_cast<std::uint8_t>(index);
  out[link::kOffAttr + 1] = static_cast<std::uint8_t>(blockCount & 0xFF);
  out[link::kOffAttr + 2] = link::kFwBlockAttr3;
  link::PutU16(out, link::kOffDataLen, static_cast<std::uint16_t>(link::kFwBlockDataLen));
  link::ScrambleFwBlock(index, image.subspan(offset, link::kFwBlockDataLen),
                        out.subspan(link::kOffData, link::kFwBlockDataLen));
  return link::kFwBlockLen;
}

std::size_t BuildFwVerifyPacket(std::uint16_t endAddr, std::span<std::uint8_t> out) {
  if (out.size() < link::kFwVerifyLen) return 0;
  out[link::kOffCommand] = link::kCmdFwVerify;
  link::PutU16(out, link::kOffParam, endAddr);
  out[link::kOffAttr] = link::kFwVerifyAttr1;
  out[link::kOffAttr + 1] = 0;
  out[link::kOffAttr + 2] = 0;
  link::PutU16(out, link::kOffDataLen, 0);
  return link::kFwVerifyLen;
}

// Each checksum comes twice in the reply, and both copies must match the expected value, so one
// differing copy is enough to fail it.
bool FwVerifyPasses(std::span<const std::uint8_t> reply, std::uint16_t expSum1,
                    std::uint16_t expSum2) {
  if (reply.size() < link::kFwVerifySum2B + 2 + link::kCheckWordSize) return false;
  const std::uint16_t v8 = link::GetU16(reply, link::kFwVerifySum2A);
  const std::uint16_t v10 = link::GetU16(reply, link::kFwVerifySum1A);
  const std::uint16_t v24 = link::GetU16(reply, link::kFwVerifySum1B);
  const std::uint16_t v26 = link::GetU16(reply, link::kFwVerifySum2B);
  return v26 == expSum2 && v24 == expSum1 && v8 == v26 && v10 == v24;
}

}  // namespace velmir::upgrade
