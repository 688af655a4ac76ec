// Sending requests on a port: one write per frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "link/serial_port.h"

namespace velmir::link {

// packetBuf holds a built request of len bytes (header and data). Appends the check word
// at len and len + 1 and encodes the frame into txFrameBuf. Returns the frame's length, 0
// when the buffers cannot hold it.
std::size_t EncodeRequest(std::span<std::uint8_t> packetBuf, std::size_t len,
                          std::span<std::uint8_t> txFrameBuf);

// EncodeRequest, then the frame in one write. Returns the port's write result; false also
// when the buffers cannot hold the frame.
bool SendPacket(SerialPort& port, std::span<std::uint8_t> packetBuf, std::size_t len,
                std::span<std::uint8_t> txFrameBuf);

// Writes the 10-byte identify request in one write.
bool SendIdentify(SerialPort& port);

}  // namespace velmir::link
