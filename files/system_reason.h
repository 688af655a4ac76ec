// The system's text for an error number: the one way every layer words why a call of the
// system failed ("No such file or directory"), so the same failure reads the same wherever
// it is told.
#pragma once

#include <string>

namespace velmir::files {

std::string SystemReason(int err);

}  // namespace velmir::files
