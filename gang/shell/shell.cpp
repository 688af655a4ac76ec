/*
 * Supplies local date and time texts, and the default behaviour of those shell calls that a front
 * end need not override. Pane stamps follow the program's locale, while the ISO form has a fixed
 * layout for machines.
 */
#include "gang/shell/shell.h"

#include <time.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <optional>

#include "link/usb_ports.h"

namespace velmir::gang {

DateTimeTexts LocalDateTime::At(std::time_t when) {
  tm local{};
  if (::localtime_r(&when, &local) == nullptr) return {};
  std::array<char, 64> date{};
  std::array<char, 64> time{};
  // When strftime returns 0 the array's contents are unspecified, so the text is cut to empty.
  if (std::strftime(date.data(), date.size(), "%x", &local) == 0) date[0] = '\0';
  if (std::strftime(time.data(), time.size(), "%X", &local) == 0) time[0] = '\0';
  return {date.data(), time.data()};
}

DateTimeTexts LocalDateTime::Now() {
  const std::time_t now = std::time(nullptr);
  // Compares for difference, not for later, so a clock set back also refreshes the texts.
  if (now != second_) {
    texts_ = At(now);
    second_ = now;
  }
  return texts_;
}

std::string Shell::IsoTimeNow() {
  return IsoLocalTimeNow();
}

std::string IsoLocalTimeNow() {
  const time_t now = ::time(nullptr);
  tm local{};
  // An empty string tells the caller that no time could be made.
  if (::localtime_r(&now, &local) == nullptr) return {};
  std::array<char, 40> text{};
  if (::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%S%z", &local) == 0) return {};
  std::string iso(text.data());
  // strftime's offset is "+0100"; ISO 8601's extended form, like the rest, has "+01:00".
  if (iso.size() >= 5) iso.insert(iso.end() - 2, ':');
  return iso;
}

void Shell::AskYesNo(std::string_view text, std::function<void(bool yes)> answered) {
  ShowMessageBox(BoxKind::kError, text, [answered = std::move(answered)] {
    // Closing the box counts as No; an empty callback is allowed.
    if (answered) answered(false);
  });
}

std::string Shell::UsbSerialOf(std::string_view portName) {
  const std::optional<link::UsbTty> tty = link::FindUsbTty(std::string(portName));
  return tty ? tty->identity.serial : std::string();
}

}  // namespace velmir::gang
