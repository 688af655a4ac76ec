// Faults that a simulated unit can be told to show, one set per unit.
//
// They act only on what the unit sends (and, for unplug and silence, on whether it answers at
// all), never on how it judges a request: a program under test sees the same line disturbances
// a real USB bridge and cable would give it, and the unit's state stays what the requests made
// it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace velmir::sim {

// Reply with Status instead of running the request's handler: to every request with this
// command, or only to the nth of them (counting from 1) when nth is not 0.
struct StatusOverride {
  std::uint8_t command = 0;
  std::uint8_t status = 0;
  std::uint32_t nth = 0;
};

struct FaultConfig {
  // The line faults below (silent to answerTwice) act only on replies to the frames after
  // the first faultsAfter received ones: 1 lets a unit answer the identify request and be
  // found before it goes wrong.
  std::uint32_t faultsAfter = 0;
  bool silent = false;                  // reads everything, answers nothing
  bool noise = false;                   // 1 to 16 random bytes (never 0xC0) before every reply
  bool split = false;                   // every reply goes out in 2 to 4 pieces, cut at random
  bool strayC0 = false;                 // one extra 0xC0 directly before every reply's frame
  std::uint32_t corruptEvery = 0;       // every Nth reply with a check word gets a wrong one
  std::uint32_t unplugAfterFrames = 0;  // hang up once the Nth received frame is answered
  std::uint32_t unplugAfterCycles = 0;  // hang up once the Nth off-line cycle has finished
  // Unplugged once the Nth received frame is answered, and plugged in again after replugDownMs
  // under the same port name and with the same identity (0: never).
  std::uint32_t replugAfterFrames = 0;
  std::uint32_t replugAfterCycles = 0;  // the same once the Nth off-line cycle has finished
  std::uint32_t replugDownMs = 1000;
  std::uint32_t slowMs = 0;       // delay before every reply
  std::uint8_t answerTwice = 0;   // this command's reply goes out twice (0: none)
  std::uint32_t readDataLen = 0;  // a chip read's reply carries this many bytes (0: 4096)
  std::vector<StatusOverride> statusOverrides;
  std::optional<std::uint16_t> verifySum1;  // CheckSum 1 that 0xBA reports, whatever the area
};

}  // namespace velmir::sim
