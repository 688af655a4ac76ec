/*
 * Traffic is sent through a TracedPort wrapped round an in-memory port, and the trace file it
 * leaves is read back and compared field by field with what was sent. The port hands its events on
 * to its owner and to the WireTrace, which writes a line for them and counts them per channel.
 * Other tests drive the trace directly to check which files it accepts, how the environment turns
 * it on and what a failing write does. The trace variable and the file size limit belong to the
 * whole process, so these tests must not run in parallel threads.
 */
#include "link/wire_trace.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "link/frame.h"
#include "link/packet.h"
#include "link/traced_port.h"
#include "tests/support/memory_port.h"

namespace velmir::link {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Fields = std::vector<std::string>;

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadAll(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The event lines of a trace, split into fields as a script would.
std::vector<Fields> EventLines(const fs::path& file) {
  std::vector<Fields> out;
  std::istringstream lines(ReadAll(file));
  for (std::string line; std::getline(lines, line);) {
    // Lines starting with '#' are the trace's header, not events.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    Fields f;
    for (std::string w; words >> w;) f.push_back(w);
    out.push_back(f);
  }
  return out;
}

// Puts a space before each byte, so the result can follow a count directly: C0 DB becomes " C0
// DB".
std::string Hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  char buf[4];
  for (std::uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, " %02X", b);
    out += buf;
  }
  return out;
}

// The fields after the event of a byte event: "<count> <hex...>".
std::string Payload(const Fields& f) {
  // Fields 0 to 4 are time, time step, channel, port name and event, so the payload starts at 5.
  // An event without one gives an empty string.
  std::string out = f.size() > 5 ? f[5] : "";
  for (std::size_t i = 6; i < f.size(); ++i) out += " " + f[i];
  return out;
}

class WireTraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so it needs a writable buffer.
    std::string pattern = (fs::temp_directory_path() / "velmir-trace-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // With an error code, a failed removal does not throw out of the teardown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_F(WireTraceTest, RecordsTheTrafficOfAChannelAsParsableLines) {
  const fs::path file = dir_ / "wire.txt";
  std::string error;
  auto trace = WireTrace::Open(file.string(), &error);
  ASSERT_TRUE(trace) << error;

  auto owned = std::make_unique<test::MemoryPort>();
  // The traced port takes ownership below, so this reference is the way to play the device's side.
  // It is valid as long as the port lives.
  test::MemoryPort& memory = *owned;
  TracedPort port(std::move(owned), 3, *trace);
  port.SetCommName("sim3");
  Bytes seen;
  int errors = 0;
  int hangups = 0;
  // The handlers are set on the wrapper, not on the memory port, so they show that tracing still
  // passes events on.
  port.OnReceiveData = [&](std::span<const std::uint8_t> c) {
    seen.insert(seen.end(), c.begin(), c.end());
  };
  port.OnReceiveError = [&](std::uint32_t) { ++errors; };
  port.OnRequestHangup = [&] { ++hangups; };

  // A packet whose bytes need escaping, as its frame.
  Bytes packet{0x35, 0x07, 0x00, 0, 0, 0, 0x02, 0x00, 0xC0, 0xDB};
  // The CRC covers the ten bytes so far and is appended low byte first, making a packet of twelve.
  const std::uint16_t crc = PacketCrc16(packet);
  packet.push_back(static_cast<std::uint8_t>(crc));
  packet.push_back(static_cast<std::uint8_t>(crc >> 8));
  // Sized for the worst case of escaping, then cut to the length really encoded.
  Bytes frame(MaxFrameSize(packet.size()));
  frame.resize(EncodeFrame(packet, frame));

  port.Open();
  ASSERT_TRUE(port.IsOpen());
  EXPECT_EQ(memory.CommName(), "sim3");
  ASSERT_TRUE(port.Write(frame));
  // Cutting the frame in two must give two "rx" lines but a single "frame" line, written once the
  // second part completes it.
  const Bytes first(frame.begin(), frame.begin() + 6);
  const Bytes rest(frame.begin() + 6, frame.end());
  memory.Deliver(first);
  memory.Deliver(rest);
  // Two flags in one call make one "err" line, with both in its value.
  memory.DeliverError(kLineOverrun | kLineFraming);
  // DB opens an escape and 41 does not complete one, so the bytes between the C0 delimiters are no
  // valid frame.
  const Bytes badEscape{0xC0, 0xDB, 0x41, 0x42, 0xC0};
  memory.Deliver(badEscape);
  memory.DeliverHangup();
  port.Close();

  // The owner saw everything, unchanged.
  Bytes all = first;
  all.insert(all.end(), rest.begin(), rest.end());
  all.insert(all.end(), badEscape.begin(), badEscape.end());
  EXPECT_EQ(seen, all);
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(hangups, 1);
  ASSERT_EQ(memory.writes.size(), 1u);

  const std::vector<Fields> lines = EventLines(file);
  std::vector<std::string> events;
  for (const Fields& f : lines) events.push_back(f.size() > 4 ? f[4] : "?");
  // The written frame gets only its "tx" line; "frame" and "badframe" come from received bytes.
  EXPECT_EQ(events, (std::vector<std::string>{"open", "tx", "rx", "rx", "frame", "err", "rx",
                                              "badframe", "hangup", "close"}));
  double previous = 0;
  for (const Fields& f : lines) {
    ASSERT_GE(f.size(), 5u);
    const double t = std::stod(f[0]);
    EXPECT_GE(t, previous);
    previous = t;
    EXPECT_EQ(f[1][0], '+');
    EXPECT_GE(std::stod(f[1].substr(1)), 0.0);
    EXPECT_EQ(f[2], "3");
    EXPECT_EQ(f[3], "sim3");
  }
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(Payload(lines[1]), std::to_string(frame.size()) + Hex(frame));
  EXPECT_EQ(Payload(lines[2]), std::to_string(first.size()) + Hex(first));
  // A good frame is logged as the unescaped packet with its CRC, whereas a bad one is logged raw,
  // delimiters included.
  EXPECT_EQ(Payload(lines[4]), std::to_string(packet.size()) + Hex(packet));
  EXPECT_EQ(Payload(lines[5]), "3");  // the flags, in hex
  EXPECT_EQ(Payload(lines[7]), "5 C0 DB 41 42 C0");

  // The same events, counted for the channel's summary.
  const WireTally& tally = trace->Tally(3);
  EXPECT_TRUE(tally.opened);
  EXPECT_EQ(tally.txFrames, 1);
  EXPECT_EQ(tally.txBytes, static_cast<long long>(frame.size()));
  // The three chunks are the two halves of the frame and the bad escape.
  EXPECT_EQ(tally.rxChunks, 3);
  EXPECT_EQ(tally.rxBytes, static_cast<long long>(all.size()));
  EXPECT_EQ(tally.frames, 1);
  EXPECT_EQ(tally.badFrames, 1);
  EXPECT_EQ(tally.lineErrors, 1);
  EXPECT_EQ(tally.hangups, 1);
  EXPECT_FALSE(trace->Tally(2).opened);
  EXPECT_EQ(trace->Tally(99).txFrames, 0);  // no such channel: an empty tally
}

