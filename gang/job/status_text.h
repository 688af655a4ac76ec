// The operator's text for a failure code: a unit's status byte or a decode result.
#pragma once

#include <cstdint>
#include <string>

namespace velmir::gang {

std::string StatusText(std::uint8_t code);

}  // namespace velmir::gang
