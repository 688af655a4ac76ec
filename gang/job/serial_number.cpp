/*
 * Moves the form's serial-number fields into the job settings, formats a start value for display
 * and writes fixed text into the image buffer. Number texts go through NumberOf, whose exception
 * is passed on to the caller.
 */
#include "gang/job/serial_number.h"

#include <cstdio>

#include "gang/job/number_text.h"

namespace velmir::gang {

void GatherSnSettings(const SerialNumberOptions& sn, JobSettings& settings, Reporter& reporter) {
  constexpr std::uint8_t kFormatBits = 0x0F;
  settings.SnLength = 4;
  // Read before the check box is looked at, so a bad increment text throws even with the feature
  // off. The low 16 bits are kept: 65537 becomes 1.
  settings.SnIncrement = static_cast<std::uint16_t>(NumberOf(sn.GainEdit) & 0xFFFF);
  if (!sn.CheckBoxSN) {
    // Clears bits 0 to 3 and keeps the upper ones, which belong to other options: 0x29 becomes
    // 0x20.
    settings.SnFlags &= static_cast<std::uint8_t>(~kFormatBits);
    settings.SnStart = 0;
    settings.SnAddress = 0xFFFFFFFF;
    reporter.InfoLine("Serial No function is not used!");
    return;
  }
  if (sn.ChkBoxStrSN) {
    settings.SnFlags |= 0x01;
  } else {
    settings.SnFlags &= static_cast<std::uint8_t>(~kFormatBits);
  }
  if (sn.ChkBoxSNDP) settings.SnFlags |= 0x08;
  settings.SnStart = static_cast<std::uint32_t>(NumberOf(sn.SNEdit));
  settings.SnAddress = static_cast<std::uint32_t>(NumberOf(sn.AddrEdit));
  reporter.InfoLine("Serial No. function is used : ");
  char line[80];
  std::snprintf(line, sizeof line, "SN Address is 0x%08X, Current SN is 0x%08X.",
                static_cast<unsigned>(settings.SnAddress), static_cast<unsigned>(settings.SnStart));
  reporter.InfoLine(line);
}

std::string SnStartDisplayText(std::string_view text, bool decimal) {
  const std::int32_t value = NumberOf(text);
  // The longest result is "-2147483648", 11 characters and the terminator, so 16 bytes hold either
  // form.
  char shown[16];
  if (decimal) {
    std::snprintf(shown, sizeof shown, "%d", static_cast<int>(value));
  } else {
    std::snprintf(shown, sizeof shown, "0x%08X", static_cast<unsigned>(value));
  }
  return shown;
}

void WriteFixedSnData(AppImage& image, std::uint32_t address, std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The remainder is taken per byte, so a text may cross the end: with a 1 MiB buffer, four
    // bytes at 0xFFFFE land at 0xFFFFE, 0xFFFFF, 0 and 1. Checksums are not updated here; the
    // caller recomputes them.
    image.AppBuffer[(address + i) % kAppBufferSize] = static_cast<std::uint8_t>(bytes[i]);
  }
}

}  // namespace velmir::gang
