#include "gang/production/production.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "gang/production/run_log.h"
#include "link/packet.h"
#include "link/unit_protocol.h"

namespace velmir::gang {
namespace {

// A production log's bytes written at once when it is due (a whole log of an ordinary run),
// and at each later tick (a few milliseconds of work) until it is all written.
constexpr std::size_t kFirstLogSlice = std::size_t{2} << 20;
constexpr std::size_t kLogSlicePerTick = std::size_t{2} << 20;
constexpr std::size_t kLogsWaitingAtMost = 8;

std::string ChannelText(int channel, const char* text) {
  return "Channel " + std::to_string(channel) + " : " + text;
}

struct Step {
  std::uint8_t state;
  const char* text;  // after "Channel N : "; nullptr for state 16 (the channel's own line)
  bool progress;     // gauge ProgressCount + 2 of ProgressTotal, line only at count 0
  bool blue;         // always blue
  bool blueOnWritingChannels;
};

constexpr std::array<Step, 8> kSteps = {{
    {link::kInfoInitInterface, nullptr, false, true, false},
    {link::kInfoBlankCheck, "Chip Blank Checking....", false, false, false},
    {link::kInfoErase, "Do Chip Erasing....", false, false, false},
    {link::kInfoProgramMain, "Do Main Flash Programming....", true, false, true},
    {link::kInfoProgramEep, "Do EEP Data Programming....", true, false, false},
    {link::kInfoVerifyMain, "Do Main Flash Verification....", false, false, true},
    {link::kInfoVerifyEep, "Do EEP Data Verification....", false, false, false},
    {link::kInfoOptionBytes, "Do Chip Option Byte Programming....", false, false, false},
}};

const Step* StepOf(std::uint8_t state) {
  for (const Step& step : kSteps) {
    if (step.state == state) return &step;
  }
  return nullptr;
}

// The gauge's position first, then its maximum.
void MoveGauge(GaugeView& gauge, int position, int maximum) {
  SetGaugePosition(gauge, position);
  SetGaugeMaximum(gauge, maximum);
}

}  // namespace

std::string ProductionLogFileName(const DateTimeTexts& now) {
  // The run log's automatic name with this log's own prefix: the same date and time part.
  const std::string runLogName = AutoLogFileName(now);
  return "DURo_" + runLogName.substr(runLogName.find('_') + 1);
}

std::uint64_t ProductionProgress::PacketsTaken(int channel) const {
  return packetsTaken_.at(static_cast<std::size_t>(channel - 1));
}

void ProductionProgress::JobSent(int channel, record::JobFingerprint job) {
  jobs_.at(static_cast<std::size_t>(channel - 1)) = std::move(job);
}

void ProductionProgress::SetIdentity(record::RecordIdentity identity) {
  if (identity.station.empty()) identity.station = record::HostStationName();
  identity_ = std::move(identity);
}

void ProductionProgress::TakeInfoPacket(DeviceChannel& channel,
                                        std::span<const std::uint8_t> packet) {
  if (!link::InfoSumOk(packet)) return;
  ++packetsTaken_[static_cast<std::size_t>(channel.Number - 1)];
  const std::uint8_t state = packet[link::kInfoState];
  const std::uint8_t result = packet[link::kInfoResult];
  const std::uint16_t count = link::GetU16(packet, link::kInfoProgressCount);
  const std::uint16_t total = link::GetU16(packet, link::kInfoProgressTotal);
  const ChannelTraits& traits = ChannelTraitsOf(channel.Number);

  if (state == link::kInfoFinished) return FinishCycle(channel, result);
  board_.StepReported(channel.Number, state, count, total, shell_.SteadyNow());
  const Step* step = StepOf(state);
  if (step == nullptr) {
    report_.DeviceLine(channel.Number, "");
    return;
  }
  GaugeView& gauge = channel.Gauge;
  if (step->progress) {
    MoveGauge(gauge, count + 2, total);
  } else {
    MoveGauge(gauge, state == link::kInfoInitInterface ? 5 : 50, 100);
  }
  if (step->blue || (step->blueOnWritingChannels && traits.blueWhileWriting)) gauge.red = false;
  report_.GaugeChanged(channel);
  if (step->progress && count != 0) return;
  report_.DeviceLine(channel.Number, step->text == nullptr
                                         ? std::string(traits.startingLine)
                                         : ChannelText(channel.Number, step->text));
}

void ProductionProgress::FinishCycle(DeviceChannel& channel, std::uint8_t result) {
  const int n = channel.Number;
  std::string ending;
  if (result == link::kInfoResultOk) {
    ending = ChannelTraitsOf(n).successWord;
    ++channel.OkCount;
    ++totalOk_;
  } else {
    ++channel.NgCount;
    ++totalNg_;
    channel.Gauge.red = true;
    if (result == link::kInfoResultNoReadProtect) {
      ending = "Error：芯片未设定读保护！";
    } else {
      std::array<char, 32> text{};
      std::snprintf(text.data(), text.size(), "Failed : Error=0x%02X!",
                    static_cast<unsigned>(result));
      ending = text.data();
    }
  }
  report_.DeviceLine(n, ChannelText(n, "OK=") + std::to_string(channel.OkCount) +
                            ", NG=" + std::to_string(channel.NgCount) + ".");
  // The record comes first: it is the one place where the cycle survives a crash.
  RecordCycle(channel, result, ending);
  board_.CycleFinished(n, result, ending, shell_.DateTimeNow().time, shell_.SteadyNow());
  ReportProductionTotals();
  SetGaugePosition(channel.Gauge, channel.Gauge.maximum);
  report_.GaugeChanged(channel);
  report_.DeviceLine(n, ChannelText(n, "Progrmming Completed : ") + ending);
}

void ProductionProgress::ReportProductionTotals() {
  ++completionsSinceLog_;
  pane_.AddPlainLine(">---------- Total OK Number is : " + std::to_string(totalOk_) + ", NG is " +
                     std::to_string(totalNg_) + " ----------");
  if (completionsSinceLog_ < kCyclesPerProductionLog) return;
  completionsSinceLog_ = 0;
  WriteProductionLog();
}

void ProductionProgress::WriteProductionLog() {
  namespace fs = std::filesystem;
  const fs::path folder(startDir_);
  const std::string name = ProductionLogFileName(shell_.DateTimeNow());
  fs::path path = folder / name;
  // Two logs within one second (or a log of an earlier run of that second) would share a
  // name; the earlier one is kept and this one gets a number. A log still on its way to the
  // disk holds its name too.
  auto taken = [this](const fs::path& candidate) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(candidate, ignored)) ||
           std::find(logsCommitting_.begin(), logsCommitting_.end(), candidate.string()) !=
               logsCommitting_.end() ||
           std::any_of(logs_.begin(), logs_.end(),
                       [&](const LogUnderWay& log) { return log.path == candidate.string(); });
  };
  for (int k = 2; taken(path); ++k) {
    path = folder / (name.substr(0, name.size() - 4) + "_" + std::to_string(k) + ".log");
  }
  if (disk_ == nullptr) {
    const std::string error = WriteLogLines(path, pane_);
    if (!error.empty()) LogFailed(path.string(), error);
    return;
  }
  // At the line's limit logs come faster than slices write them; they wait their turn, but
  // only so many: the oldest is then written out at once.
  if (logs_.size() >= kLogsWaitingAtMost) WriteOldestLog(static_cast<std::size_t>(-1));
  auto file = std::make_unique<files::SafeFile>();
  if (!file->Open(path, files::WriteMode::kReplace)) {
    LogFailed(path.string(), file->Error());
    return;
  }
  logs_.push_back(LogUnderWay{std::move(file), std::make_unique<TextEncoder>(), 0,
                              pane_.LineCount(), path.string()});
  // A log of an ordinary run is done here and now; a long shift's goes on at the next ticks.
  if (logs_.size() == 1) WriteOldestLog(kFirstLogSlice);
}

