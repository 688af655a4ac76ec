/*
 * Supplies the default clock, which a front end may override.
 */
#include "shell/shell.h"

namespace velmir::shell {

std::chrono::steady_clock::time_point Shell::SteadyNow() {
  return std::chrono::steady_clock::now();
}

}  // namespace velmir::shell
