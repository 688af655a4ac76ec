#include "link/posix/tty_port.h"

#include <poll.h>
#include <termios.h>
#include <time.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "link/port_table.h"
#include "link/posix/poll_loop.h"
#include "tests/support/port_test_support.h"
#include "tests/support/pty_pair.h"

namespace velmir::link::posix {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::Pattern;

class TtyPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(table_.IsValid());
    ASSERT_FALSE(pty_.path().empty());
    std::string error;
    ASSERT_TRUE(RegisterPort("unit1", pty_.path(), &error)) << error;
    port_.SetCommName("unit1");
    loop_.Add(port_);
  }
  void TearDown() override { port_.Close(); }

  void OpenPort() {
    port_.Open();
    ASSERT_TRUE(port_.IsOpen());
  }

  // Runs the loop until done() or the time is up; generous, for a loaded machine.
  bool RunUntil(const std::function<bool()>& done, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      loop_.RunOnce(std::chrono::milliseconds(5));
    }
    return true;
  }
  void RunFor(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) loop_.RunOnce(std::chrono::milliseconds(5));
  }
  bool Send(const Bytes& bytes) {
    std::size_t sent = 0;
    return RunUntil([&] { return !pty_.WriteSome(bytes, sent) || sent == bytes.size(); }) &&
           sent == bytes.size();
  }
  Bytes Receive(std::size_t n) {
    Bytes out;
    (void)RunUntil([&] {
      pty_.ReadSome(out);
      return out.size() >= n;
    });
    return out;
  }

  test::PrivatePortTable table_{"velmir-ttyport-test"};
  test::PtyPair pty_;
  TtyPort port_;
  PollLoop loop_;
};

TEST_F(TtyPortTest, OpensWithTheLinkSettings) {
  OpenPort();
  termios tio{};
  ASSERT_EQ(::tcgetattr(pty_.slave(), &tio), 0);
  EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B1000000));
  EXPECT_EQ(::cfgetispeed(&tio), static_cast<speed_t>(B1000000));
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_NE(tio.c_cflag & CSTOPB, 0u);
  EXPECT_EQ(tio.c_cflag & PARENB, 0u);
  EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
  EXPECT_NE(tio.c_cflag & CREAD, 0u);
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ISTRIP | INLCR | ICRNL | IGNCR | IGNPAR | BRKINT), 0u);
  EXPECT_EQ(tio.c_iflag & (INPCK | PARMRK), static_cast<tcflag_t>(INPCK | PARMRK));
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
}

TEST_F(TtyPortTest, DiscardsWhatWasPendingBeforeOpen) {
  std::size_t sent = 0;
  ASSERT_TRUE(pty_.WriteSome(Bytes{0xAA, 0xBB, 0xCC}, sent));
  OpenPort();
  test::PortRecorder rec(port_);
  const Bytes fresh = Pattern(16, 3);
  ASSERT_TRUE(Send(fresh));
  ASSERT_TRUE(RunUntil([&] { return rec.data.size() >= fresh.size(); }));
  RunFor(20);
  EXPECT_EQ(rec.data, fresh);
}

