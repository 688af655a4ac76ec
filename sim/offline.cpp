/*
 * Plays a unit's off-line mode as a stream of info packets, timed by a clock that the caller
 * passes in. A start request only marks a run as pending; the next NextOfflinePacket call sets its
 * times, and each call hands out at most one packet and moves the step on. A cycle's outcome is
 * drawn at its first step, but the chip and its counts change only once the finished packet is
 * built. The run's progress is kept in state.offline.
 */
#include "sim/offline.h"

#include <algorithm>

#include "link/packet.h"
#include "link/unit_protocol.h"
#include "sim/handlers.h"
#include "sim/serial_number.h"

namespace velmir::sim {

namespace {

// 16, 32, 48, then the programming steps, then 112 and 240.
constexpr std::size_t kStepsBefore = 3;
constexpr std::size_t kStepsAfter = 2;
// The result of a failed cycle: the chip did not read back as written.
constexpr std::uint8_t kCycleFailure = link::kUnitDataVerifyError;
constexpr std::uint8_t kCycleSuccess = link::kInfoResultOk;

std::uint16_t MemSizeKb(const UnitState& state) {
  return link::GetU16(state.settings, link::kSetMemSizeKB);
}

// One step per block, plus one for the report of count 0: with blocks of 4 KB, a 64 KB job takes
// 17 steps.
std::size_t ProgressSteps(std::uint16_t memKb) {
  return memKb / link::kJobBlockKb + 1;
}

// Only good chips count. A limit in config replaces the job's own, even when the job's flag is
// clear; a flagged job limit of 0 counts as reached at once.
bool QuantityDone(const UnitState& state, const UnitConfig& config) {
  if (config.quantityLimit != 0) return state.offline.jobChipsOk >= config.quantityLimit;
  if ((state.settings[link::kSetSnFlags] & link::kSnFlagQuantityLimit) == 0) return false;
  return state.offline.jobChipsOk >= link::GetU32(state.settings, link::kSetQuantityLimit);
}

// A good chip: blank, then the job's application and its bootloader area, and its serial
// number.
void ProgramChip(UnitState& state) {
  const std::size_t appSize = std::size_t{MemSizeKb(state)} * 1024;
  // Without the fill, a job smaller than the chip would leave old content above appSize.
  state.chipMemory.fill(kErasedByte);
  std::copy_n(state.jobStorage.begin(), appSize, state.chipMemory.begin());
  std::copy_n(state.jobStorage.begin() + static_cast<std::ptrdiff_t>(appSize), kChipBootSize,
              state.chipBoot.begin());
  GiveSerialNumber(state);
}

void FinishCycle(UnitState& state, bool failed) {
  if (failed) {
    ++state.offline.jobChipsFailed;
    ++state.counters.cyclesFailed;
  } else {
    ++state.offline.jobChipsOk;
    ++state.counters.cyclesOk;
    ProgramChip(state);
  }
}

std::uint64_t SplitMix(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

}  // namespace

bool DrawFailure(UnitState& state, const UnitConfig& config) {
  if (config.failRate <= 0.0) return false;
  if (!state.randomSeeded) {
    state.random = config.seed;
    state.randomSeeded = true;
  }
  // The top 53 bits, scaled by 2 to the power -53, give a value from 0 up to but not including 1,
  // so a rate of 1 fails on each draw.
  const double draw = static_cast<double>(SplitMix(state.random) >> 11) * 0x1.0p-53;
  return draw < config.failRate;
}

std::size_t OfflinePacketsPerCycle(std::uint16_t memKb) {
  return kStepsBefore + ProgressSteps(memKb) + kStepsAfter;
}

void LeaveOffline(UnitState& state) {
  state.offline.active = false;
  state.offline.startPending = false;
  state.offline.step = 0;
}

std::size_t HandleStartOffline(UnitState& state, const UnitConfig& config, const Request& request,
                               std::span<std::uint8_t>) {
  if (!link::IsControlPacket(request.packet)) {
    ++state.counters.badControlPackets;
    return 0;
  }
  ++state.counters.offlineRequests;
  if (state.job != JobStatus::kReady || QuantityDone(state, config)) {
    ++state.counters.offlineRefused;
    return 0;
  }
  // This handler gets no clock, so the first due time is left to NextOfflinePacket. A request
  // during a run does not restart the cycle.
  if (!state.offline.active) state.offline.startPending = true;
  return 0;
}

std::size_t NextOfflinePacket(UnitState& state, const UnitConfig& config, SimTime now,
                              std::span<std::uint8_t> out) {
  OfflineRun& run = state.offline;
  const std::uint16_t memKb = MemSizeKb(state);
  const std::size_t perCycle = OfflinePacketsPerCycle(memKb);
  if (run.startPending) {
    run.startPending = false;
    run.active = true;
    run.step = 0;
    run.due = now;
    // In microseconds: 800 ms over the 22 packets of a 64 KB job gives a gap of 36363.
    run.gap = SimTime{std::int64_t{config.cycleMs} * 1000 / static_cast<std::int64_t>(perCycle)};
  }
  if (!run.active || now < run.due) return 0;
  if (run.step == 0) {
    if (QuantityDone(state, config)) {
      ++state.counters.quantityStops;
      LeaveOffline(state);
      return 0;
    }
    run.cycleFails = DrawFailure(state, config);
  }

  const std::size_t progress = ProgressSteps(memKb);
  std::uint8_t infoState = link::kInfoInitInterface;
  std::uint8_t result = 0;
  std::uint16_t count = 0;
  std::uint16_t total = 0;
  static constexpr std::uint8_t kFirst[kStepsBefore] = {link::kInfoInitInterface,
                                                        link::kInfoBlankCheck, link::kInfoErase};
  if (run.step < kStepsBefore) {
    infoState = kFirst[run.step];
  } else if (run.step < kStepsBefore + progress) {
    infoState = link::kInfoProgramMain;
    // For a 64 KB job, steps 3 to 19 report 0 to 64; step 20 then verifies and step 21 finishes.
    count = static_cast<std::uint16_t>((run.step - kStepsBefore) * link::kJobBlockKb);
    total = memKb;
  } else if (run.step == kStepsBefore + progress) {
    infoState = link::kInfoVerifyMain;
  } else {
    infoState = link::kInfoFinished;
    result = run.cycleFails ? kCycleFailure : kCycleSuccess;
  }
  const std::size_t len = link::BuildInfoPacket(infoState, result, count, total, out);
  ++state.counters.infoPackets;

  // On time, the cycle keeps its rhythm; late by a gap or more, it goes on from now.
  run.due = now - run.due < run.gap ? run.due + run.gap : now + run.gap;
  run.step = (run.step + 1) % perCycle;
  if (infoState == link::kInfoFinished) {
    // The finished packet is still returned when the quantity is reached here, so the last chip is
    // reported before the run ends.
    FinishCycle(state, run.cycleFails);
    if (QuantityDone(state, config)) {
      ++state.counters.quantityStops;
      LeaveOffline(state);
    }
  }
  return len;
}

std::optional<SimTime> OfflineDue(const UnitState& state) {
  if (state.unplugged) return std::nullopt;
  // A pending run has no due time yet; zero makes it count as due already.
  if (state.offline.startPending) return SimTime{0};
  if (!state.offline.active) return std::nullopt;
  return state.offline.due;
}

}  // namespace velmir::sim
