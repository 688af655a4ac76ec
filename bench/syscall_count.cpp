/*
 * Attaches an external counter, perf or else strace, to the running process as a forked child and
 * turns its report into a map of call counts. Start picks the tool and remembers it with the
 * output file, and Stop ends the child and parses that file with the reader for that tool. Both
 * readers use the key "total" for the sum, and its absence is how Stop recognises a failed count.
 */
#include "bench/syscall_count.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace velmir::bench {
namespace {

// perf stat -x, output: "count,unit,event,...".
std::map<std::string, std::uint64_t> ReadPerfCounts(const std::filesystem::path& file) {
  std::map<std::string, std::uint64_t> calls;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream fields(line);
    for (std::string field; std::getline(fields, field, ',');) f.push_back(field);
    // Skips comments, blank lines and counts perf prints as text in angle brackets;
    // "1234,,syscalls:sys_enter_read" passes and becomes read = 1234.
    if (f.size() < 3 || f[0].empty() || f[0][0] < '0' || f[0][0] > '9') continue;
    const std::uint64_t n = std::strtoull(f[0].c_str(), nullptr, 10);
    const std::string prefix = "syscalls:sys_enter_";
    if (f[2] == "raw_syscalls:sys_enter") {
      calls["total"] = n;
    } else if (f[2].rfind(prefix, 0) == 0) {
      calls[f[2].substr(prefix.size())] = n;
    }
  }
  return calls;
}

// strace -c's table: calls per system call.
std::map<std::string, std::uint64_t> ReadStraceTable(const std::filesystem::path& file) {
  std::map<std::string, std::uint64_t> calls;
  std::ifstream in(file);
  std::string line;
  std::uint64_t total = 0;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    // Only data rows start with a plain number. The errors column is blank when there were none,
    // so the name is taken as the last word while the calls stay at index 3.
    if (w.size() < 5 || w[0].find_first_not_of("0123456789.") != std::string::npos) continue;
    if (w.back() == "total") continue;
    const std::uint64_t n = std::strtoull(w[3].c_str(), nullptr, 10);
    calls[w.back()] = n;
    total += n;
  }
  // An empty table stays without a total, so Stop can tell it from a count of zero.
  if (!calls.empty()) calls["total"] = total;
  return calls;
}

}  // namespace

bool SyscallCount::Start(const std::filesystem::path& file) {
  file_ = file;
  perf_ = ::access("/usr/bin/perf", X_OK) == 0;
  const bool strace = ::access("/usr/bin/strace", X_OK) == 0;
  if (!perf_ && !strace) {
    note_ = "not counted (neither perf nor strace is installed)";
    return false;
  }
  tool_ = perf_ ? "perf stat" : "strace -c";
  ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);
  // Taken before the fork, since in the child getpid would name the counter itself.
  const std::string self = std::to_string(::getpid());
  counter_ = ::fork();
  if (counter_ < 0) {
    note_ = "not counted (cannot start " + tool_ + ")";
    return false;
  }
  if (counter_ == 0) {
    if (perf_) {
      ::execl("/usr/bin/perf", "perf", "stat", "-x,", "-o", file.c_str(), "-e",
              "raw_syscalls:sys_enter,syscalls:sys_enter_read,syscalls:sys_enter_ppoll,"
              "syscalls:sys_enter_poll,syscalls:sys_enter_write,syscalls:sys_enter_ioctl,"
              "syscalls:sys_enter_futex",
              "-p", self.c_str(), static_cast<char*>(nullptr));
    } else {
      ::execl("/usr/bin/strace", "strace", "-f", "-c", "-o", file.c_str(), "-p", self.c_str(),
              static_cast<char*>(nullptr));
    }
    ::_exit(127);
  }
  return true;
}

bool SyscallCount::Attached() const {
  // perf does not ptrace the process, so TracerPid would stay 0.
  if (perf_) return true;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("TracerPid:", 0) == 0) return std::atoi(line.c_str() + 10) != 0;
  }
  return false;
}

std::map<std::string, std::uint64_t> SyscallCount::Stop() {
  // A pid of 0 or -1 would make kill signal a whole group of processes.
  if (counter_ <= 0) return {};
  ::kill(counter_, SIGINT);
  int status = 0;
  // The report is complete only once the child has exited; a signal may interrupt the wait.
  while (::waitpid(counter_, &status, 0) < 0 && errno == EINTR) {
  }
  counter_ = -1;
  auto calls = perf_ ? ReadPerfCounts(file_) : ReadStraceTable(file_);
  if (!calls.count("total")) note_ = tool_ + " gave no count";
  return calls;
}

}  // namespace velmir::bench
