// The production record: one CSV line for every finished off-line cycle, appended to the
// day's file in the start folder as the cycle finishes, so that a crash of the program loses
// nothing and a power cut at most the last second. Manufacturing systems read it; the production
// logs (the whole pane every 2000 cycles) stay as they are beside it.
//
// File: <start folder>/Production_YYYY-MM-DD.csv (the date of the line's time), UTF-8, lines
// ended by CR LF, a header line first. Fields are quoted when they hold a comma, a quote or
// a line end (quotes doubled).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/disk_worker.h"
#include "files/error.h"

#include "record/production_entry.h"

namespace velmir::record {

// The name this host goes by (gethostname), for the record's station column; "" when the
// system gives none.
std::string HostStationName();

// "time,channel,port,unit,result_code,result_text,channel_ok,channel_ng,total_ok,total_ng,
// chip,data_size,image_crc,image_sum,boot_crc,station,operator,work_order,job_sha256,
// usb_serial,sn_start,sn_increment". Columns are only ever added at the end, so that a reader
// of the earlier columns goes on reading them.
std::string_view ProductionRecordHeader();
// One line without its line end. Numbers are decimal, the three check values four upper-case
// hexadecimal digits with 0x; the job's fields (the first five, job_sha256, sn_start and
// sn_increment) are empty without a job, the serial-number pair also when the feature was
// off. sn_start is decimal like the other numbers.
std::string ProductionRecordLine(const ProductionEntry& entry);
// The same line appended to out (whose capacity a caller keeps from line to line).
void AppendProductionRecordLine(std::string& out, const ProductionEntry& entry);
// "Production_" + the first ten characters of the ISO time + ".csv".
std::string ProductionRecordFileName(std::string_view isoTime);

// A sync of the record that failed: the lines written to the file since its last good sync
// may not be on the disk, so they count as not written.
struct RecordLoss {
  std::string path;
  std::string error;  // what failed, with the system's reason
  std::uint64_t lines = 0;
};

// The record's file of the day, kept open between lines: a chip costs a look at the name and
// one write, not an open, checks and a close.
//
// The file is opened under the safe writer's rules for appending (a regular file of this
// user's that nobody else may write, no symbolic link; a missing file is created with its
// header through the safe writer) and checked once, when it is opened. Every line is one
// write() of the whole line with its line end, so that a crash of the program leaves whole
// lines only; a write that fails is cut back, so the file never keeps part of a line. The
// name is looked up once more before a line when the folder's watch (inotify) saw the name
// removed, renamed or replaced, or the folder itself go, and at least once a second for what
// no watch sees (a folder above renamed): when the file at the name is no longer the one held
// open, the lines would reach nobody, so the name is opened again. A lookup before every line
// cost more than the line's write at the line's limit. A new day's line closes the old day's
// file first. A line costs its write and a look at the watch, and no allocation once the
// first lines have been written.
//
// A file that does not end with a line end was torn by an earlier writer (a crash, a full
// disk): before the first line, the fragment is ended (and a quote it left open closed), so
// that it stays one damaged line and the new lines stay whole; a notice names it.
//
// Every sync is checked, also those on closing a file (a new day, a replaced file, Close()):
// a failed one is a RecordLoss, taken by TakeLosses().
class ProductionRecordFile {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // clock: when the name was last looked up (steady_clock when empty).
  explicit ProductionRecordFile(Clock clock = {});
  ~ProductionRecordFile();
  ProductionRecordFile(const ProductionRecordFile&) = delete;
  ProductionRecordFile& operator=(const ProductionRecordFile&) = delete;

  // Appends the entry's line to its day's file in folder, handed to the system at once (it
  // survives the program). Returns "" or what failed, with the system's reason; the file is
  // then closed, and the next line opens it again.
  std::string Append(const std::filesystem::path& folder, const ProductionEntry& entry);
  // Lines were written since the last Sync().
  bool Unsynced() const { return unsyncedLines_ != 0; }
  // Puts the lines written so far on the disk (fdatasync). Returns "" or what failed (also
  // kept as a loss).
  std::string Sync();
  // The same through the disk worker: its outcome comes back under tag. Returns the lines it
  // vouches for, which count as not written when its outcome is a failure.
  std::uint64_t StartSync(files::DiskWorker& disk, std::string tag);
  // Syncs and lets the file go.
  void Close();
  // The file now open ("" when none).
  std::string OpenPath() const { return fd_ >= 0 ? path_.string() : std::string(); }

  // The syncs that failed since the last call.
  std::vector<RecordLoss> TakeLosses();
  // What the operator should hear once (a torn last line closed), since the last call.
  std::vector<std::string> TakeNotices();

 private:
  std::string Open(const std::filesystem::path& path);
  std::string Fail(files::Error what, int err);
  // fdatasync of the lines not yet synced; a failure is kept as a loss and returned.
  std::string SyncNow();
  // How the file's last line must be ended before the next one ("" when it is whole).
  std::string TornTailEnding();
  // The folder watched for the name being removed, renamed or replaced (inotify): the name is
  // looked up again only then, and at most a second after the last lookup.
  void Watch();
  void Unwatch();
  bool NameMayHaveMoved();

  Clock clock_;
  std::filesystem::path path_;
  std::filesystem::path folder_;  // the folder and the date of the file open
  std::string date_;
  std::chrono::steady_clock::time_point looked_{};  // the name's last lookup
  std::string text_;                                // the line being written, its capacity kept
  long long size_ = 0;                              // the file's size as this writer knows it
  int fd_ = -1;
  int watch_ = -1;  // the inotify descriptor, -1: none (every line looks the name up)
  std::string watchedName_;
  unsigned long long device_ = 0;
  unsigned long long inode_ = 0;
  std::uint64_t unsyncedLines_ = 0;
  std::string ending_;      // to write before the next line: the end of a torn last line
  std::string tornNotice_;  // told once that line is written
  std::vector<RecordLoss> losses_;
  std::vector<std::string> notices_;
};

}  // namespace velmir::record