TEST_F(TtyPortTest, UnknownOrBadNamesLeaveThePortClosed) {
  const fs::path notATerminal = table_.Dir() / "plain";
  {
    std::FILE* f = std::fopen(notATerminal.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  ASSERT_TRUE(RegisterPort("plainfile", notATerminal));
  for (const char* name : {"nosuch", "../unit1", "/dev/ptmx", "", "plainfile"}) {
    SCOPED_TRACE(name);
    TtyPort port;
    port.SetCommName(name);
    EXPECT_NO_THROW(port.Open());
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.Descriptor(), -1);
  }
}

// Every byte value, 0xFF included (the terminal doubles it on the way in), in sizes that
// fill the driver's queue many times over.
TEST_F(TtyPortTest, ReceivedBytesArriveWholeInBoundedChunks) {
  OpenPort();
  test::PortRecorder rec(port_);
  Bytes sent = Pattern(100 * 1024, 9);
  sent.insert(sent.end(), 3000, 0xFF);
  std::size_t written = 0;
  ASSERT_TRUE(RunUntil(
      [&] {
        if (!pty_.WriteSome(sent, written)) return true;
        return rec.data.size() >= sent.size();
      },
      20000));
  EXPECT_EQ(rec.data, sent);
  for (std::size_t size : rec.chunkSizes) {
    EXPECT_GE(size, 1u);
    EXPECT_LE(size, kMaxChunk);
  }
  EXPECT_TRUE(rec.errors.empty());  // a pseudo-terminal has no line errors to report
  EXPECT_EQ(rec.hangups, 0);
}

// A streaming port gathers: a long burst is held for the gathering time and then read in
// one go, while a short reply is delivered at the next wake-up; nothing is lost or held for
// ever, and a hang-up while gathering is still reported.
TEST_F(TtyPortTest, AStreamingPortGathersWithoutLosingOrHoldingBytes) {
  OpenPort();
  test::PortRecorder rec(port_);
  const Bytes burst = Pattern(PollLoop::kGatherBytes * 2, 5);
  ASSERT_TRUE(Send(burst));
  ASSERT_TRUE(RunUntil([&] { return rec.data.size() >= burst.size(); }));
  // Now gathering: what comes next is read once the gathering time is over, in one read.
  const Bytes more = Pattern(200, 6);
  ASSERT_TRUE(Send(more));
  const std::size_t readsBefore = rec.chunkSizes.size();
  ASSERT_TRUE(RunUntil([&] { return rec.data.size() >= burst.size() + more.size(); }));
  EXPECT_LE(rec.chunkSizes.size() - readsBefore, 2u) << "the tail was not gathered";
  // A short reply after the stream has gone quiet is not held back.
  RunFor(30);  // past the tick that ends the gathering
  const Bytes reply = Pattern(12, 7);
  ASSERT_TRUE(Send(reply));
  ASSERT_TRUE(
      RunUntil([&] { return rec.data.size() >= burst.size() + more.size() + reply.size(); }));
  Bytes expected = burst;
  expected.insert(expected.end(), more.begin(), more.end());
  expected.insert(expected.end(), reply.begin(), reply.end());
  EXPECT_EQ(rec.data, expected);

  ASSERT_TRUE(Send(burst));  // gathering again
  pty_.CloseMaster();
  EXPECT_TRUE(RunUntil([&] { return rec.hangups == 1; }));
}

TEST_F(TtyPortTest, WritesReachTheDeviceWholeAndInOrder) {
  OpenPort();
  Bytes expected;
  // 20000 and 65535 are more than a pseudo-terminal takes at once: the rest waits its turn.
  for (std::size_t n : {1u, 300u, 4096u, 20000u, 65535u, 7u}) {
    Bytes block = Pattern(n, static_cast<std::uint8_t>(n));
    ASSERT_TRUE(port_.Write(block));
    std::fill(block.begin(), block.end(), 0);  // the caller reuses its buffer at once
    const Bytes copy = Pattern(n, static_cast<std::uint8_t>(n));
    expected.insert(expected.end(), copy.begin(), copy.end());
  }
  EXPECT_EQ(Receive(expected.size()), expected);
  EXPECT_EQ(port_.WantedEvents(), POLLIN);  // nothing left waiting
}

TEST_F(TtyPortTest, WriteRefusesEmptyOversizedAndClosed) {
  const Bytes one{0x55};
  EXPECT_FALSE(port_.Write(one));  // not open yet
  OpenPort();
  EXPECT_FALSE(port_.Write({}));
  EXPECT_FALSE(port_.Write(Bytes(kMaxWrite + 1, 0x11)));
  EXPECT_TRUE(port_.Write(Bytes(16, 0x22)));
  EXPECT_EQ(Receive(16), Bytes(16, 0x22));
  port_.Close();
  EXPECT_FALSE(port_.Write(one));
}

TEST_F(TtyPortTest, OpenOnAnOpenPortThrowsAndLeavesItWorking) {
  OpenPort();
  test::PortRecorder rec(port_);
  try {
    port_.Open();
    FAIL() << "no exception";
  } catch (const CommsError& e) {
    EXPECT_STREQ(e.what(), "This serial port already opened");
  }
  EXPECT_TRUE(port_.IsOpen());
  const Bytes out = Pattern(32, 1);
  ASSERT_TRUE(port_.Write(out));
  EXPECT_EQ(Receive(out.size()), out);
  const Bytes in = Pattern(32, 2);
  ASSERT_TRUE(Send(in));
  ASSERT_TRUE(RunUntil([&] { return rec.data.size() >= in.size(); }));
  EXPECT_EQ(rec.data, in);
}

TEST_F(TtyPortTest, AnOpenPortIsHeldExclusively) {
  test::PtyPair other;
  ASSERT_TRUE(RegisterPort("unit2", other.path()));
  OpenPort();

  const std::vector<std::string> box = PortNames(ListSerialPorts());
  EXPECT_EQ(std::count(box.begin(), box.end(), "unit1"), 0);
  EXPECT_EQ(std::count(box.begin(), box.end(), "unit2"), 1);
  TtyPort second;
  second.SetCommName("unit1");
  second.Open();
  EXPECT_FALSE(second.IsOpen());

  port_.Close();
  EXPECT_TRUE(TrialOpen(pty_.path()));
  second.Open();
  EXPECT_TRUE(second.IsOpen());
}

TEST_F(TtyPortTest, HandlersMayCloseAndReopenMidDelivery) {
  OpenPort();
  int calls = 0;
  port_.OnReceiveData = [&](std::span<const std::uint8_t>) {
    ++calls;
    port_.Close();
  };
  ASSERT_TRUE(Send(Pattern(8000)));
  ASSERT_TRUE(RunUntil([&] { return calls > 0; }));
  RunFor(50);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(port_.IsOpen());

  // Reopened from inside a handler, the port starts afresh and keeps working.
  OpenPort();
  bool reopened = false;
  port_.OnReceiveData = [&](std::span<const std::uint8_t>) {
    port_.Close();
    port_.Open();
    reopened = port_.IsOpen();
  };
  ASSERT_TRUE(Send(Bytes{1, 2, 3}));
  ASSERT_TRUE(RunUntil([&] { return reopened; }));
  RunFor(50);
  test::PortRecorder after(port_);
  ASSERT_TRUE(Send(Bytes{4, 5}));
  ASSERT_TRUE(RunUntil([&] { return after.data.size() >= 2; }));
  ASSERT_GE(after.data.size(), 2u);
  EXPECT_EQ(Bytes(after.data.end() - 2, after.data.end()), (Bytes{4, 5}));
}

// The two ways a device goes away under an open port: the other side of a pseudo-terminal
// closes (reads then fail with EIO), or the terminal is hung up the way the kernel hangs up
// an unplugged USB serial device (reads then return 0 and poll reports POLLHUP).
enum class Loss { kOtherSideClosed, kTerminalHungUp };

class TtyDeviceLossTest : public TtyPortTest, public ::testing::WithParamInterface<Loss> {
 protected:
  void LoseDevice() {
    if (GetParam() == Loss::kOtherSideClosed) {
      pty_.CloseMaster();
    } else {
      ASSERT_TRUE(pty_.HangUp()) << "cannot hang up the terminal here";
    }
  }
};

TEST_P(TtyDeviceLossTest, HangsUpOnceWithoutSpinning) {
  OpenPort();
  test::PortRecorder rec(port_);
  const Bytes last = Pattern(100, 5);
  ASSERT_TRUE(Send(last));
  ASSERT_TRUE(RunUntil([&] { return rec.data.size() >= last.size(); }));
  ASSERT_TRUE(port_.Write(Bytes(kMaxWrite, 0x33)));  // mostly unsent when the device goes
  LoseDevice();

  ASSERT_TRUE(RunUntil([&] { return rec.hangups > 0; }));
  EXPECT_TRUE(port_.IsOpen());
  EXPECT_EQ(port_.Descriptor(), -1);  // nothing left to wake the loop
  EXPECT_TRUE(port_.Write(Bytes{1}));
  const double cpuBefore = test::ProcessCpuMs();
  int passes = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < end) {
    loop_.RunOnce(std::chrono::milliseconds(50));
    ++passes;
  }
  const double cpuSpent = test::ProcessCpuMs() - cpuBefore;
  RecordProperty("cpu_ms_after_hangup", std::to_string(cpuSpent));
  EXPECT_LT(cpuSpent, 100.0) << "the loop spins on the dead device";
  EXPECT_LT(passes, 100) << "the loop keeps waking up";  // about 30 ticks
  EXPECT_EQ(rec.hangups, 1);
  EXPECT_EQ(rec.data, last);
  EXPECT_EQ(rec.events, "dh");

  port_.Close();
  EXPECT_FALSE(port_.IsOpen());
}

