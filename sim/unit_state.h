// Everything a simulated unit keeps, in one record, so that a dump shows the whole of it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace velmir::sim {

// The job storage takes the application (up to 64 KB) with the bootloader stored directly
// behind it, so a 64 KB job needs 64 KB + 4 KB.
inline constexpr std::size_t kAppStorageSize = 64 * 1024;
inline constexpr std::size_t kBootStorageSize = 4 * 1024;
inline constexpr std::size_t kJobStorageSize = kAppStorageSize + kBootStorageSize;
inline constexpr std::size_t kChipMemorySize = 64 * 1024;
inline constexpr std::size_t kSettingsBlockSize = 96;
// Erased flash and a blank chip both read as 0xFF.
inline constexpr std::uint8_t kErasedByte = 0xFF;

struct UnitCounters {
  std::uint64_t bytesIn = 0;
  std::uint64_t bytesOut = 0;
  std::uint64_t framesIn = 0;  // identify requests and packets that decoded cleanly
  std::uint64_t identifyRequests = 0;
  std::uint64_t requests = 0;   // packets with a good check word
  std::uint64_t badFrames = 0;  // bad escapes and short frames other than identify
  std::uint64_t badCheckWords = 0;
  std::uint64_t unknownCommands = 0;
  std::uint64_t replies = 0;          // replies queued, identify replies included
  std::uint64_t repliesWithheld = 0;  // replies a silent unit did not send
  std::uint64_t statusOverrides = 0;
  std::uint64_t corruptedReplies = 0;
  std::uint64_t rxOverflows = 0;  // receive buffer full of an unfinished frame
  std::uint64_t txOverflows = 0;  // output queue full, reply dropped

  // Calls f(name, value) for every counter, in a fixed order.
  template <typename F>
  void ForEach(F&& f) const {
    f("bytes_in", bytesIn);
    f("bytes_out", bytesOut);
    f("frames_in", framesIn);
    f("identify_requests", identifyRequests);
    f("requests", requests);
    f("bad_frames", badFrames);
    f("bad_check_words", badCheckWords);
    f("unknown_commands", unknownCommands);
    f("replies", replies);
    f("replies_withheld", repliesWithheld);
    f("status_overrides", statusOverrides);
    f("corrupted_replies", corruptedReplies);
    f("rx_overflows", rxOverflows);
    f("tx_overflows", txOverflows);
  }
};

struct UnitState {
  UnitState() {
    jobStorage.fill(kErasedByte);
    chipMemory.fill(kErasedByte);
    settings.fill(0);
  }

  std::array<std::uint8_t, kJobStorageSize> jobStorage;
  std::array<std::uint8_t, kChipMemorySize> chipMemory;
  std::array<std::uint8_t, kSettingsBlockSize> settings;
  bool settingsReceived = false;
  bool unplugged = false;
  UnitCounters counters;
};

}  // namespace velmir::sim
