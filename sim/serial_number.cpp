/*
 * Gives each good chip its serial number and keeps the record of what was given.
 * StartSerialNumbers loads the first number from the stored settings, then each GiveSerialNumber
 * call encodes the current number, writes it into chip memory, lists it and steps on. Address,
 * form and step are read from the settings on every call, while the running number and the list
 * live in the unit's state.
 */
#include "sim/serial_number.h"

#include <cstdio>

#include "link/packet.h"
#include "link/unit_protocol.h"

namespace velmir::sim {
namespace {

constexpr std::uint8_t kAsciiBit = 0x01;
constexpr std::uint8_t kDecimalBit = 0x08;
constexpr std::uint32_t kFeatureOff = 0xFFFFFFFF;

}  // namespace

bool SerialNumbersOn(const UnitState& state) {
  // The settings start out zero-filled, which would read as address 0 with the feature on, so they
  // count only once received.
  return state.settingsReceived && link::GetU32(state.settings, link::kSetSnAddress) != kFeatureOff;
}

std::array<std::uint8_t, 4> SerialNumberBytes(std::uint32_t number, std::uint8_t snFlags) {
  std::array<std::uint8_t, 4> bytes{};
  if ((snFlags & kAsciiBit) != 0) {
    char text[8];
    if ((snFlags & kDecimalBit) != 0) {
      // The remainder keeps the text at four characters: 12345 becomes "2345". The mask in the
      // hexadecimal branch does the same.
      std::snprintf(text, sizeof text, "%04u", static_cast<unsigned>(number % 10000));
    } else {
      std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(number & 0xFFFF));
    }
    for (std::size_t k = 0; k < 4; ++k) bytes[k] = static_cast<std::uint8_t>(text[k]);
  } else if ((snFlags & kDecimalBit) != 0) {
    std::uint32_t rest = number % 100000000;
    for (std::uint8_t& byte : bytes) {
      // Each byte takes two decimal digits, the tens in the high half: 1234 gives 34 12 00 00.
      byte = static_cast<std::uint8_t>(rest % 10 | (rest / 10 % 10) << 4);
      rest /= 100;
    }
  } else {
    for (std::size_t k = 0; k < 4; ++k) bytes[k] = static_cast<std::uint8_t>(number >> (8 * k));
  }
  return bytes;
}

// The new job's settings must be in place before this call, since the start number is read from
// them.
void StartSerialNumbers(UnitState& state) {
  state.serials.next = link::GetU32(state.settings, link::kSetSnStart);
  state.serials.given.clear();
  state.serials.count = 0;
}

void GiveSerialNumber(UnitState& state) {
  if (!SerialNumbersOn(state)) return;
  SerialNumbers& sn = state.serials;
  const std::uint32_t address = link::GetU32(state.settings, link::kSetSnAddress);
  const auto bytes = SerialNumberBytes(sn.next, state.settings[link::kSetSnFlags]);
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    // The sum is 64 bits wide so that an address near 0xFFFFFFFF cannot wrap round to the start of
    // chip memory.
    const std::uint64_t at = std::uint64_t{address} + k;
    if (at < kChipMemorySize) state.chipMemory[at] = bytes[k];
  }
  // A full list stops growing, but the count and the numbering go on.
  if (sn.given.size() < kSerialListLimit) sn.given.push_back(sn.next);
  ++sn.count;
  sn.next += link::GetU16(state.settings, link::kSetSnIncrement);
}

std::string DescribeSerialNumbers(const UnitState& state) {
  const SerialNumbers& sn = state.serials;
  std::string out;
  if (!SerialNumbersOn(state)) {
    out = "serial numbers off\n";
  } else {
    char line[64];
    std::snprintf(line, sizeof line, "serial numbers given %llu, next 0x%08X\n",
                  static_cast<unsigned long long>(sn.count), static_cast<unsigned>(sn.next));
    out = line;
  }
  for (std::size_t k = 0; k < sn.given.size(); ++k) {
    char line[40];
    std::snprintf(line, sizeof line, "%zu 0x%08X\n", k + 1, static_cast<unsigned>(sn.given[k]));
    out += line;
  }
  return out;
}

}  // namespace velmir::sim
