#include "record/production_record.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <utility>

#include "files/safe_file.h"
#include "record/record_columns.h"
#include "record/record_csv.h"

namespace velmir::record {
namespace {

// Beyond this a file is not a day's record; its tail is not looked at.
constexpr std::uint64_t kTornCheckLimit = 1ULL << 30;

// Four upper-case hexadecimal digits after 0x, without a temporary string.
void AppendHex4(std::string& line, std::uint16_t value) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  const std::array<char, 6> text = {'0',
                                    'x',
                                    kDigits[(value >> 12) & 0xF],
                                    kDigits[(value >> 8) & 0xF],
                                    kDigits[(value >> 4) & 0xF],
                                    kDigits[value & 0xF]};
  AppendCsvField(line, std::string_view(text.data(), text.size()));
}

void AppendNumber(std::string& line, long long value) {
  std::array<char, 24> text{};
  const auto [end, ec] = std::to_chars(text.data(), text.data() + text.size(), value);
  AppendCsvField(line, std::string_view(text.data(), static_cast<std::size_t>(end - text.data())));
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
  AppendProductionRecordLine(line, entry);
  return line;
}

void AppendProductionRecordLine(std::string& out, const ProductionEntry& entry) {
  // AppendCsvField puts a comma before a field unless the string is empty: after what out
  // holds already, the first field's comma is taken back.
  const std::size_t start = out.size();
  std::string& line = out;
  // The first field is never empty, so every later one gets its comma.
  AppendCsvField(line, entry.isoTime.empty() ? std::string_view("?") : entry.isoTime);
  if (start != 0) line.erase(start, 1);
  AppendNumber(line, entry.channel);
  AppendCsvField(line, entry.port);
  AppendCsvField(line, entry.unitName);
  AppendNumber(line, entry.resultCode);
  AppendCsvField(line, entry.resultText);
  AppendNumber(line, entry.channelOk);
  AppendNumber(line, entry.channelNg);
  AppendNumber(line, entry.totalOk);
  AppendNumber(line, entry.totalNg);
  if (entry.job) {
    AppendCsvField(line, entry.job->chipName);
    AppendNumber(line, entry.job->dataSize);
    AppendHex4(line, entry.job->imageCrc);
    AppendHex4(line, entry.job->imageSum);
    AppendHex4(line, entry.job->bootCrc);
  } else {
    line.append(",,,,,");
  }
  AppendCsvField(line, entry.identity.station);
  AppendCsvField(line, entry.identity.operatorName);
  AppendCsvField(line, entry.identity.workOrder);
  AppendCsvField(line, entry.job ? std::string_view(entry.job->sha256) : std::string_view());
  AppendCsvField(line, entry.usbSerial);
  const bool sn = entry.job && entry.job->snStart && entry.job->snIncrement;
  if (sn) {
    AppendNumber(line, *entry.job->snStart);
    AppendNumber(line, *entry.job->snIncrement);
  } else {
    line.append(",,");
  }
  AppendCsvField(line, entry.job ? std::string_view(entry.job->jobName) : std::string_view());
  AppendCsvField(line, entry.job ? std::string_view(entry.job->jobId) : std::string_view());
}

std::string ProductionRecordFileName(std::string_view isoTime) {
  std::string date(isoTime.substr(0, 10));
  if (date.size() < 10) date = "undated";
  return "Production_" + date + ".csv";
}

ProductionRecordFile::ProductionRecordFile(Clock clock) : clock_(std::move(clock)) {}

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
  Unwatch();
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
  size_ = st.st_size;
  ending_ = TornTailEnding();
  Watch();
  return {};
}

void ProductionRecordFile::Watch() {
  Unwatch();
  watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch_ < 0) return;
  watchedName_ = path_.filename().string();  // without it, the name is looked up before every line
  const std::filesystem::path folder = path_.parent_path().empty() ? "." : path_.parent_path();
  if (::inotify_add_watch(watch_, folder.c_str(),
                          IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                              IN_MOVE_SELF | IN_ONLYDIR) < 0) {
    Unwatch();
  }
}

void ProductionRecordFile::Unwatch() {
  if (watch_ >= 0) ::close(watch_);
  watch_ = -1;
}

bool ProductionRecordFile::NameMayHaveMoved() {
  if (watch_ < 0) return true;
  // What happened in the folder since the last line: only the record's own name, or the
  // folder itself, matter (the production logs come and go beside it).
  alignas(inotify_event) std::array<char, 4096> events{};
  bool moved = false;
  while (true) {
    const ssize_t got = ::read(watch_, events.data(), events.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return moved || (got < 0 && errno != EAGAIN);
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events.data() + at);
      if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_Q_OVERFLOW)) != 0 ||
          (event->len > 0 && watchedName_ == event->name)) {
        moved = true;
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

std::string ProductionRecordFile::Append(const std::filesystem::path& folder,
                                         const ProductionEntry& entry) {
  // A new day, or another folder. Compared as they are: no path is built for a line.
  const std::string_view date = std::string_view(entry.isoTime).substr(0, 10);
  if (fd_ >= 0 && (date.size() < 10 || date != date_ || folder != folder_)) Close();
  struct stat st {};
  const auto now = clock_ ? clock_() : std::chrono::steady_clock::now();
  if (fd_ >= 0 && (NameMayHaveMoved() || now - looked_ >= std::chrono::seconds(1))) {
    looked_ = now;
    if (::fstatat(AT_FDCWD, path_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_dev != device_ ||
        st.st_ino != inode_) {
      Close();
    } else {
      size_ = st.st_size;  // emptied meanwhile: it gets its header again
    }
  }
  if (fd_ < 0) {
    if (std::string error = Open(folder / ProductionRecordFileName(entry.isoTime));
        !error.empty()) {
      return error;
    }
    folder_ = folder;
    date_.assign(date);
    looked_ = now;
  }
  // Only a new (or emptied) file gets a header.
  text_.clear();
  if (size_ == 0) text_.append(ProductionRecordHeader()).append("\r\n");
  text_ += ending_;
  AppendProductionRecordLine(text_, entry);
  text_ += "\r\n";
  std::size_t done = 0;
  while (done < text_.size()) {
    const ssize_t n = ::write(fd_, text_.data() + done, text_.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    const int err = n < 0 ? errno : EIO;
    // No part of a line stays behind: the file is as it was before this line (the part just
    // written is its end, whatever its size was thought to be).
    if (done != 0 && ::fstat(fd_, &st) == 0 &&
        ::ftruncate(fd_, st.st_size - static_cast<off_t>(done)) == 0) {
      ::fdatasync(fd_);
    }
    return Fail(files::Error::kCannotWrite, err);
  }
  size_ += static_cast<off_t>(text_.size());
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
  Unwatch();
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
