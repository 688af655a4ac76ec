// What an operation's routines work with besides their channel: the job being sent, the
// random source for the requests' filler, and the reporter through which they talk to the
// operator. The core builds one OperationContext over its own records for the whole run;
// tests build one over theirs.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "gang/channel/channel.h"
#include "gang/job/job.h"
#include "gang/job/random_source.h"
#include "gang/shell/reporter.h"
#include "gang/shell/shell.h"
#include "link/unit_protocol.h"

namespace velmir::gang {

class OperationReporter : public Reporter {
 public:
  // "> date time Device N : text".
  virtual void DeviceLine(int device, std::string_view text) = 0;
  // The channel's gauge changed; the window shows it.
  virtual void GaugeChanged(const DeviceChannel& channel) = 0;
  // The text of a failure code in an error box, and as a device line once it is closed.
  virtual void ShowDeviceStatus(int device, std::uint8_t code) = 0;
  // HexViewer now shows `rows` rows of the image (after the image changed under it).
  virtual void ImageViewChanged(std::uint32_t rows) = 0;
  // An operation ended on a channel (after what shows it was asked for).
  virtual void OperationEnded(const Outcome& outcome) = 0;
};

// Where device 1's chip read-back goes: the image buffer and the records that describe it.
struct ChipReadTarget {
  AppImage& image;
  RangeFields& range;
  TChipParams& chip;
};

struct OperationContext {
  Job job;
  RandomSource& random;
  OperationReporter& report;
  std::int32_t& programCounter;  // ProgramCounter: finished PC-driven runs of all channels
  ChipReadTarget readTarget;
};

// A judged reply: the status CheckReplyStatus gave and the decoded packet (check word
// included), which lies in the channel's PacketBuf.
struct Reply {
  std::uint8_t status;
  std::span<const std::uint8_t> packet;
};

// Both success statuses.
constexpr bool ReplySucceeded(std::uint8_t status) {
  return status == link::kUnitOk || status == link::kUnitOkAlt;
}

}  // namespace velmir::gang