TEST_P(TtyDeviceLossTest, HangupHandlerMayCloseAndTheNextOpenStartsFresh) {
  OpenPort();
  int hangups = 0;
  port_.OnRequestHangup = [&] {
    ++hangups;
    port_.Close();
  };
  LoseDevice();
  ASSERT_TRUE(RunUntil([&] { return hangups > 0; }));
  RunFor(50);
  EXPECT_EQ(hangups, 1);
  EXPECT_FALSE(port_.IsOpen());

  test::PtyPair next;
  ASSERT_TRUE(RegisterPort("unit1", next.path()));
  OpenPort();
  const Bytes out = Pattern(20);
  EXPECT_TRUE(port_.Write(out));
  Bytes got;
  ASSERT_TRUE(RunUntil([&] {
    next.ReadSome(got);
    return got.size() >= out.size();
  }));
  EXPECT_EQ(got, out);
}

INSTANTIATE_TEST_SUITE_P(TtyPort, TtyDeviceLossTest,
                         ::testing::Values(Loss::kOtherSideClosed, Loss::kTerminalHungUp),
                         [](const auto& info) {
                           return info.param == Loss::kOtherSideClosed ? "OtherSideClosed"
                                                                       : "TerminalHungUp";
                         });

TEST(PollLoop, AStalledLoopResumesItsTicksWithoutABurst) {
  PollLoop loop(std::chrono::milliseconds(10));
  int ticks = 0;
  loop.OnTick = [&] { ++ticks; };
  while (ticks < 3) loop.RunOnce();
  ::usleep(100 * 1000);  // the program was busy elsewhere for ten periods
  ticks = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(25);
  while (std::chrono::steady_clock::now() < end) loop.RunOnce(std::chrono::milliseconds(5));
  EXPECT_GE(ticks, 1);
  EXPECT_LE(ticks, 4);  // catching up would give about twelve
}

}  // namespace
}  // namespace velmir::link::posix
