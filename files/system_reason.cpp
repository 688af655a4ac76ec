#include "files/system_reason.h"

#include <cstring>

namespace velmir::files {

std::string SystemReason(int err) {
  // strerror's text is read at once and copied; nothing else here calls it meanwhile.
  return std::strerror(err);
}

}  // namespace velmir::files
