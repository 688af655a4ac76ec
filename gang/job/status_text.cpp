/*
 * Maps a failure code to the operator's text by searching a small table, with a numeric text for
 * codes that are not listed.
 */
#include "gang/job/status_text.h"

#include <array>
#include <cstdio>

namespace velmir::gang {
namespace {

struct StatusEntry {
  std::uint8_t code;
  const char* text;
};

// The size must equal the number of rows. Spare entries would have code 0 and a null text, and
// StatusText(0) would build a string from it.
constexpr std::array<StatusEntry, 15> kStatusTexts = {{
    {0x20, "Data packet Error!"},
    {0x23, "Packet Error!"},
    {0x25, "Unknow Command!"},
    {0x2C, "Write EEP Memory Error!"},
    {0x31, "Data Verify Error!"},
    {0x34, "Check Sum Error!"},
    {0x36, "Chip Type Error!"},
    {0x38, "Chip Error!"},
    {0x40, "Command Execute Time Out"},
    {0x42, "Programming time Out!"},
    {0x45, "Command Execute Error!"},
    {0x60, "Interface Error or no Chip!"},
    {0x65, "Write Bootloader Error!"},
    {0x66, "Bootloader Not Running!"},
    {0x6A, "Read Data Error!"},
}};

}  // namespace

std::string StatusText(std::uint8_t code) {
  for (const StatusEntry& entry : kStatusTexts) {
    if (entry.code == code) return entry.text;
  }
  char text[48];
  // The 0 before %d is a literal character, not an octal mark: code 33 reads "Code=033(0x21)".
  std::snprintf(text, sizeof text, "Operate Error! Code=0%d(0x%02X)", code, code);
  return text;
}

}  // namespace velmir::gang
