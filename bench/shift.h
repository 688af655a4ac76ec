// What the pane and window benchmarks share: the lines of a production shift and the
// process's resident memory.
#pragma once

#include <fstream>
#include <string>

namespace velmir::bench {

// A production cycle's lines, as one channel's unit reports them.
inline constexpr const char* kShiftLines[] = {
    "Channel 3 : Start Auto-Programming....",
    "Channel 3 : Chip Blank Checking....",
    "Channel 3 : Do Chip Erasing....",
    "Channel 3 : Do Main Flash Programming....",
    "Channel 3 : Do Main Flash Verification....",
    "Channel 3 : OK=1234, NG=56.",
    "Channel 3 : Progrmming Completed : Successed!",
};

// The process's resident memory in KiB (VmRSS), -1 when it cannot be read.
inline long ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kb = 0;
      status >> kb;
      return kb;
    }
    status.ignore(1 << 16, '\n');
  }
  return -1;
}

}  // namespace velmir::bench
