#include "files/safe_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmir::files {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBufferSize = 64 * 1024;
constexpr int kNameAttempts = 64;

// Twelve characters of [A-Za-z0-9] from the kernel's random source: 71 bits nobody can guess.
bool RandomSuffix(std::string& out) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char raw[12];
  std::size_t got = 0;
  while (got < sizeof raw) {
    const ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  out.clear();
  for (unsigned char c : raw) out += kAlphabet[c % (sizeof kAlphabet - 1)];
  return true;
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size, int& err) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    if (n == 0) {
      err = EIO;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string SystemReason(int err) {
  return std::strerror(err);
}

SafeFile::~SafeFile() {
  Abandon();
}

bool SafeFile::Fail(std::string_view what, int err) {
  if (!failed_) {
    failed_ = true;
    errorNumber_ = err;
    error_ = target_.string() + ": " + std::string(what);
    if (err != 0) error_ += " (" + SystemReason(err) + ")";
  }
  Abandon();
  return false;
}

bool SafeFile::Open(const fs::path& target, WriteMode mode) {
  Abandon();
  target_ = target;
  append_ = mode == WriteMode::kAppend;
  created_ = false;
  failed_ = false;
  error_.clear();
  errorNumber_ = 0;
  buffer_.clear();

  name_ = target.filename().string();
  if (name_.empty() || name_ == "." || name_ == "..") return Fail("cannot create file", EISDIR);
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  dirFd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd_ < 0) return Fail("cannot create file", errno);
  struct stat dir {};
  if (::fstat(dirFd_, &dir) != 0) return Fail("cannot create file", errno);
  if (dir.st_uid != ::geteuid() && (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Fail("refused: the folder " + folder.string() +
                    " belongs to another user and others may write to it",
                0);
  }

  struct stat old {};
  const bool exists = ::fstatat(dirFd_, name_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists && S_ISDIR(old.st_mode)) return Fail("cannot create file", EISDIR);

  if (append_ && exists) {
    if (S_ISLNK(old.st_mode)) return Fail("refused: the file is a symbolic link", 0);
    if (!S_ISREG(old.st_mode)) return Fail("refused: not a regular file", 0);
    // O_NONBLOCK: a FIFO put there since the look above must not hang the program.
    fd_ = ::openat(dirFd_, name_.c_str(),
                   O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) return Fail("cannot open file", errno);
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return Fail("cannot open file", errno);
    if (!S_ISREG(st.st_mode)) return Fail("refused: not a regular file", 0);
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    appendStart_ = static_cast<long long>(st.st_size);
    cutBackOnFailure_ = true;
    return true;
  }

  created_ = append_;
  std::string base(1, '.');  // appended piece by piece: GCC 12 misjudges "." + std::string
  base.append(name_, 0, 200).push_back('.');
  std::string suffix;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    if (!RandomSuffix(suffix)) return Fail("cannot create file", errno);
    tempName_ = base + suffix + ".new";
    fd_ = ::openat(dirFd_, tempName_.c_str(),
                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd_ >= 0) break;
    if (errno != EEXIST) {
      const int err = errno;
      tempName_.clear();
      return Fail("cannot create file", err);
    }
  }
  if (fd_ < 0) {
    tempName_.clear();
    return Fail("cannot create file", EEXIST);
  }
  if (exists && S_ISREG(old.st_mode) && ::fchmod(fd_, old.st_mode & 0777) != 0) {
    return Fail("cannot create file", errno);
  }
  return true;
}

bool SafeFile::Flush() {
  if (failed_ || fd_ < 0) return false;
  int err = 0;
  if (!WriteAll(fd_, buffer_.data(), buffer_.size(), err)) return Fail("cannot write", err);
  buffer_.clear();
  return true;
}

bool SafeFile::Write(std::span<const std::uint8_t> bytes) {
  if (failed_ || fd_ < 0) return false;
  if (buffer_.size() + bytes.size() > kBufferSize) {
    if (!Flush()) return false;
    if (bytes.size() >= kBufferSize) {
      int err = 0;
      if (!WriteAll(fd_, bytes.data(), bytes.size(), err)) return Fail("cannot write", err);
      return true;
    }
  }
  if (buffer_.capacity() < kBufferSize) buffer_.reserve(kBufferSize);
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return true;
}

bool SafeFile::Write(std::string_view text) {
  return Write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

bool SafeFile::Commit() {
  return Finish(true);
}

bool SafeFile::CommitUnsynced() {
  return Finish(!append_ || created_);
}

bool SafeFile::Finish(bool sync) {
  if (failed_ || fd_ < 0) return false;
  if (!Flush()) return false;
  if (sync && ::fsync(fd_) != 0) return Fail("cannot write", errno);
  if (append_ && !created_) {
    // On disk now: nothing left to take back.
    cutBackOnFailure_ = false;
    CloseAll();
    return true;
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return Fail("cannot write", errno);
  if (::renameat(dirFd_, tempName_.c_str(), dirFd_, name_.c_str()) != 0) {
    return Fail("cannot replace file", errno);
  }
  tempName_.clear();
  // Best effort: the rename reaches the disk with the folder's next sync anyway.
  ::fsync(dirFd_);
  CloseAll();
  return true;
}

void SafeFile::Abandon() {
  if (cutBackOnFailure_ && fd_ >= 0) {
    // Take back what this writer added, so the file is as it was.
    if (::ftruncate(fd_, appendStart_) == 0) ::fsync(fd_);
  }
  cutBackOnFailure_ = false;
  if (!tempName_.empty() && dirFd_ >= 0) ::unlinkat(dirFd_, tempName_.c_str(), 0);
  tempName_.clear();
  buffer_.clear();
  CloseAll();
}

void SafeFile::CloseAll() {
  if (fd_ >= 0) ::close(fd_);
  if (dirFd_ >= 0) ::close(dirFd_);
  fd_ = dirFd_ = -1;
}

std::string WriteWholeFile(const fs::path& target, std::span<const std::uint8_t> bytes) {
  SafeFile file;
  if (file.Open(target) && file.Write(bytes) && file.Commit()) return {};
  return file.Error();
}

std::string WriteWholeFile(const fs::path& target, std::string_view text) {
  return WriteWholeFile(target,
                        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace velmir::files