void ProductionProgress::WriteOldestLog(std::size_t maxBytes) {
  if (!logs_.empty() && WriteLogSlice(maxBytes)) HandLogOver();
}

void ProductionProgress::LogFailed(const std::string& path, const std::string& error) {
  unwritten_.Add(path);
  shell_.ShowMessageBox(BoxKind::kError, "Write Production Log File error!\n" + error);
}

bool ProductionProgress::WriteLogSlice(std::size_t maxBytes) {
  LogUnderWay& log = logs_.front();
  std::size_t bytes = 0;
  bool ok = true;
  while (ok && log.next < log.end && bytes < maxBytes) {
    const std::string_view line = log.encoder->Encode(pane_.Line(log.next++));
    ok = log.file->Write(line) && log.file->Write("\r\n");
    bytes += line.size() + 2;
  }
  if (!ok) {
    const std::string path = log.path;
    const std::string error = log.file->Error();
    logs_.pop_front();  // the new file goes; nothing is left behind
    LogFailed(path, error);
    return false;
  }
  return log.next == log.end;
}

void ProductionProgress::HandLogOver() {
  LogUnderWay& log = logs_.front();
  logsCommitting_.push_back(log.path);
  disk_->Commit(std::move(log.file), log.path);
  logs_.pop_front();
}

