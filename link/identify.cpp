/*
 * Reads the unit's name out of a decoded identify reply and builds such a reply, both using the
 * same echo bytes and offsets.
 */
#include "link/identify.h"

#include <algorithm>
#include <cstring>

#include "link/packet.h"

namespace velmir::link {

int MatchDeviceName(std::span<const std::uint8_t> packet, std::string& expectedName) {
  // The size test comes first so that the echo and length bytes exist before they are read.
  if (packet.size() <= kIdentifyNameLenOffset ||
      !std::equal(kIdentifyEcho.begin(), kIdentifyEcho.end(), packet.begin())) {
    return kResultNotIdentify;
  }
  const std::size_t nameLen = packet[kIdentifyNameLenOffset];
  if (nameLen == 0) return kResultNotIdentify;

  std::string received;
  // The length byte holds the length minus one, hence <=: for "Velmir200-MT" it is 11 and k runs
  // from 0 to 11.
  for (std::size_t k = 0; k <= nameLen; ++k) {
    const std::size_t at = kIdentifyNameOffset + k;
    if (at >= packet.size()) break;
    const std::uint8_t b = packet[at];
    if (b < 0x20 || b >= 0x80) break;
    received.push_back(static_cast<char>(b));
  }
  // A received name that ends inside the expected prefix compares as less and gives -1.
  const int cmp = std::strncmp(received.c_str(), expectedName.c_str(), expectedName.size());
  if (cmp != 0) return cmp < 0 ? -1 : 1;
  if (received.size() > kMaxDeviceName) received.resize(kMaxDeviceName);
  expectedName = received;
  return kResultOk;
}

std::size_t BuildIdentifyReply(const std::string& name, std::span<std::uint8_t> out) {
  // 256 characters are the limit because the length byte then stores 255.
  if (name.empty() || name.size() > kMaxDeviceName + 1) return 0;
  const std::size_t len = kIdentifyNameOffset + name.size();
  if (out.size() < len) return 0;
  std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(len), 0);
  std::copy(kIdentifyEcho.begin(), kIdentifyEcho.end(), out.begin());
  out[kIdentifyNameLenOffset] = static_cast<std::uint8_t>(name.size() - 1);
  std::memcpy(out.data() + kIdentifyNameOffset, name.data(), name.size());
  return len;
}

}  // namespace velmir::link