// A trace that writes no file still counts, for velmir-cli --verbose.
TEST_F(WireTraceTest, CountsWithoutAFile) {
  auto trace = WireTrace::Counting();
  // Not ok here means that no file is being written; the tallies below count all the same.
  EXPECT_FALSE(trace->ok());
  auto owned = std::make_unique<test::MemoryPort>();
  test::MemoryPort& memory = *owned;
  TracedPort port(std::move(owned), 1, *trace);
  port.OnReceiveData = [](std::span<const std::uint8_t>) {};
  port.Open();
  const Bytes bytes{0xC0, 0x01, 0xC0};
  ASSERT_TRUE(port.Write(bytes));
  memory.Deliver(bytes);
  EXPECT_TRUE(trace->Tally(1).opened);
  EXPECT_EQ(trace->Tally(1).txBytes, 3);
  EXPECT_EQ(trace->Tally(1).rxBytes, 3);
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(WireTraceTest, AppendsOnlyToARegularFileOfItsOwn) {
  const fs::path fresh = dir_ / "fresh.txt";
  const fs::path existing = dir_ / "existing.txt";
  const fs::path target = dir_ / "target.txt";
  const fs::path link = dir_ / "link.txt";
  const fs::path fifo = dir_ / "fifo";
  { std::ofstream(existing) << "earlier\n"; }
  { std::ofstream(target) << "keep\n"; }
  fs::create_symlink(target, link);
  // The FIFO has no reader, so a plain blocking open for writing would hang here instead of being
  // refused.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  std::string error;
  auto made = WireTrace::Open(fresh.string(), &error);
  ASSERT_TRUE(made) << error;
  made->Event(1, "p", "open");
  EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  auto appended = WireTrace::Open(existing.string(), &error);
  ASSERT_TRUE(appended) << error;
  appended->Event(1, "p", "open");
  // The old text stays in front and the new header follows it; rfind from position 0 is a
  // starts-with test.
  EXPECT_EQ(ReadAll(existing).rfind("earlier\n#", 0), 0u);

  for (const fs::path& refused : {link, fifo, dir_}) {
    SCOPED_TRACE(refused.string());
    error.clear();
    EXPECT_FALSE(WireTrace::Open(refused.string(), &error));
    EXPECT_EQ(error.rfind(refused.string() + ": ", 0), 0u) << error;
  }
  // The refused link must not have led to a write or a truncation of its target.
  EXPECT_EQ(ReadAll(target), "keep\n");
}

TEST_F(WireTraceTest, OffUnlessTheVariableNamesAFile) {
  std::string error;
  ::unsetenv(kTraceVariable);
  EXPECT_FALSE(WireTrace::FromEnvironment(&error));
  ::setenv(kTraceVariable, "", 1);
  EXPECT_FALSE(WireTrace::FromEnvironment(&error));
  // Unset and empty both mean off, which is no error.
  EXPECT_TRUE(error.empty());
  const fs::path file = dir_ / "env.txt";
  ::setenv(kTraceVariable, file.c_str(), 1);
  auto trace = WireTrace::FromEnvironment(&error);
  ::unsetenv(kTraceVariable);
  ASSERT_TRUE(trace) << error;
  trace->Event(2, "unit2", "open");
  EXPECT_EQ(EventLines(file).size(), 1u);
}

// A run of failures is told once; the next line is tried again, and a failure after a line
// that worked is told again.
TEST_F(WireTraceTest, AFailedWriteIsReportedOnceAndRetriedOnTheNextLine) {
  const fs::path file = dir_ / "small.txt";
  std::string error;
  auto trace = WireTrace::Open(file.string(), &error);
  ASSERT_TRUE(trace) << error;
  std::vector<std::string> reports;
  trace->OnWriteFailed = [&](const std::string& why) { reports.push_back(why); };

  // The file may not grow past its present size: the next write fails with EFBIG.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process; ignored, it lets the write return EFBIG.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit is lowered, since an unprivileged process could not raise the hard one
  // again.
  small.rlim_cur = static_cast<rlim_t>(fs::file_size(file));
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  trace->Event(1, "p", "open");
  trace->Bytes(1, "p", "rx", Bytes{1, 2, 3});
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  // Checked once the limit is lifted, as it would also bind test output redirected to a file.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].rfind(file.string() + ": ", 0), 0u) << reports[0];
  EXPECT_FALSE(trace->ok());
  EXPECT_EQ(trace->LinesMissing(), 2u);
  trace->Event(1, "p", "close");  // written again, no further report
  EXPECT_EQ(reports.size(), 1u);
  EXPECT_TRUE(trace->ok());
  ASSERT_FALSE(EventLines(file).empty());
  EXPECT_EQ(EventLines(file).back().at(4), "close");

  // Measured anew because the "close" line made the file longer; the old size would no longer be
  // its present end.
  small.rlim_cur = static_cast<rlim_t>(fs::file_size(file));
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::signal(SIGXFSZ, SIG_IGN);
  trace->Event(1, "p", "open");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(reports.size(), 2u);
  // The count runs on across the recovery: two lines lost before and one now.
  EXPECT_EQ(trace->LinesMissing(), 3u);
}

}  // namespace
}  // namespace velmir::link