void ProductionProgress::FinishLog() {
  while (!logs_.empty()) WriteOldestLog(static_cast<std::size_t>(-1));
}

void ProductionProgress::Settle() {
  FinishLog();
  if (disk_ != nullptr) {
    disk_->Wait();
    TakeDiskOutcomes();
  }
  // The record's last lines go to the disk now, where a failure can still be counted.
  record_.Close();
  TakeRecordLosses();
}

ProductionProgress::~ProductionProgress() {
  // The worker outlives this and commits what it was given.
  FinishLog();
}

void ProductionProgress::TakeDiskOutcomes() {
  for (files::DiskWorker::Done& done : disk_->TakeDone()) {
    // The worker's syncs are the record's; its commits are the logs', tagged with their paths.
    if (done.kind == files::DiskWorker::JobKind::kDataSync) {
      // The lines are written but may not reach the disk: they count as not written.
      if (!done.error.empty()) {
        unwritten_.recordLinesMissing += recordSyncingLines_;
        unwritten_.Add(recordSyncing_);
        RecordFailed(done.error);
      }
      recordSyncing_.clear();
      recordSyncingLines_ = 0;
      continue;
    }
    std::erase(logsCommitting_, done.tag);
    if (!done.error.empty()) LogFailed(done.tag, done.error);
  }
}

void ProductionProgress::RecordCycle(const DeviceChannel& channel, std::uint8_t result,
                                     const std::string& text) {
  // One entry kept from chip to chip: assigned, its strings keep their buffers.
  record::ProductionEntry& entry = entry_;
  entry.isoTime = shell_.IsoTimeNow();
  entry.channel = channel.Number;
  entry.port.clear();
  if (channel.Port != nullptr) entry.port = channel.Port->CommName();
  entry.unitName = channel.UnitName;
  entry.resultCode = result;
  entry.resultText = text;
  entry.channelOk = channel.OkCount;
  entry.channelNg = channel.NgCount;
  entry.totalOk = totalOk_;
  entry.totalNg = totalNg_;
  const auto index = static_cast<std::size_t>(channel.Number - 1);
  entry.job = jobs_[index];
  entry.identity = identity_;
  if (serialPort_[index] != entry.port || serialPort_[index].empty()) {
    serialPort_[index] = entry.port;
    usbSerial_[index] = entry.port.empty() ? std::string() : shell_.UsbSerialOf(entry.port);
  }
  entry.usbSerial = usbSerial_[index];
  const std::string error = record_.Append(startDir_, entry);
  shell_.CycleRecorded(entry);
  for (const std::string& notice : record_.TakeNotices()) {
    pane_.AddPlainLine(notice);
    shell_.RecordNoticed(notice);
  }
  const bool lost = TakeRecordLosses();
  if (error.empty()) {
    if (lost) return;
    if (recordFailing_) shell_.RecordWarningChanged("");
    recordFailing_ = false;
    return;
  }
  ++unwritten_.recordLinesMissing;
  unwritten_.Add(
      (std::filesystem::path(startDir_) / record::ProductionRecordFileName(entry.isoTime))
          .string());
  RecordFailed(error);
}

bool ProductionProgress::TakeRecordLosses() {
  std::vector<record::RecordLoss> losses = record_.TakeLosses();
  for (const record::RecordLoss& loss : losses) {
    unwritten_.recordLinesMissing += loss.lines;
    unwritten_.Add(loss.path);
    RecordFailed(loss.error);
  }
  return !losses.empty();
}

void ProductionProgress::RecordFailed(const std::string& error) {
  if (recordFailing_) return;
  recordFailing_ = true;
  shell_.RecordWarningChanged("Production record not written: " + error);
  shell_.ShowMessageBox(BoxKind::kError, "Write Production Record error!\n" + error);
}

void ProductionProgress::Tick(std::chrono::steady_clock::time_point now) {
  if (disk_ != nullptr) {
    TakeDiskOutcomes();
    WriteOldestLog(kLogSlicePerTick);
  }
  if (!record_.Unsynced() || now - lastSync_ < std::chrono::seconds(1)) return;
  if (disk_ != nullptr) {
    if (!recordSyncing_.empty()) return;  // the last sync is still at the disk
    lastSync_ = now;
    recordSyncing_ = record_.OpenPath();
    recordSyncingLines_ = record_.StartSync(*disk_, recordSyncing_);
    return;
  }
  lastSync_ = now;
  // The lines are written but may not reach the disk: a failure counts them as not written.
  record_.Sync();
  TakeRecordLosses();
}

}  // namespace velmir::gang
