#include "record/production_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "files/safe_file.h"
#include "record/record_columns.h"
#include "record/record_csv.h"

namespace velmir::record {
namespace {

// Beyond this a file is not a day's record; its tail is not looked at.
constexpr std::uint64_t kTornCheckLimit = 1ULL << 30;

std::string Hex4(std::uint16_t value) {
  std::array<char, 8> text{};
  std::snprintf(text.data(), text.size(), "0x%04X", static_cast<unsigned>(value));
  return text.data();
}

}  // namespace

std::string HostStationName() {
  std::array<char, 256> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0) return {};
  return name.data();
}

std::string_view ProductionRecordHeader() {
  static const std::string header = [] {
    std::string text;
    for (std::string_view name : kColumnNames) AppendCsvField(text, name);
    return text;
  }();
  return header;
}

std::string ProductionRecordLine(const ProductionEntry& entry) {
  std::string line;
  line.reserve(260);
  // The first field is never empty, so every later one gets its comma.
  AppendCsvField(line, entry.isoTime.empty() ? std::string_view("?") : entry.isoTime);
  AppendCsvField(line, std::to_string(entry.channel));
  AppendCsvField(line, entry.port);
  AppendCsvField(line, entry.unitName);
  AppendCsvField(line, std::to_string(entry.resultCode));
  AppendCsvField(line, entry.resultText);
  AppendCsvField(line, std::to_string(entry.channelOk));
  AppendCsvField(line, std::to_string(entry.channelNg));
  AppendCsvField(line, std::to_string(entry.totalOk));
  AppendCsvField(line, std::to_string(entry.totalNg));
  if (entry.job) {
    AppendCsvField(line, entry.job->chipName);
    AppendCsvField(line, std::to_string(entry.job->dataSize));
    AppendCsvField(line, Hex4(entry.job->imageCrc));
    AppendCsvField(line, Hex4(entry.job->imageSum));
    AppendCsvField(line, Hex4(entry.job->bootCrc));
  } else {
    line.append(",,,,,");
  }
  AppendCsvField(line, entry.identity.station);
  AppendCsvField(line, entry.identity.operatorName);
  AppendCsvField(line, entry.identity.workOrder);
  AppendCsvField(line, entry.job ? std::string_view(entry.job->sha256) : std::string_view());
  AppendCsvField(line, entry.usbSerial);
  const bool sn = entry.job && entry.job->snStart && entry.job->snIncrement;
  AppendCsvField(line, sn ? std::to_string(*entry.job->snStart) : std::string());
  AppendCsvField(line, sn ? std::to_string(*entry.job->snIncrement) : std::string());
  AppendCsvField(line, entry.job ? std::string_view(entry.job->jobName) : std::string_view());
  AppendCsvField(line, entry.job ? std::string_view(entry.job->jobId) : std::string_view());
  return line;
}

std::string ProductionRecordFileName(std::string_view isoTime) {
  std::string date(isoTime.substr(0, 10));
  if (date.size() < 10) date = "undated";
  return "Production_" + date + ".csv";
}

ProductionRecordFile::~ProductionRecordFile() {
  Close();
}

std::string ProductionRecordFile::SyncNow() {
  if (fd_ < 0 || unsyncedLines_ == 0) return {};
  const std::uint64_t lines = unsyncedLines_;
  unsyncedLines_ = 0;
  if (::fdatasync(fd_) == 0) return {};
  std::string error = path_.string() + ": cannot write (" + files::SystemReason(errno) + ")";
  losses_.push_back({path_.string(), error, lines});
  return error;
}

std::string ProductionRecordFile::Fail(files::Error what, int err) {
  std::string error = files::FailureText({what, path_.string(), {}, err});
  if (fd_ >= 0) {
    SyncNow();  // the whole lines before this one, as far as it goes
    ::close(fd_);
  }
  fd_ = -1;
  unsyncedLines_ = 0;
  ending_.clear();
  tornNotice_.clear();
  return error;
}

