// Everything a simulated unit keeps, in one record, so that a dump shows the whole of it.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "link/unit_protocol.h"

namespace velmir::sim {

// The job storage takes the application (up to 64 KB) with the bootloader stored directly
// behind it, so a 64 KB job needs 64 KB + 4 KB.
inline constexpr std::size_t kAppStorageSize = 64 * 1024;
inline constexpr std::size_t kBootStorageSize = 4 * 1024;
inline constexpr std::size_t kJobStorageSize = kAppStorageSize + kBootStorageSize;
inline constexpr std::size_t kChipMemorySize = 64 * 1024;
inline constexpr std::size_t kSettingsBlockSize = 96;
static_assert(kSettingsBlockSize == link::kSettingsSize);
// The chip's own bootloader area, apart from the application memory that a read returns.
inline constexpr std::size_t kChipBootSize = 4 * 1024;
// The unit's firmware update area, as the upgrade wizard writes it.
inline constexpr std::size_t kFwAreaSize = link::kFwImageSize;
inline constexpr std::size_t kChipNameSize = 16;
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
  std::uint64_t downloadStarts = 0;
  std::uint64_t blocksWritten = 0;   // job blocks stored, the bootloader block included
  std::uint64_t checkSumErrors = 0;  // download check pairs and job checks that failed
  std::uint64_t jobsReady = 0;       // jobs that passed their checks
  std::uint64_t offlineRequests = 0;
  std::uint64_t offlineRefused = 0;  // 0x8A without a checked job, or with its quantity done
  std::uint64_t quantityStops = 0;   // off-line runs ended by the quantity limit
  std::uint64_t infoPackets = 0;
  std::uint64_t cyclesOk = 0;
  std::uint64_t cyclesFailed = 0;
  std::uint64_t bootPrograms = 0;     // 0x93
  std::uint64_t blockPrograms = 0;    // 0x95
  std::uint64_t programFailures = 0;  // 0x93 answered with a failure
  std::uint64_t chipReads = 0;
  std::uint64_t endProgramRequests = 0;  // 0x86
  std::uint64_t badControlPackets = 0;   // 0x8A or 0x86 not in the control packet's form
  std::uint64_t fwBlocks = 0;
  std::uint64_t fwVerifies = 0;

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
    f("download_starts", downloadStarts);
    f("blocks_written", blocksWritten);
    f("check_sum_errors", checkSumErrors);
    f("jobs_ready", jobsReady);
    f("offline_requests", offlineRequests);
    f("offline_refused", offlineRefused);
    f("quantity_stops", quantityStops);
    f("info_packets", infoPackets);
    f("cycles_ok", cyclesOk);
    f("cycles_failed", cyclesFailed);
    f("boot_programs", bootPrograms);
    f("block_programs", blockPrograms);
    f("program_failures", programFailures);
    f("chip_reads", chipReads);
    f("end_program_requests", endProgramRequests);
    f("bad_control_packets", badControlPackets);
    f("fw_blocks", fwBlocks);
    f("fw_verifies", fwVerifies);
  }
};

// Where the stored job stands: a download start opens it, the bootloader block closes it.
enum class JobStatus : std::uint8_t {
  kNone,       // nothing stored
  kReceiving,  // download start accepted, blocks arriving
  kReady,      // the last block came and the job matched its checksums
  kBad,        // the last block came and a checksum did not match: never runs
};

// Off-line mode: the unit programs chips from the stored job on its own, one cycle of info
// packets after another.
struct OfflineRun {
  bool active = false;
  bool startPending = false;  // 0x8A accepted; the run starts at the next tick
  std::size_t step = 0;       // the cycle's next info packet
  bool cycleFails = false;
  std::chrono::microseconds due{0};
  std::chrono::microseconds gap{0};
  std::uint32_t jobChipsOk = 0;  // good chips of the stored job; the quantity limit counts these
  std::uint32_t jobChipsFailed = 0;
};

// The serial numbers of the stored job (sim/serial_number.h).
inline constexpr std::size_t kSerialListLimit = 1000000;  // numbers the dump can list
struct SerialNumbers {
  std::uint32_t next = 0;
  std::uint64_t count = 0;           // numbers given since the job arrived
  std::vector<std::uint32_t> given;  // the first kSerialListLimit of them, in order
};

// A chip run under PC control: started by 0x93 or by the 0x95 of block 0, good once 0x86
// ends it.
struct PcRun {
  bool active = false;
};

struct UnitState {
  UnitState() {
    jobStorage.fill(kErasedByte);
    chipMemory.fill(kErasedByte);
    chipBoot.fill(kErasedByte);
    fwArea.fill(kErasedByte);
    settings.fill(0);
    chipName.fill(0);
  }

  std::array<std::uint8_t, kJobStorageSize> jobStorage;
  std::array<std::uint8_t, kChipMemorySize> chipMemory;
  std::array<std::uint8_t, kChipBootSize> chipBoot;
  std::array<std::uint8_t, kFwAreaSize> fwArea;
  std::array<std::uint8_t, kSettingsBlockSize> settings;
  std::array<char, kChipNameSize> chipName;  // as sent: zero-padded, or 16 characters unended
  bool settingsReceived = false;
  JobStatus job = JobStatus::kNone;
  OfflineRun offline;
  SerialNumbers serials;
  PcRun pcRun;
  std::uint64_t random = 0;  // the unit's generator for failures; seeded on first use
  bool randomSeeded = false;
  bool unplugged = false;
  UnitCounters counters;
};

}  // namespace velmir::sim
