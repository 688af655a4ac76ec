// Work that waits for the disk, done on a thread of its own, so that a program's event loop
// never stops for it: committing a SafeFile (its last writes, fsync, rename) and putting an
// open file's data on the disk (fdatasync). A production line reports up to a thousand steps
// a second; a sync that the disk holds for 50 ms would stop all of them for that long.
//
// Jobs run one at a time, in the order given. Each job's outcome is kept, tagged as the
// caller asked, until TakeDone() takes it: the caller learns of a failure at its next look,
// on its own thread, and tells the user from there. Destroying the worker waits for every job
// given (nothing given is dropped), as does Wait().
//
// All members are called from one thread (the owner's); only the jobs run on the worker's.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "files/safe_file.h"

namespace velmir::files {

class DiskWorker {
 public:
  enum class JobKind { kCommit, kDataSync };
  struct Done {
    JobKind kind;
    std::string tag;
    std::string error;  // empty when the job succeeded; else the file, step and reason
  };

  DiskWorker();
  ~DiskWorker();
  DiskWorker(const DiskWorker&) = delete;
  DiskWorker& operator=(const DiskWorker&) = delete;

  // Commits an open file with everything written to it (SafeFile::Commit).
  void Commit(std::unique_ptr<SafeFile> file, std::string tag);
  // fdatasync of the file open as fd, on a duplicate of fd: the caller may go on writing and
  // may close fd at once. name goes into the error text.
  void DataSync(int fd, std::string name, std::string tag);

  // Outcomes of the jobs finished since the last call, in the order given.
  std::vector<Done> TakeDone();
  // Jobs given and not yet taken by TakeDone() (running, waiting or done).
  bool Pending() const;
  // Returns when every job given so far has finished.
  void Wait();

 private:
  struct Job {
    std::unique_ptr<SafeFile> file;  // a commit, or
    int fd = -1;                     // a data sync of this duplicate
    std::string name;
    std::string tag;
    std::string error;  // refused before it reached the thread
  };
  void Run();
  static Done Perform(Job& job);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Job> jobs_;
  std::vector<Done> done_;
  std::size_t untaken_ = 0;  // given, not yet returned by TakeDone()
  bool running_ = false;     // a job is being performed
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace velmir::files
