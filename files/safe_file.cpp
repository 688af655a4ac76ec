/*
 * Writes files through descriptors, so that a target is replaced by a rename or appended to with a
 * way back. OpenFolder walks to a folder, and SafeFile::Open and OpenForAppending then use names
 * relative to its descriptor, so a later change on the path cannot redirect them. In SafeFile,
 * Open comes first, Write gathers bytes in buffer_, and both commits run through Finish. Fail
 * records an error and has Abandon undo the work. The methods share fd_: while it is -1, Write,
 * Flush and Finish return false.
 */
#include "files/safe_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
  // getrandom may be interrupted or hand over fewer bytes than asked, so the loop runs until all
  // twelve are there.
  while (got < sizeof raw) {
    const ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  out.clear();
  // sizeof counts the closing NUL, hence the minus one: 62 characters. A byte of 200 gives 200 %
  // 62 = 14, the letter O.
  for (unsigned char c : raw) out += kAlphabet[c % (sizeof kAlphabet - 1)];
  return true;
}

// Ownership of a symbolic link tells who made it: only its owner (or root) can. A link of
// another user's is how a file of ours would be written where that user chose.
bool TrustedLink(const struct stat& link) {
  return link.st_uid == ::geteuid() || link.st_uid == 0;
}

constexpr int kMaxLinks = 40;  // as the kernel's own limit on links in one path

// Splits a path into the names to open, without its root. Empty parts (from a trailing slash) and
// "." are dropped, but ".." stays: it has to be opened as a real step, because after a followed
// link the parent is not the name written before it.
std::vector<std::string> NamesOf(const fs::path& path) {
  std::vector<std::string> names;
  for (const fs::path& part : path.relative_path()) {
    const std::string name = part.string();
    if (!name.empty() && name != ".") names.push_back(name);
  }
  return names;
}

}  // namespace

// Holds one descriptor, fd, for the part of the path already passed; each name is opened relative
// to it and then takes its place. On success the last descriptor belongs to the caller, who must
// close it. An empty folder yields the current one.
int OpenFolder(const fs::path& folder, bool create, Failure& failure) {
  failure = {};
  const bool absolute = folder.is_absolute();
  int fd = ::open(absolute ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    failure.errorNumber = errno;
    return -1;
  }
  // The names still to open, the next one last.
  std::vector<std::string> pending = NamesOf(folder);
  // Reversed so that the next name can be taken off the end: "a/b/c" is kept as c, b, a.
  std::reverse(pending.begin(), pending.end());
  fs::path walked = absolute ? fs::path("/") : fs::path();
  int links = 0;
  int made = 0;
  // Callers pass errno as an argument, so its value is taken before the close in here can change
  // it.
  auto fail = [&](int code, Error error = Error::kNone, std::string detail = {}) {
    ::close(fd);
    failure = {error, {}, std::move(detail), code};
    return -1;
  };
  while (!pending.empty()) {
    const std::string name = pending.back();
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next >= 0) {
      pending.pop_back();
      walked /= name;
      ::close(fd);
      fd = next;
      continue;
    }
    // Saved at once, because the calls below overwrite errno and the last return still needs the
    // reason of this open.
    const int openErr = errno;
    // EEXIST from mkdirat is accepted, as someone else may have made the folder meanwhile; the
    // next round opens it either way. The counter ends the loop if a made folder keeps vanishing:
    // 39 attempts are allowed in one walk, and the next missing name is reported as ENOENT.
    if (openErr == ENOENT && create && ++made < kMaxLinks) {
      // Made by us, then opened like any other name: what is there at the open is checked.
      if (::mkdirat(fd, name.c_str(), 0777) != 0 && errno != EEXIST) {
        return fail(errno, Error::kCannotCreateFolder, (walked / name).string());
      }
      continue;
    }
    struct stat st {};
    // With O_DIRECTORY and O_NOFOLLOW together a link can show up as either error, and ENOTDIR
    // also stands for a plain file. The stat tells them apart.
    if ((openErr == ELOOP || openErr == ENOTDIR) &&
        ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      if (!TrustedLink(st)) {
        return fail(0, Error::kRefused,
                    (walked / name).string() + " is a symbolic link that belongs to another user");
      }
      // Ends circles of links: 40 are followed, the next one fails.
      if (++links > kMaxLinks) return fail(ELOOP);
      // One byte more than the link's size, so that a full buffer reveals a target that grew since
      // the stat. For "/data" the buffer has 6 bytes: a result of 5 is complete, 6 may be cut off
      // and is refused.
      std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
      const ssize_t n = ::readlinkat(fd, name.c_str(), target.data(), target.size());
      if (n < 0 || static_cast<std::size_t>(n) >= target.size()) {
        return fail(n < 0 ? errno : ELOOP);
      }
      target.resize(static_cast<std::size_t>(n));
      pending.pop_back();
      const fs::path to(target);
      // An absolute target starts again from the root, while a relative one goes on from fd, the
      // folder that holds the link.
      if (to.is_absolute()) {
        const int root = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (root < 0) return fail(errno);
        ::close(fd);
        fd = root;
        walked = "/";
      }
      std::vector<std::string> more = NamesOf(to);
      // The target's names take the link's place, next one last. If b in "a/b/c" points to "x/y",
      // pending goes from c, b to c, y, x. They pass the same checks as names the caller gave.
      pending.insert(pending.end(), more.rbegin(), more.rend());
      continue;
    }
    return fail(openErr);
  }
  return fd;
}

