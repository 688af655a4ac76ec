// A finished off-line cycle as the core tells it: to the production record, to the front ends
// (velmir-cli's "chip" event) and to the central store. It lives with the record, below both
// the core that makes it and the store that reads the record back. What identifies the unit's job
// and where the chip was made travel with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velmir::record {

// What identifies the job a unit was given by the last Download of this run.
struct JobFingerprint {
  std::string chipName;  // as MCUNameEdit showed it
  std::uint16_t dataSize = 0;
  std::uint16_t imageCrc = 0;
  std::uint16_t imageSum = 0;
  std::uint16_t bootCrc = 0;
  // SHA-256 (64 lower-case hexadecimal digits) over what decides the chip's content and how
  // it is programmed: see JobSha256(). Empty when not known.
  std::string sha256 = {};
  // The unit's own serial-number start and increment as sent (the split share when ranges
  // are split); unset when the feature was off.
  std::optional<std::uint32_t> snStart = {};
  std::optional<std::uint16_t> snIncrement = {};
  // The released job file the settings came from (its name and job_id); empty when the job was
  // typed by hand.
  std::string jobName = {};
  std::string jobId = {};
};

// Where and for whom the chips are made: set by the operator, the same on every line.
struct RecordIdentity {
  std::string station;  // the host name unless set
  std::string operatorName;
  std::string workOrder;
};

struct ProductionEntry {
  std::string isoTime;  // ISO 8601 local time with offset
  int channel = 0;      // 1..8
  std::string port;
  std::string unitName;
  std::uint8_t resultCode = 0;
  std::string resultText;  // as the pane's "Progrmming Completed" line ends
  std::int32_t channelOk = 0;
  std::int32_t channelNg = 0;
  std::int32_t totalOk = 0;
  std::int32_t totalNg = 0;
  std::optional<JobFingerprint> job;  // nullopt: no Download in this run
  RecordIdentity identity;
  std::string usbSerial;  // the USB serial number of the unit's bridge; empty when unknown
};

}  // namespace velmir::record
