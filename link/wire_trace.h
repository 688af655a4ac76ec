// The wire trace: a text record of the bytes that crossed each port, for a person to read
// and a script to parse. Off unless a program is asked for it (VELMIR_TRACE=FILE).
//
// Format (docs/protocol.md): two header lines starting with '#', then one line per event,
// fields separated by one blank:
//   <ms> +<ms> <channel> <port> <event> [<count> <hex bytes...>]
// The first field is the time since the trace began, the second the time since the previous
// line of the same channel (milliseconds, three decimals). Events: open, close, rx (a chunk
// as the port delivered it), tx (a frame as written), frame (a frame cut from the received
// stream, decoded: the packet's bytes), badframe (a frame that does not decode: its raw
// bytes), err (a line error; the count field holds the flags in hex), hangup.
//
// Contract:
//  - Open() appends to FILE: created with mode 0600 when missing; a symbolic link, anything
//    but a regular file, another user's file and one that group or others may write are
//    refused, and the folders on the way are opened as the safe writer does
//    (files/safe_file.h). Each line is written whole with one write()
//    (O_APPEND), so the file is complete up to the last event even if the program dies.
//  - A failed write is reported through the error callback with the system's reason, once
//    for a run of failures: the next line is tried again, and a failure after a line that
//    worked is reported again. LinesMissing() counts the lines that were not written.
//  - Every event is also counted per channel (Tally()), whether or not a file is written, so
//    that a program can say what crossed each port; Counting() makes a trace that only
//    counts.
//  - Single-threaded, like the ports that feed it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace velmir::link {

inline constexpr const char* kTraceVariable = "VELMIR_TRACE";

// What crossed one channel's port.
struct WireTally {
  long long txFrames = 0;
  long long txBytes = 0;
  long long rxChunks = 0;
  long long rxBytes = 0;
  long long frames = 0;     // frames cut from the received stream that decoded
  long long badFrames = 0;  // frames that did not decode
  long long lineErrors = 0;
  long long hangups = 0;
  bool opened = false;
};

class WireTrace {
 public:
  // nullptr with *error set ("<file>: <reason>") when the file cannot be opened safely.
  static std::unique_ptr<WireTrace> Open(const std::string& file, std::string* error);
  // The trace that VELMIR_TRACE asks for: nullptr when the variable is unset or empty, or
  // (with *error set) when its file cannot be opened.
  static std::unique_ptr<WireTrace> FromEnvironment(std::string* error);
  // A trace that writes no file and only counts.
  static std::unique_ptr<WireTrace> Counting();
  ~WireTrace();
  WireTrace(const WireTrace&) = delete;
  WireTrace& operator=(const WireTrace&) = delete;

  // Called with "<file>: <reason>" when a write fails after one that worked (or the first);
  // the default prints to stderr.
  std::function<void(const std::string&)> OnWriteFailed;

  void Event(int channel, std::string_view port, std::string_view event);
  void Bytes(int channel, std::string_view port, std::string_view event,
             std::span<const std::uint8_t> bytes);
  void LineError(int channel, std::string_view port, std::uint32_t mask);

  bool ok() const { return fd_ >= 0 && !failing_; }
  const std::string& File() const { return file_; }
  std::uint64_t LinesMissing() const { return linesMissing_; }

  // The counts of a channel (0 to 64); an empty tally for any other number.
  const WireTally& Tally(int channel) const;

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr int kChannels = 64;

  WireTrace(int fd, std::string file);
  // Starts a line in line_: times, channel, port, event.
  void Begin(int channel, std::string_view port, std::string_view event);
  void Finish();
  WireTally* TallyOf(int channel);

  int fd_;
  std::string file_;
  Clock::time_point start_;
  Clock::time_point last_[kChannels + 1];
  std::string line_;
  bool failing_ = false;
  std::uint64_t linesMissing_ = 0;
  WireTally tallies_[kChannels + 1];
};

}  // namespace velmir::link
