// What the tests of the port implementations share: a recorder of everything a port reports,
// a private port table that names the pseudo-terminal, and the process's CPU time (a port
// that spins on a dead device shows there).
#pragma once

#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "link/port_table.h"
#include "link/serial_port.h"

namespace velmir::test {

// Runs one pass of a port's event loop at a time (runOnce) until done() or the time is up;
// generous, for a loaded machine.
template <typename RunOnce, typename Done>
bool RunLoopUntil(RunOnce&& runOnce, Done&& done, int ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    runOnce();
  }
  return true;
}

// Runs passes of the loop for ms milliseconds.
template <typename RunOnce>
void RunLoopFor(RunOnce&& runOnce, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) runOnce();
}

// What a port reported, in order: 'd' data, 'e' line error, 'h' hang-up.
struct PortRecorder {
  explicit PortRecorder(link::SerialPort& port) {
    port.OnReceiveData = [this](std::span<const std::uint8_t> chunk) {
      chunkSizes.push_back(chunk.size());
      data.insert(data.end(), chunk.begin(), chunk.end());
      events.push_back('d');
    };
    port.OnReceiveError = [this](std::uint32_t mask) {
      errors.push_back(mask);
      events.push_back('e');
    };
    port.OnRequestHangup = [this] {
      ++hangups;
      events.push_back('h');
    };
  }
  std::vector<std::uint8_t> data;
  std::vector<std::size_t> chunkSizes;
  std::vector<std::uint32_t> errors;
  int hangups = 0;
  std::string events;
};

// A fresh XDG_RUNTIME_DIR for this process, so that the port table is the test's own; removed
// with everything in it at the end.
class PrivatePortTable {
 public:
  explicit PrivatePortTable(const char* prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / prefix).string() + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }
  ~PrivatePortTable() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  PrivatePortTable(const PrivatePortTable&) = delete;
  PrivatePortTable& operator=(const PrivatePortTable&) = delete;

  bool IsValid() const { return !dir_.empty(); }
  const std::filesystem::path& Dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

inline double ProcessCpuMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

}  // namespace velmir::test
