/*
 * Turns port activity into per-channel counts and lines of text. Event(), Bytes() and LineError()
 * share one path: they count first, stop there when fd_ is negative, and otherwise let Begin()
 * build the head of the line in line_, append their own fields and have Finish() write it. line_
 * is a single buffer reused by every line, so each Begin() must reach its Finish() before the next
 * one starts. A failed write does not undo the counts.
 */
#include "link/wire_trace.h"

#include "files/safe_file.h"
#include "files/system_reason.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace velmir::link {

namespace {

// The duration is cut, not rounded, to whole microseconds, then split by 1000 with the remainder
// padded to three digits: 12034 us gives "12.034", 5 us gives "0.005".
void AppendMs(std::string& out, std::chrono::steady_clock::duration d) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld.%03lld", static_cast<long long>(us / 1000),
                static_cast<long long>(us % 1000));
  out += buf;
}

}  // namespace

std::unique_ptr<WireTrace> WireTrace::Open(const std::string& file, std::string* error) {
  // Appending to whatever a link points at, to a device or a pipe that someone placed under
  // the name, or to a file someone else owns or may write, is refused: the trace writes
  // only a regular file of its own, by the safe writer's rules.
  std::string why;
  const int fd = files::OpenForAppending(file, why);
  if (fd < 0) {
    if (error) *error = why;
    return nullptr;
  }
  // The constructor is private, so make_unique cannot be used. From here the trace owns fd, and
  // its destructor closes it on the failing return below too.
  std::unique_ptr<WireTrace> trace(new WireTrace(fd, file));
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  trace->line_ = std::string("# velmir wire trace 1, started ") + stamp + "\n";
  trace->line_ += "# ms +ms channel port event [count bytes...]\n";
  trace->Finish();
  if (!trace->ok()) {
    if (error) *error = file + ": " + files::SystemReason(errno);
    return nullptr;
  }
  return trace;
}

std::unique_ptr<WireTrace> WireTrace::FromEnvironment(std::string* error) {
  const char* file = std::getenv(kTraceVariable);
  // *error stays untouched here, so a caller that clears it first can tell a trace nobody asked
  // for from one that failed to open.
  if (!file || !*file) return nullptr;
  return Open(file, error);
}

std::unique_ptr<WireTrace> WireTrace::Counting() {
  return std::unique_ptr<WireTrace>(new WireTrace(-1, {}));
}

const WireTally& WireTrace::Tally(int channel) const {
  // Static, so the returned reference stays valid after the call.
  static const WireTally kNone;
  return channel >= 0 && channel <= kChannels ? tallies_[channel] : kNone;
}

WireTally* WireTrace::TallyOf(int channel) {
  return channel >= 0 && channel <= kChannels ? &tallies_[channel] : nullptr;
}

WireTrace::WireTrace(int fd, std::string file)
    : fd_(fd), file_(std::move(file)), start_(Clock::now()) {
  // The first line of a channel from 1 to 64 therefore shows the same value in both time fields.
  for (auto& t : last_) t = start_;
  OnWriteFailed = [](const std::string& why) {
    std::fprintf(stderr, "wire trace: line not written: %s\n", why.c_str());
  };
  line_.reserve(256);
}

WireTrace::~WireTrace() {
  if (fd_ >= 0) ::close(fd_);
}

void WireTrace::Begin(int channel, std::string_view port, std::string_view event) {
  const Clock::time_point now = Clock::now();
  // A channel outside 0 to 64 borrows slot 0 for its time difference, though the line still shows
  // the number given: channels 70 and 0 measure from each other's lines.
  Clock::time_point& last = last_[channel >= 0 && channel <= kChannels ? channel : 0];
  line_.clear();
  AppendMs(line_, now - start_);
  line_ += " +";
  AppendMs(line_, now - last);
  last = now;
  line_ += ' ';
  line_ += std::to_string(channel);
  line_ += ' ';
  // A port name never holds blanks; should one, it must not shift the fields.
  if (port.empty()) line_ += '-';
  for (char c : port) line_ += (c == ' ' || c == '\t' || c == '\n' || c == '\r') ? '_' : c;
  line_ += ' ';
  line_ += event;
}

void WireTrace::Finish() {
  if (fd_ < 0) return;
  // The header text already ends in a newline and gets no second one; event lines get theirs here.
  line_ += line_.empty() || line_.back() == '\n' ? "" : "\n";
  std::size_t done = 0;
  while (done < line_.size()) {
    const ssize_t n = ::write(fd_, line_.data() + done, line_.size() - done);
    if (n > 0) {
      // After a short write the loop goes on with the rest: if 40 of 100 bytes were taken, the
      // next call offers 60.
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    const std::string why = file_ + ": " + (n < 0 ? files::SystemReason(errno) : "nothing written");
    // Counted before the failing_ check: three failed lines in a row add 3 here but are reported
    // once.
    ++linesMissing_;
    if (failing_) return;
    failing_ = true;
    if (OnWriteFailed) OnWriteFailed(why);
    return;
  }
  failing_ = false;
}

void WireTrace::Event(int channel, std::string_view port, std::string_view event) {
  if (WireTally* tally = TallyOf(channel)) {
    if (event == "hangup") ++tally->hangups;
    if (event == "open") tally->opened = true;
  }
  if (fd_ < 0) return;
  Begin(channel, port, event);
  Finish();
}

void WireTrace::Bytes(int channel, std::string_view port, std::string_view event,
                      std::span<const std::uint8_t> bytes) {
  // Event names other than these four are still traced but change no count.
  if (WireTally* tally = TallyOf(channel)) {
    const auto size = static_cast<long long>(bytes.size());
    if (event == "tx") {
      ++tally->txFrames;
      tally->txBytes += size;
    } else if (event == "rx") {
      ++tally->rxChunks;
      tally->rxBytes += size;
    } else if (event == "frame") {
      ++tally->frames;
    } else if (event == "badframe") {
      ++tally->badFrames;
    }
  }
  if (fd_ < 0) return;
  static constexpr char kHex[] = "0123456789ABCDEF";
  Begin(channel, port, event);
  line_ += ' ';
  line_ += std::to_string(bytes.size());
  // High digit first, so 0x3F becomes "3F"; an empty span ends the line at the count 0.
  for (std::uint8_t b : bytes) {
    line_ += ' ';
    line_ += kHex[b >> 4];
    line_ += kHex[b & 15];
  }
  Finish();
}

void WireTrace::LineError(int channel, std::string_view port, std::uint32_t mask) {
  if (WireTally* tally = TallyOf(channel)) ++tally->lineErrors;
  if (fd_ < 0) return;
  // A 32-bit mask needs at most 8 hex digits plus the terminator, so it is never cut.
  char flags[16];
  std::snprintf(flags, sizeof flags, "%X", mask);
  Begin(channel, port, "err");
  line_ += ' ';
  line_ += flags;
  Finish();
}

}  // namespace velmir::link
