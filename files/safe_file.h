// Writing files without exposing them to other users, half-written states or lost data.
// Every file the programs write goes through SafeFile (or the WriteWholeFile shorthand).
//
// Replace (the usual mode): the bytes go into a new file beside the target, created under an
// unpredictable name with O_CREAT | O_EXCL | O_NOFOLLOW, so nothing planted under that name
// is opened. Every write is checked; Commit() flushes the file to disk (fsync) and renames it
// over the target. A reader sees the earlier file or the new one, never part of one. A target
// that is a symbolic link is replaced, never followed. An existing regular target's read, write
// and execute bits carry over (never set-id bits); a new file gets 0666 less the umask.
//
// Append: an existing target is opened with O_NOFOLLOW (a symbolic link is refused), must be
// a regular file of this user's that neither group nor others may write (checked on the
// opened file), and gets the bytes at its end, flushed to disk by Commit(). A target that
// does not exist is created as in Replace, without write bits for group and others; Created()
// then says so (a caller that starts new files with a header writes it first).
//
// Failure: any step that fails stops the writer. Nothing is left behind: the new file is
// removed (Replace), or the file is cut back to its earlier length (Append), so the earlier
// file stays as it was. Destroying a writer before Commit() does the same. Error() names the
// file, the step and the system's reason: "<path>: cannot write (No space left on device)".
//
// Folders: the way to the target's folder is opened one name at a time from "/" (or the
// current folder for a relative path) with O_NOFOLLOW. A name that is a symbolic link is
// followed only when it belongs to this user or to root: anyone else's link would send our
// file where that user chose. The target's folder is refused when it belongs to another user
// and group or others may write to it, since someone else could then put names into it at
// any time.
//
// One SafeFile writes one file; objects are independent and not shared between threads.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/error.h"
#include "files/system_reason.h"
namespace velmir::files {

enum class WriteMode { kReplace, kAppend };

class SafeFile {
 public:
  SafeFile() = default;
  ~SafeFile();
  SafeFile(const SafeFile&) = delete;
  SafeFile& operator=(const SafeFile&) = delete;

  // Starts writing target. False with Error() set when the folder is refused or the file
  // cannot be opened or created.
  bool Open(const std::filesystem::path& target, WriteMode mode = WriteMode::kReplace);
  // Append mode: the target did not exist and is being created.
  bool Created() const { return created_; }

  // Adds bytes. False once anything has failed (the first failure is kept in Error()).
  bool Write(std::span<const std::uint8_t> bytes);
  bool Write(std::string_view text);

  // Hands what is buffered to the system now, without putting the file in place: a check
  // that the file system takes the bytes (a full disk fails here). A writer destroyed
  // afterwards without Commit() leaves nothing behind, as ever.
  bool WriteThrough() { return Flush(); }

  // Flushes to disk and puts the file in place. False with Error() set on any failure;
  // the target is then as it was before Open().
  bool Commit();
  // Append to an existing file only: hands the bytes to the system (they survive the
  // program, not a power cut until the system writes them back) without waiting for the
  // disk. A new file is committed in full.
  bool CommitUnsynced();

  // The first failure's text (FailureText of LastFailure()), "" when none.
  const std::string& Error() const { return error_; }
  int ErrorNumber() const { return failure_.errorNumber; }  // errno of the failure, 0 if none
  const Failure& LastFailure() const { return failure_; }

 private:
  bool Fail(files::Error code, int err, std::string detail = {});
  bool Finish(bool sync);
  bool Flush();
  void Abandon();
  void CloseAll();

  std::filesystem::path target_;
  std::string name_;      // the target's name in its folder
  std::string tempName_;  // Replace: the new file's name in the folder
  int dirFd_ = -1;
  int fd_ = -1;
  bool append_ = false;
  bool created_ = false;
  bool failed_ = false;
  bool cutBackOnFailure_ = false;
  long long appendStart_ = 0;  // Append: the length to cut back to on failure
  std::vector<std::uint8_t> buffer_;
  std::string error_;
  Failure failure_;
};

// Replaces target with bytes (see Replace above). Returns "" or the error text.
std::string WriteWholeFile(const std::filesystem::path& target,
                           std::span<const std::uint8_t> bytes);
std::string WriteWholeFile(const std::filesystem::path& target, std::string_view text);

// Opens folder for openat() as SafeFile does (see Folders above); with create, missing
// folders are made (0777 less the umask) on the way and opened the same way. Returns the
// descriptor, or -1 with failure set: a refusal or a folder not made (kRefused,
// kCannotCreateFolder, the folder in its detail), or else only the errno of the call that
// failed (code kNone). failure.file is left empty for the caller to name its own file.
int OpenFolder(const std::filesystem::path& folder, bool create, Failure& failure);
// The same with err the errno (0 when refused) and why the refusal ("" otherwise).
int OpenFolder(const std::filesystem::path& folder, bool create, std::string& why, int& err);

// Makes folder and the missing folders on its way through OpenFolder. Returns "" or what
// failed, with the system's reason.
std::string MakeFolders(const std::filesystem::path& folder);

// For a log that gets one line per write() (the wire trace, the production record): opens
// file for appending under the same rules as Append above; a missing file is made with mode
// 0600, or, without create, is an error (ENOENT). Returns the descriptor, or -1 with error
// set to "<file>: <what failed> (<reason>)".
int OpenForAppending(const std::filesystem::path& file, std::string& error, bool create = true);
int OpenForAppending(const std::filesystem::path& file, Failure& failure, bool create = true);

// Why an opened file may not be appended to ("" when it may): not a regular file, another
// user's, or writable by group or others.
std::string AppendRefusal(const struct stat& file);

}  // namespace velmir::files
