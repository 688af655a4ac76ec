/*
 * Translates the form's control values into the codes, flag bits and scaled times of the settings
 * block. The device address and two bits of ParamB19 go to chip, the rest to settings. The device
 * address is parsed first, so a bad one throws before any field has changed.
 */
#include "gang/job/gather_settings.h"

#include <algorithm>

#include "gang/job/number_text.h"
#include "gang/job/serial_number.h"

namespace velmir::gang {
namespace {

constexpr std::uint8_t kOscOutBit = 0x08;  // ParamB19: 13 MHz clock output
constexpr std::uint8_t kHvpBit = 0x10;     // ParamB19: high-voltage programming

std::uint8_t VoltageCodeOf(int index) {
  if (index == 0) return 0x00;
  if (index == 1) return 0x08;
  // Index 2 and any other value, a negative one included, end here.
  return 0x04;
}

std::uint8_t ClockCodeOf(int index) {
  static constexpr std::uint8_t kCodes[] = {60, 25, 12, 8, 5};
  // Index 5 and anything else outside the table give 3.
  return index >= 0 && index < 5 ? kCodes[index] : 3;
}

std::uint8_t WithBit(std::uint8_t byte, std::uint8_t bit, bool on) {
  return static_cast<std::uint8_t>(on ? (byte | bit) : (byte & ~bit));
}

}  // namespace

std::uint8_t TimeField(int ms, int unit) {
  // The division truncates before the clamp: in 10 ms units, 99 ms gives 9, 3000 ms gives 300 and
  // is stored as 255, and a negative time becomes 0. The unit must not be 0.
  return static_cast<std::uint8_t>(std::clamp(ms / unit, 0, 255));
}

void GatherSettings(const FormOptions& form, TChipParams& chip, JobSettings& settings,
                    Reporter& reporter) {
  chip.DeviceAddress = static_cast<std::uint8_t>(NumberOf(form.EditDevAddr) & 0xFF);
  settings.VddSettleTime = TimeField(form.SpinEditVddTim, 10);
  settings.PowerDownTime = TimeField(form.SpinEditPwDnTim, 10);
  // Assigned, not or-ed, so bits of an earlier gathering are dropped. Bit 7 is set when the box is
  // off.
  settings.OptionFlags = form.CheckBoxPow ? 0x00 : 0x80;
  if (form.ChkBoxIgChip) settings.OptionFlags |= 0x04;
  if (form.ChkBoxNotBlkErr) settings.OptionFlags |= 0x10;
  settings.ChipInTime = TimeField(form.SpinEditIn, 5);
  settings.TakeOffTime = TimeField(form.SpinEditOut, 5);
  settings.AutoDetect = form.CheckBoxAut ? 0x0F : 0x00;
  chip.ParamB19 = WithBit(chip.ParamB19, kOscOutBit, form.ChkBoxOscOut);
  chip.ParamB19 = WithBit(chip.ParamB19, kHvpBit, form.CheckBoxHVP);
  settings.VoltageCode = VoltageCodeOf(form.RadioGpVolt);
  // This overwrites the whole byte, so it has to stay ahead of GatherSnSettings, which fills the
  // serial-number fields.
  settings.SnFlags = form.ChkBoxNumb ? 0x20 : 0x00;
  settings.QuantityLimit = static_cast<std::uint32_t>(form.SpinEditNumb);
  GatherSnSettings(form.sn, settings, reporter);
  settings.ClockCode = ClockCodeOf(form.RadioGroupSpd);
}

}  // namespace velmir::gang
