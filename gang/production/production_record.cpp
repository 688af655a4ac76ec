/*
 * Writes one CSV line per finished cycle into a file per day. Append chooses the file from the
 * entry's time, opens it when needed and adds the line; Sync or StartSync later brings the written
 * lines to the disk. Errors come back as text, an empty string meaning success. After a failure
 * the file is closed, so the next Append starts again with a fresh open.
 */
#include "gang/production/production_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "files/safe_file.h"

namespace velmir::gang {
namespace {

// The comma goes in front, and only when the line already holds something. A field with a comma,
// quote or line break is wrapped in quotes and its own quotes are doubled: a"b,c becomes "a""b,c".
void AppendField(std::string& line, std::string_view field) {
  if (!line.empty()) line.push_back(',');
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    line.append(field);
    return;
  }
  line.push_back('"');
  for (char c : field) {
    if (c == '"') line.push_back('"');
    line.push_back(c);
  }
  line.push_back('"');
}

// Padded to four digits, so 2623 becomes 0x0A3F; with the closing zero this takes seven of the
// eight bytes.
std::string Hex4(std::uint16_t value) {
  std::array<char, 8> text{};
  std::snprintf(text.data(), text.size(), "0x%04X", static_cast<unsigned>(value));
  return text.data();
}

}  // namespace

std::string HostStationName() {
  // The last byte is held back and stays zero, because a name cut to fit may come without its end
  // mark.
  std::array<char, 256> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0) return {};
  return name.data();
}

// The order of these 22 columns must match the order in which ProductionRecordLine adds its
// fields.
std::string_view ProductionRecordHeader() {
  return "time,channel,port,unit,result_code,result_text,channel_ok,channel_ng,total_ok,"
         "total_ng,chip,data_size,image_crc,image_sum,boot_crc,station,operator,work_order,"
         "job_sha256,usb_serial,sn_start,sn_increment";
}

std::string ProductionRecordLine(const ProductionEntry& entry) {
  std::string line;
  line.reserve(260);
  // The first field is never empty, so every later one gets its comma.
  AppendField(line, entry.isoTime.empty() ? std::string_view("?") : entry.isoTime);
  AppendField(line, std::to_string(entry.channel));
  AppendField(line, entry.port);
  AppendField(line, entry.unitName);
  AppendField(line, std::to_string(entry.resultCode));
  AppendField(line, entry.resultText);
  AppendField(line, std::to_string(entry.channelOk));
  AppendField(line, std::to_string(entry.channelNg));
  AppendField(line, std::to_string(entry.totalOk));
  AppendField(line, std::to_string(entry.totalNg));
  if (entry.job) {
    AppendField(line, entry.job->chipName);
    AppendField(line, std::to_string(entry.job->dataSize));
    AppendField(line, Hex4(entry.job->imageCrc));
    AppendField(line, Hex4(entry.job->imageSum));
    AppendField(line, Hex4(entry.job->bootCrc));
  } else {
    // Five empty columns, chip to boot_crc; the comma before the station comes from the next
    // AppendField.
    line.append(",,,,,");
  }
  AppendField(line, entry.identity.station);
  AppendField(line, entry.identity.operatorName);
  AppendField(line, entry.identity.workOrder);
  AppendField(line, entry.job ? std::string_view(entry.job->sha256) : std::string_view());
  AppendField(line, entry.usbSerial);
  // The two serial number columns are filled together or not at all, so a start without an
  // increment leaves both empty.
  const bool sn = entry.job && entry.job->snStart && entry.job->snIncrement;
  AppendField(line, sn ? std::to_string(*entry.job->snStart) : std::string());
  AppendField(line, sn ? std::to_string(*entry.job->snIncrement) : std::string());
  return line;
}

// The first ten characters of the time name the day. A shorter time goes to
// "Production_undated.csv", so the line still has a file.
std::string ProductionRecordFileName(std::string_view isoTime) {
  std::string date(isoTime.substr(0, 10));
  if (date.size() < 10) date = "undated";
  return "Production_" + date + ".csv";
}

