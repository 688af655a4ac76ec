/*
 * Passes disk jobs from the owner to a single thread and their outcomes back, with one mutex
 * guarding both queues and the flags. wake_ tells the thread of a new job or of the end, and idle_
 * tells Wait() that nothing is queued or running. The lock is released while a job touches the
 * disk, so the owner can go on queueing and collecting.
 */
#include "files/disk_worker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace velmir::files {

// Run() uses the other members at once, which works because thread_ is declared last and so is
// constructed after them.
DiskWorker::DiskWorker() : thread_([this] { Run(); }) {}

DiskWorker::~DiskWorker() {
  {
    // Set under the lock, so the thread cannot miss it between testing its condition and falling
    // asleep.
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void DiskWorker::Commit(std::unique_ptr<SafeFile> file, std::string tag) {
  {
    const std::lock_guard lock(mutex_);
    jobs_.push_back(Job{std::move(file), -1, {}, std::move(tag), {}});
    ++untaken_;
  }
  wake_.notify_one();
}

void DiskWorker::DataSync(int fd, std::string name, std::string tag) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  // Saved at once, since the moves and the text building that follow may change errno.
  const int err = errno;
  Job job{nullptr, copy, std::move(name), std::move(tag), {}};
  // Refused at once, its outcome still comes in its turn.
  if (copy < 0) job.error = FailureText({Error::kCannotWrite, job.name, {}, err});
  {
    const std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    ++untaken_;
  }
  wake_.notify_one();
}

std::vector<DiskWorker::Done> DiskWorker::TakeDone() {
  const std::lock_guard lock(mutex_);
  std::vector<Done> done;
  done.swap(done_);
  // With 3 jobs given and 2 finished, untaken_ goes from 3 to 1 and Pending() stays true.
  untaken_ -= done.size();
  return done;
}

bool DiskWorker::Pending() const {
  const std::lock_guard lock(mutex_);
  return untaken_ != 0;
}

void DiskWorker::Wait() {
  std::unique_lock lock(mutex_);
  // Both tests are needed: a job being performed has already left jobs_.
  idle_.wait(lock, [this] { return jobs_.empty() && !running_; });
}

DiskWorker::Done DiskWorker::Perform(Job& job) {
  if (job.file) {
    if (job.file->Commit()) return Done{JobKind::kCommit, std::move(job.tag), {}};
    return Done{JobKind::kCommit, std::move(job.tag), job.file->Error()};
  }
  if (job.fd < 0) return Done{JobKind::kDataSync, std::move(job.tag), std::move(job.error)};
  std::string error;
  if (::fdatasync(job.fd) != 0) error = FailureText({Error::kCannotWrite, job.name, {}, errno});
  ::close(job.fd);
  return Done{JobKind::kDataSync, std::move(job.tag), std::move(error)};
}

void DiskWorker::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // stopping, and every job given is done
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    running_ = true;
    lock.unlock();
    Done done = Perform(job);
    job.file.reset();  // a failed commit cleans up here, off the owner's thread
    lock.lock();
    // Cleared under the same lock that stores the outcome, so after Wait() returns TakeDone()
    // finds every outcome.
    running_ = false;
    done_.push_back(std::move(done));
    if (jobs_.empty()) idle_.notify_all();
  }
}

}  // namespace velmir::files
