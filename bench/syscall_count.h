// Counts this process's system calls over a span of its run, for the benchmarks: by the
// kernel's syscall tracepoints through `perf stat -p` (no stop per call, so the process runs
// as it would), or by `strace -c -p` where perf is missing (strace stops the process at every
// call, which slows it). Linux only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace velmir::bench {

class SyscallCount {
 public:
  // Starts the counter on this process, its output in file. False (Note() says why) when
  // neither tool is installed or the counter cannot start.
  bool Start(const std::filesystem::path& file);
  // True once the counter sees the process (perf: at once; strace: once it is attached). The
  // caller keeps its loop running until then.
  bool Attached() const;
  // Stops the counter: calls per system call by name, and "total" for all of them; empty
  // when it gave no count.
  std::map<std::string, std::uint64_t> Stop();
  // "perf stat" or "strace -c".
  const std::string& Tool() const { return tool_; }
  const std::string& Note() const { return note_; }

 private:
  pid_t counter_ = -1;
  bool perf_ = false;
  std::filesystem::path file_;
  std::string tool_;
  std::string note_;
};

}  // namespace velmir::bench