ProductionRecordFile::~ProductionRecordFile() {
  Close();
}

// The caller passes errno as a value, because the sync and the close in here may overwrite it.
std::string ProductionRecordFile::Fail(const char* what, int err) {
  std::string error = path_.string() + ": " + what + " (" + files::SystemReason(err) + ")";
  if (fd_ >= 0) {
    if (unsynced_) ::fdatasync(fd_);  // the whole lines before this one, as far as it goes
    ::close(fd_);
  }
  fd_ = -1;
  unsynced_ = false;
  return error;
}

std::string ProductionRecordFile::Open(const std::filesystem::path& path) {
  path_ = path;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
    // A new file gets its header through the safe writer: whole, with the writer's mode.
    files::SafeFile file;
    if (!file.Open(path, files::WriteMode::kAppend)) return file.Error();
    // The header is written only if this open made the file; one that appeared since the check
    // above keeps its content.
    if (file.Created()) {
      file.Write(ProductionRecordHeader());
      file.Write("\r\n");
    }
    if (!file.Commit()) return file.Error();
  }
  std::string error;
  fd_ = files::OpenForAppending(path, error, false);
  if (fd_ < 0) return error;
  if (::fstat(fd_, &st) != 0) return Fail("cannot open file", errno);
  // Device and inode identify the opened file, so that Append can tell whether the path still
  // leads to it.
  device_ = st.st_dev;
  inode_ = st.st_ino;
  return {};
}

std::string ProductionRecordFile::Append(const std::filesystem::path& folder,
                                         const ProductionEntry& entry) {
  const std::filesystem::path path = folder / ProductionRecordFileName(entry.isoTime);
  if (fd_ >= 0 && path != path_) Close();  // a new day, or another folder
  struct stat st {};
  // The file may have been renamed, deleted or replaced while open. Without this check the lines
  // would go on into a file that the path no longer names.
  if (fd_ >= 0 && (::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                   st.st_dev != device_ || st.st_ino != inode_)) {
    Close();
  }
  if (fd_ < 0) {
    if (std::string error = Open(path); !error.empty()) return error;
    if (::fstat(fd_, &st) != 0) return Fail("cannot write", errno);
  }
  // The size before the line is the point to cut back to if the write fails halfway.
  const auto before = static_cast<off_t>(st.st_size);
  std::string text;
  text.reserve(200);
  // A file that exists but is empty gets its header together with its first line.
  if (before == 0) text.append(ProductionRecordHeader()).append("\r\n");
  text += ProductionRecordLine(entry);
  text += "\r\n";
  std::size_t done = 0;
  while (done < text.size()) {
    // A write may take only part of the text; the loop then goes on from where it stopped.
    const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing counts as an input/output error, else the loop might not end.
    // errno is read before the truncation can change it.
    const int err = n < 0 ? errno : EIO;
    // No part of a line stays behind: the file is as it was before this line.
    if (done != 0 && ::ftruncate(fd_, before) == 0) ::fdatasync(fd_);
    return Fail("cannot write", err);
  }
  unsynced_ = true;
  return {};
}

std::string ProductionRecordFile::Sync() {
  if (fd_ < 0 || !unsynced_) return {};
  // Cleared first, so that Fail does not try the same sync a second time.
  unsynced_ = false;
  if (::fdatasync(fd_) != 0) return Fail("cannot write", errno);
  return {};
}

// The mark is cleared on handing over, not on completion, so a later Sync or Close does not wait
// for these lines again. The result is reported by the worker under the tag.
void ProductionRecordFile::StartSync(files::DiskWorker& disk, std::string tag) {
  if (fd_ < 0 || !unsynced_) return;
  unsynced_ = false;
  disk.DataSync(fd_, path_.string(), std::move(tag));
}

// Does nothing on a closed file, so the destructor may follow an earlier Close or Fail.
void ProductionRecordFile::Close() {
  if (fd_ < 0) return;
  if (unsynced_) ::fdatasync(fd_);
  ::close(fd_);
  fd_ = -1;
  unsynced_ = false;
}

}  // namespace velmir::gang
