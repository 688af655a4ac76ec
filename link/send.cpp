/*
 * Turns a built request into a single port write. The check word is added in the caller's packet
 * buffer, the frame is encoded into the second buffer, and a length of 0 ends the send before the
 * port is touched.
 */
#include "link/send.h"

#include "link/frame.h"
#include "link/identify.h"
#include "link/packet.h"

namespace velmir::link {

std::size_t EncodeRequest(std::span<std::uint8_t> packetBuf, std::size_t len,
                          std::span<std::uint8_t> txFrameBuf) {
  if (len == 0 || len + kCheckWordSize > packetBuf.size()) return 0;
  PutU16(packetBuf, len, PacketCrc16(packetBuf.first(len)));
  return EncodeFrame(packetBuf.first(len + kCheckWordSize), txFrameBuf);
}

bool SendPacket(SerialPort& port, std::span<std::uint8_t> packetBuf, std::size_t len,
                std::span<std::uint8_t> txFrameBuf) {
  const std::size_t m = EncodeRequest(packetBuf, len, txFrameBuf);
  if (m == 0) return false;
  return port.Write(txFrameBuf.first(m));
}

bool SendIdentify(SerialPort& port) {
  return port.Write(kIdentifyRequest);
}

}  // namespace velmir::link
