// Auto-programming progress and production counts: the reports a unit sends while it
// programs chips on its own. DispatchReply hands over every cleanly decoded packet of a
// channel that awaits no reply of its own.
//
// An info packet is the first eight bytes of such a packet: a byte, the step (InfoState),
// the result of a finished cycle (InfoResult), ProgressCount and ProgressTotal (16 bits,
// little-endian), a byte; the eight add up to 0 modulo 256, else the packet is dropped
// unseen. Each step moves the channel's gauge and adds its line; a finished cycle (step 240)
// counts the chip good (result 6) or failed, adds the channel's OK/NG line, the totals line
// and the completion line, appends a line to the production record, and every 2000th
// finished cycle of all channels writes the whole pane to a "DURo_" production log in the
// start folder.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "files/disk_worker.h"
#include "files/safe_file.h"
#include "gang/channel/channel.h"
#include "gang/job/operation.h"
#include "gang/production/production_board.h"
#include "gang/production/text_encoding.h"
#include "gang/production/unwritten_files.h"
#include "gang/shell/pane.h"
#include "gang/shell/shell.h"
#include "record/production_record.h"

namespace velmir::gang {

// What takes the packets of idle channels. The core's is ProductionProgress.
class InfoPacketTaker {
 public:
  virtual void TakeInfoPacket(DeviceChannel& channel, std::span<const std::uint8_t> packet) = 0;

 protected:
  ~InfoPacketTaker() = default;
};

// Finished cycles of all channels between two production logs.
inline constexpr std::uint32_t kCyclesPerProductionLog = 2000;

// "DURo_<date>_<time>.log" with every '-', '/' and ':' made '_'.
std::string ProductionLogFileName(const DateTimeTexts& now);

// The production counters of the whole run and the routine that moves a channel's gauge
// and lines from its reports.
class ProductionProgress final : public InfoPacketTaker {
 public:
  // startDir is read when a file is written (the window sets it when first shown).
  // unwritten gets every record line and production log that could not be written.
  ProductionProgress(OperationReporter& report, Pane& pane, Shell& shell,
                     const std::string& startDir, UnwrittenFiles& unwritten)
      : report_(report), pane_(pane), shell_(shell), startDir_(startDir), unwritten_(unwritten) {
    SetIdentity({});
  }

  // HandleInfoPacket for the channel.
  void TakeInfoPacket(DeviceChannel& channel, std::span<const std::uint8_t> packet) override;

  // A Download sent this job to the channel's unit; its record lines name it from now on.
  void JobSent(int channel, record::JobFingerprint job);

  // Station, operator and work order for every later record line; an empty station is the
  // host name.
  void SetIdentity(record::RecordIdentity identity);
  const record::RecordIdentity& Identity() const { return identity_; }

  // The core's timer: the record's new lines go to the disk, at most once a second, so that a
  // line is on the disk within a second of being written, also when production pauses.
  void Tick(std::chrono::steady_clock::time_point now);

  // From now on the waits for the disk (the record's syncs, a production log's commit) are
  // the worker's, and a production log is written a slice per tick: at the line's limit a log
  // holds tens of megabytes of pane, which written at once would stop the event loop for
  // tens of milliseconds. Each log still holds the pane as it stood at its 2000th cycle.
  // Without a worker every file is done at once, as before.
  void WriteInBackground(files::DiskWorker* disk) { disk_ = disk; }
  // Writes the rest of the production logs under way and hands them to the worker (before
  // the pane is cleared, and on closing).
  void FinishLog();
  // FinishLog(), then waits for the worker and tells what failed.
  void Settle();
  ~ProductionProgress();

  std::int32_t TotalOk() const { return totalOk_; }
  std::int32_t TotalNg() const { return totalNg_; }
  std::uint32_t CompletionsSinceLog() const { return completionsSinceLog_; }
  // The last record line could not be written.
  bool RecordFailing() const { return recordFailing_; }
  // Info packets of the channel (1..8) that passed the sum check.
  std::uint64_t PacketsTaken(int channel) const;
  // The production view's tiles and totals, fed from every step and finished cycle.
  ProductionBoard& Board() { return board_; }
  const ProductionBoard& Board() const { return board_; }

 private:
  void FinishCycle(DeviceChannel& channel, std::uint8_t result);
  void ReportProductionTotals();
  void WriteProductionLog();
  void RecordCycle(const DeviceChannel& channel, std::uint8_t result, const std::string& text);
  void RecordFailed(const std::string& error);
  // Counts the record's failed syncs as lines not written; true when there was one.
  bool TakeRecordLosses();
  void LogFailed(const std::string& path, const std::string& error);
  // Writes up to about maxBytes more of the log under way; true when all its lines are in.
  bool WriteLogSlice(std::size_t maxBytes);
  void HandLogOver();
  void WriteOldestLog(std::size_t maxBytes);
  void TakeDiskOutcomes();

  struct LogUnderWay {
    std::unique_ptr<files::SafeFile> file;
    std::unique_ptr<TextEncoder> encoder;
    std::size_t next = 0;  // the next pane line to write
    std::size_t end = 0;   // the pane's line count when the log was due
    std::string path;
  };

  OperationReporter& report_;
  Pane& pane_;
  Shell& shell_;
  const std::string& startDir_;
  UnwrittenFiles& unwritten_;
  ProductionBoard board_;

  std::int32_t totalOk_ = 0;
  std::int32_t totalNg_ = 0;
  std::uint32_t completionsSinceLog_ = 0;
  std::array<std::uint64_t, kChannelCount> packetsTaken_{};
  std::array<std::optional<record::JobFingerprint>, kChannelCount> jobs_{};
  record::RecordIdentity identity_;
  // The USB serial number of each channel's port, asked once per port name.
  std::array<std::string, kChannelCount> serialPort_{};
  std::array<std::string, kChannelCount> usbSerial_{};
  bool recordFailing_ = false;  // the operator has been told; said again after a success
  record::ProductionRecordFile record_;
  record::ProductionEntry entry_;  // the last chip's, reused for the next
  std::chrono::steady_clock::time_point lastSync_{};
  files::DiskWorker* disk_ = nullptr;
  std::deque<LogUnderWay> logs_;  // due, oldest first, each to hold the pane up to its end
  std::vector<std::string> logsCommitting_;  // handed to the worker, not yet in place
  std::string recordSyncing_;                // the record file being synced by the worker
  std::uint64_t recordSyncingLines_ = 0;     // the lines that sync vouches for
};

}  // namespace velmir::gang
