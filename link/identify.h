// The identify exchange: a fixed raw request and a framed reply that carries the unit's
// name. The reply has no check word.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace velmir::link {

// Sent as raw bytes: no header, no check word, no escaping.
inline constexpr std::array<std::uint8_t, 10> kIdentifyRequest = {0xC0, 0xA3, 0xA5, 0x35, 0xC0,
                                                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
inline constexpr std::array<std::uint8_t, 3> kIdentifyEcho = {0xA3, 0xA5, 0x35};
inline constexpr std::size_t kIdentifyNameLenOffset = 3;
inline constexpr std::size_t kIdentifyNameOffset = 26;
inline constexpr std::size_t kMaxDeviceName = 255;

// What the gang programmer expects; the upgrade wizard also accepts kWizardDeviceName.
inline constexpr const char* kGangDeviceName = "Velmir200-MT";
inline constexpr const char* kWizardDeviceName = "Velmir200MT";

// Checks that packet is an identify reply whose name begins with expectedName
// (case-sensitive prefix). The name ends at its first byte below 0x20 or at or above 0x80,
// and at the end of the packet. On a match expectedName is replaced by the received name
// (at most 255 characters) and 0 is returned; kResultNotIdentify when packet is not an
// identify reply; another non-zero value for a different name.
int MatchDeviceName(std::span<const std::uint8_t> packet, std::string& expectedName);

// Builds the decoded identify reply for name (1 to 256 characters) into out and returns its
// length, 0 when it does not fit. Bytes 4 to 25 are zero.
std::size_t BuildIdentifyReply(const std::string& name, std::span<std::uint8_t> out);

}  // namespace velmir::link