std::string ProductionRecordFile::TornTailEnding() {
  // The append descriptor cannot read: the name is opened for reading, and must be the same
  // file. Never a wait: the file is a regular one (checked on opening for appending).
  const int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return {};
  struct stat st {};
  std::string text;
  if (::fstat(fd, &st) == 0 && st.st_dev == device_ && st.st_ino == inode_ && st.st_size > 0 &&
      static_cast<std::uint64_t>(st.st_size) <= kTornCheckLimit) {
    // The whole file is read once, on opening: only the reader's view of all of it tells
    // whether the last line left a quote open (a line end inside quotes is part of a field),
    // and on which line it starts. A record is a few MB a day.
    text.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n =
          ::pread(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    text.resize(done);
  }
  ::close(fd);
  if (text.empty()) return {};
  int line = 0;
  std::string ending = CsvTailEnding(text, line);
  if (!ending.empty()) {
    tornNotice_ = (path_.string() + ": line " + std::to_string(line) +
                   " was cut short by an earlier writer; it is ended here and stays one "
                   "damaged line, the new lines follow it whole");
  }
  return ending;
}

std::string ProductionRecordFile::Open(const std::filesystem::path& path) {
  path_ = path;
  ending_.clear();
  tornNotice_.clear();
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
    // A new file gets its header through the safe writer: whole, with the writer's mode.
    files::SafeFile file;
    if (!file.Open(path, files::WriteMode::kAppend)) return file.Error();
    if (file.Created()) {
      file.Write(ProductionRecordHeader());
      file.Write("\r\n");
    }
    if (!file.Commit()) return file.Error();
  }
  std::string error;
  fd_ = files::OpenForAppending(path, error, false);
  if (fd_ < 0) return error;
  if (::fstat(fd_, &st) != 0) return Fail(files::Error::kCannotOpen, errno);
  device_ = st.st_dev;
  inode_ = st.st_ino;
  ending_ = TornTailEnding();
  return {};
}

std::string ProductionRecordFile::Append(const std::filesystem::path& folder,
                                         const ProductionEntry& entry) {
  const std::filesystem::path path = folder / ProductionRecordFileName(entry.isoTime);
  if (fd_ >= 0 && path != path_) Close();  // a new day, or another folder
  struct stat st {};
  if (fd_ >= 0 && (::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                   st.st_dev != device_ || st.st_ino != inode_)) {
    Close();
  }
  if (fd_ < 0) {
    if (std::string error = Open(path); !error.empty()) return error;
    if (::fstat(fd_, &st) != 0) return Fail(files::Error::kCannotWrite, errno);
  }
  const auto before = static_cast<off_t>(st.st_size);
  std::string text;
  text.reserve(200);
  if (before == 0) text.append(ProductionRecordHeader()).append("\r\n");
  text += ending_;
  text += ProductionRecordLine(entry);
  text += "\r\n";
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    const int err = n < 0 ? errno : EIO;
    // No part of a line stays behind: the file is as it was before this line.
    if (done != 0 && ::ftruncate(fd_, before) == 0) ::fdatasync(fd_);
    return Fail(files::Error::kCannotWrite, err);
  }
  ending_.clear();
  if (!tornNotice_.empty()) notices_.push_back(std::move(tornNotice_));
  tornNotice_.clear();
  ++unsyncedLines_;
  return {};
}

std::string ProductionRecordFile::Sync() {
  return SyncNow();
}

std::uint64_t ProductionRecordFile::StartSync(files::DiskWorker& disk, std::string tag) {
  if (fd_ < 0 || unsyncedLines_ == 0) return 0;
  const std::uint64_t lines = unsyncedLines_;
  unsyncedLines_ = 0;
  disk.DataSync(fd_, path_.string(), std::move(tag));
  return lines;
}

void ProductionRecordFile::Close() {
  if (fd_ < 0) return;
  SyncNow();
  ::close(fd_);
  fd_ = -1;
  unsyncedLines_ = 0;
  ending_.clear();
}

std::vector<RecordLoss> ProductionRecordFile::TakeLosses() {
  std::vector<RecordLoss> losses;
  losses.swap(losses_);
  return losses;
}

std::vector<std::string> ProductionRecordFile::TakeNotices() {
  std::vector<std::string> notices;
  notices.swap(notices_);
  return notices;
}

}  // namespace velmir::record
