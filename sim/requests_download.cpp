// The job download: the download start packet opens a job and brings its settings, the block
// writes fill the job storage, and the bootloader block, which comes last, closes the job and
// has it checked against the checksums of its settings.
#include <algorithm>
#include <array>
#include <cstring>

#include "image/checksum.h"
#include "link/packet.h"
#include "link/unit_protocol.h"
#include "sim/handlers.h"
#include "sim/offline.h"
#include "sim/serial_number.h"

namespace velmir::sim {

namespace {

std::uint16_t Setting16(const UnitState& state, std::size_t offset) {
  return link::GetU16(state.settings, offset);
}

// A download start forgets the stored job, whether or not the new one is accepted.
void ClearJob(UnitState& state) {
  LeaveOffline(state);
  state.jobStorage.fill(kErasedByte);
  state.settings.fill(0);
  state.chipName.fill(0);
  state.settingsReceived = false;
  state.job = JobStatus::kNone;
  state.offline.jobChipsOk = 0;
  state.offline.jobChipsFailed = 0;
  StartSerialNumbers(state);
}

// The checksums that the sender put into the settings block, against what arrived: the
// application is the MemSizeKB KB that the application blocks cover, the bootloader the first
// BootSize bytes of the block stored behind it.
bool JobMatchesItsChecksums(const UnitState& state) {
  const std::size_t appSize = std::size_t{Setting16(state, link::kSetMemSizeKB)} * 1024;
  const std::size_t bootSize =
      std::min<std::size_t>(Setting16(state, link::kSetBootSize), kBootStorageSize);
  const auto app = std::span<const std::uint8_t>(state.jobStorage).first(appSize);
  const auto boot = std::span<const std::uint8_t>(state.jobStorage).subspan(appSize, bootSize);
  return image::Crc16CcittFalse(app) == Setting16(state, link::kSetImageCrc) &&
         static_cast<std::uint16_t>(link::ByteSum16(app) + Setting16(state, link::kSetImageSum)) ==
             0 &&
         image::Crc16CcittFalse(boot) == Setting16(state, link::kSetBootCrc) &&
         link::ByteSum16(boot) == Setting16(state, link::kSetBootSum);
}

}  // namespace

std::size_t HandleDownloadStart(UnitState& state, const UnitConfig&, const Request& request,
                                std::span<std::uint8_t> replyOut) {
  ++state.counters.downloadStarts;
  ClearJob(state);
  if (request.packet.size() != link::kDownloadStartLen) {
    return BuildStatusReply(request, link::kUnitDataPacketError, replyOut);
  }
  std::array<std::uint8_t, link::kDownloadStartLen> plain;
  std::copy(request.packet.begin(), request.packet.end(), plain.begin());
  link::UnscrambleDownloadStart(plain, request.param);

  if (!std::equal(link::kDownloadTag.begin(), link::kDownloadTag.end(),
                  plain.begin() + link::kDlTag)) {
    // Not scrambled with our constants, or not from a program that speaks this download.
    return BuildStatusReply(request, link::kUnitUnknownCommand, replyOut);
  }
  if (!link::DownloadCheckPairOk(plain, link::kDlPair1) ||
      !link::DownloadCheckPairOk(plain, link::kDlPair2)) {
    ++state.counters.checkSumErrors;
    return BuildStatusReply(request, link::kUnitCheckSumError, replyOut);
  }
  const std::uint16_t memKb = link::GetU16(plain, link::kDlSettings + link::kSetMemSizeKB);
  if (memKb == 0 || memKb % link::kJobBlockKb != 0 || memKb * 1024U > kAppStorageSize) {
    return BuildStatusReply(request, link::kUnitDataPacketError, replyOut);
  }

  std::copy_n(plain.begin() + link::kDlSettings, kSettingsBlockSize, state.settings.begin());
  std::memcpy(state.chipName.data(), plain.data() + link::kDlChipName, kChipNameSize);
  state.settingsReceived = true;
  state.job = JobStatus::kReceiving;
  StartSerialNumbers(state);
  return BuildStatusReply(request, link::kUnitOk, replyOut);
}

std::size_t HandleWriteBlock(UnitState& state, const UnitConfig&, const Request& request,
                             std::span<std::uint8_t> replyOut) {
  if (request.packet.size() != link::kWriteBlockLen) {
    return BuildStatusReply(request, link::kUnitDataPacketError, replyOut);
  }
  if (state.job != JobStatus::kReceiving) {
    return BuildStatusReply(request, link::kUnitCommandExecuteError, replyOut);
  }
  const std::uint16_t memKb = Setting16(state, link::kSetMemSizeKB);
  const bool bootBlock = request.param == memKb;
  if (!bootBlock && request.param + std::size_t{link::kJobBlockKb} > memKb) {
    return BuildStatusReply(request, link::kUnitDataPacketError, replyOut);
  }
  const auto data = request.packet.subspan(link::kOffData, link::kJobBlockSize);
  std::copy(data.begin(), data.end(), state.jobStorage.begin() + request.param * 1024);
  ++state.counters.blocksWritten;
  if (!bootBlock) return BuildStatusReply(request, link::kUnitOk, replyOut);

  if (!JobMatchesItsChecksums(state)) {
    state.job = JobStatus::kBad;
    ++state.counters.checkSumErrors;
    return BuildStatusReply(request, link::kUnitCheckSumError, replyOut);
  }
  state.job = JobStatus::kReady;
  ++state.counters.jobsReady;
  return BuildStatusReply(request, link::kUnitOk, replyOut);
}

}  // namespace velmir::sim
