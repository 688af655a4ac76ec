#include "gang/shell.h"

#include <time.h>

#include <array>
#include <cstdio>

namespace velmir::gang {

std::string Shell::IsoTimeNow() {
  const time_t now = ::time(nullptr);
  tm local{};
  if (::localtime_r(&now, &local) == nullptr) return {};
  std::array<char, 40> text{};
  if (::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%S%z", &local) == 0) return {};
  std::string iso(text.data());
  // strftime's offset is "+0100"; ISO 8601's extended form, like the rest, has "+01:00".
  if (iso.size() >= 5) iso.insert(iso.end() - 2, ':');
  return iso;
}

}  // namespace velmir::gang