int OpenFolder(const fs::path& folder, bool create, std::string& why, int& err) {
  Failure failure;
  const int fd = OpenFolder(folder, create, failure);
  // The errno goes out through err alone; it is cleared in failure so that FailureText does not
  // add the reason to why as well.
  err = failure.errorNumber;
  failure.errorNumber = 0;
  why = failure ? FailureText(failure) : std::string();
  return fd;
}

std::string MakeFolders(const fs::path& folder) {
  Failure failure;
  const int fd = OpenFolder(folder, true, failure);
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  // A failure with code kNone tests as false although it carries an errno. It gets a code and the
  // folder here, so that the text says what could not be done.
  if (!failure) {
    failure.code = Error::kCannotCreateFolder;
    failure.detail = folder.string();
  }
  return FailureText(failure);
}

namespace {

// write may take only part of the data, so the loop moves on by what was taken: of 100 bytes with
// 60 written, 40 remain. A result of 0 is turned into EIO, since repeating it could go on forever.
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

namespace {

// Why an opened file may not be appended to, as a refusal's detail ("" when it may).
std::string_view AppendRefusalDetail(const struct stat& file) {
  if (!S_ISREG(file.st_mode)) return "not a regular file";
  if (file.st_uid != ::geteuid()) return "the file belongs to another user";
  if ((file.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "others may write to the file";
  return {};
}

}  // namespace

// Tests what fstat reported for a descriptor the caller already holds, so the answer concerns the
// very file that will be written, whatever its name points to by then.
std::string AppendRefusal(const struct stat& file) {
  const std::string_view detail = AppendRefusalDetail(file);
  return detail.empty() ? std::string() : FailureText({Error::kRefused, {}, std::string(detail)});
}

int OpenForAppending(const fs::path& file, Failure& failure, bool create) {
  const std::string name = file.filename().string();
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  const int dir = OpenFolder(folder, false, failure);
  auto fail = [&](int code, Error error = Error::kCannotOpen, std::string detail = {}) {
    failure = {error, file.string(), std::move(detail), code};
    return -1;
  };
  if (dir < 0) {
    // A refusal keeps its own code and detail, while a bare errno is reported as "cannot open
    // file". The detail is moved into the lambda's parameter before the lambda overwrites failure.
    return failure ? fail(failure.errorNumber, failure.code, std::move(failure.detail))
                   : fail(failure.errorNumber);
  }
  // A path that ends in a slash has an empty file name; it names a folder, as "." and ".." do.
  if (name.empty() || name == "." || name == "..") {
    ::close(dir);
    return fail(EISDIR);
  }
  struct stat folderStat {};
  if (::fstat(dir, &folderStat) == 0 && folderStat.st_uid != ::geteuid() &&
      (folderStat.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    ::close(dir);
    return fail(
        0, Error::kRefused,
        "the folder " + folder.string() + " belongs to another user and others may write to it");
  }
  // O_NONBLOCK: a FIFO under the name must not hang the program.
  const int fd = ::openat(
      dir, name.c_str(),
      O_WRONLY | (create ? O_CREAT : 0) | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
      0600);
  // Kept because closing the folder may change errno.
  const int openErr = errno;
  ::close(dir);
  if (fd < 0) return fail(openErr);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int statErr = errno;
    ::close(fd);
    return fail(statErr);
  }
  if (const std::string_view refusal = AppendRefusalDetail(st); !refusal.empty()) {
    ::close(fd);
    return fail(0, Error::kRefused, std::string(refusal));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

int OpenForAppending(const fs::path& file, std::string& error, bool create) {
  Failure failure;
  const int fd = OpenForAppending(file, failure, create);
  if (fd < 0) error = FailureText(failure);
  return fd;
}

SafeFile::~SafeFile() {
  Abandon();
}

bool SafeFile::Fail(files::Error code, int err, std::string detail) {
  // Only the first failure is recorded; later ones are often just its consequences. Abandon runs
  // after the text is built and leaves that text alone.
  if (!failed_) {
    failed_ = true;
    failure_ = {code, target_.string(), std::move(detail), err};
    error_ = FailureText(failure_);
  }
  Abandon();
  return false;
}

bool SafeFile::Open(const fs::path& target, WriteMode mode) {
  // Comes before any member is reset: if the object still holds an uncommitted write, Abandon
  // needs its old descriptors and names to take it back.
  Abandon();
  target_ = target;
  append_ = mode == WriteMode::kAppend;
  created_ = false;
  failed_ = false;
  error_.clear();
  failure_ = {};
  buffer_.clear();

  name_ = target.filename().string();
  if (name_.empty() || name_ == "." || name_ == "..")
    return Fail(files::Error::kCannotCreate, EISDIR);
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  Failure refused;
  dirFd_ = OpenFolder(folder, false, refused);
  if (dirFd_ < 0) {
    return refused ? Fail(refused.code, refused.errorNumber, std::move(refused.detail))
                   : Fail(files::Error::kCannotCreate, refused.errorNumber);
  }
  struct stat dir {};
  if (::fstat(dirFd_, &dir) != 0) return Fail(files::Error::kCannotCreate, errno);
  // Judged on the opened folder, not on its path. For an ordinary user, root's folder with mode
  // 0755 passes and one with 0777 is refused.
  if (dir.st_uid != ::geteuid() && (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Fail(
        files::Error::kRefused, 0,
        "the folder " + folder.string() + " belongs to another user and others may write to it");
  }

  struct stat old {};
  // Looks at the name itself, not through a link, so that Replace treats a link as something to
  // rename over and Append can refuse it.
  const bool exists = ::fstatat(dirFd_, name_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists && S_ISDIR(old.st_mode)) return Fail(files::Error::kCannotCreate, EISDIR);

  if (append_ && exists) {
    if (S_ISLNK(old.st_mode)) return Fail(files::Error::kRefused, 0, "the file is a symbolic link");
    if (!S_ISREG(old.st_mode)) return Fail(files::Error::kRefused, 0, "not a regular file");
    // O_NONBLOCK: a FIFO put there since the look above must not hang the program.
    fd_ = ::openat(dirFd_, name_.c_str(),
                   O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) return Fail(files::Error::kCannotOpen, errno);
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return Fail(files::Error::kCannotOpen, errno);
    // Repeated on the opened file, because the name may have been given to another file since the
    // look above.
    if (const std::string_view why = AppendRefusalDetail(st); !why.empty()) {
      return Fail(files::Error::kRefused, 0, std::string(why));
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    // Recorded before anything is written. From here on Abandon cuts the file back to this length
    // until Finish clears the flag.
    appendStart_ = static_cast<long long>(st.st_size);
    cutBackOnFailure_ = true;
    return true;
  }

  // Append mode gets here only when the target was not found, so it is a new file.
  created_ = append_;
  std::string base(1, '.');  // appended piece by piece: GCC 12 misjudges "." + std::string
  // The name is cut to 200 bytes so that the temporary one stays within the usual limit of 255: 1
  // + 200 + 1 + 12 + 4 = 218. A target "a.csv" gives ".a.csv.", twelve characters and ".new".
  base.append(name_, 0, 200).push_back('.');
  std::string suffix;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    if (!RandomSuffix(suffix)) return Fail(files::Error::kCannotCreate, errno);
    tempName_ = base + suffix + ".new";
    // A file that lines are appended to later is not left open to others' writes.
    fd_ = ::openat(dirFd_, tempName_.c_str(),
                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                   append_ ? 0644 : 0666);
    if (fd_ >= 0) break;
    // A taken name gets another suffix; other errors would come back with any name. tempName_ is
    // emptied before Fail, or Abandon would remove a file this writer did not create.
    if (errno != EEXIST) {
      const int err = errno;
      tempName_.clear();
      return Fail(files::Error::kCannotCreate, err);
    }
  }
  if (fd_ < 0) {
    tempName_.clear();
    return Fail(files::Error::kCannotCreate, EEXIST);
  }
  // The umask has already reduced the mode at creation, so the old bits are set explicitly: with a
  // umask of 022, a target of 0664 would otherwise come back as 0644.
  if (exists && S_ISREG(old.st_mode) && ::fchmod(fd_, old.st_mode & 0777) != 0) {
    return Fail(files::Error::kCannotCreate, errno);
  }
  return true;
}

bool SafeFile::Flush() {
  if (failed_ || fd_ < 0) return false;
  int err = 0;
  // The buffer is emptied only after all of it was written. A failure part way needs no
  // bookkeeping, since Fail withdraws the whole file.
  if (!WriteAll(fd_, buffer_.data(), buffer_.size(), err))
    return Fail(files::Error::kCannotWrite, err);
  buffer_.clear();
  return true;
}

bool SafeFile::Write(std::span<const std::uint8_t> bytes) {
  if (failed_ || fd_ < 0) return false;
  // What is buffered goes out first, which keeps the bytes in order. With 60000 bytes held, 10000
  // more pass 65536: the 60000 are written and the 10000 buffered. A piece of 65536 or more is
  // then written directly, without a copy.
  if (buffer_.size() + bytes.size() > kBufferSize) {
    if (!Flush()) return false;
    if (bytes.size() >= kBufferSize) {
      int err = 0;
      if (!WriteAll(fd_, bytes.data(), bytes.size(), err))
        return Fail(files::Error::kCannotWrite, err);
      return true;
    }
  }
  // The buffer grows with what is written, up to its limit: a small file (a settings file, a
  // check of the folder) costs what it holds, not the whole buffer.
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
  // Skips the fsync only when appending to a file that existed; Replace and a newly created file
  // are synced before their rename.
  return Finish(!append_ || created_);
}

bool SafeFile::Finish(bool sync) {
  if (failed_ || fd_ < 0) return false;
  if (!Flush()) return false;
  // Must precede the rename: otherwise a power cut could leave the target's name on a file whose
  // bytes never reached the disk.
  if (sync && ::fsync(fd_) != 0) return Fail(files::Error::kCannotWrite, errno);
  if (append_ && !created_) {
    // On disk now: nothing left to take back.
    cutBackOnFailure_ = false;
    CloseAll();
    return true;
  }
  const int fd = fd_;
  // Given up before the close, so that Abandon does not close the same number again if this one
  // reports an error. dirFd_ stays open for the rename, or for removing the temporary file.
  fd_ = -1;
  if (::close(fd) != 0) return Fail(files::Error::kCannotWrite, errno);
  if (::renameat(dirFd_, tempName_.c_str(), dirFd_, name_.c_str()) != 0) {
    return Fail(files::Error::kCannotReplace, errno);
  }
  tempName_.clear();
  // Best effort: the rename reaches the disk with the folder's next sync anyway.
  ::fsync(dirFd_);
  CloseAll();
  return true;
}

// Undoes whatever is pending, and does nothing harmful when there is nothing: after a commit the
// flag, the name and the descriptors are already cleared. The descriptors are closed last because
// the cut needs fd_ and the removal needs dirFd_.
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
  // The reset keeps a second call from closing numbers that may belong to other files by then.
  fd_ = dirFd_ = -1;
}

std::string WriteWholeFile(const fs::path& target, std::span<const std::uint8_t> bytes) {
  SafeFile file;
  // Stops at the first step that fails, whose text is returned; the destructor then takes the
  // unfinished file back.
  if (file.Open(target) && file.Write(bytes) && file.Commit()) return {};
  return file.Error();
}

std::string WriteWholeFile(const fs::path& target, std::string_view text) {
  return WriteWholeFile(target,
                        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace velmir::files
