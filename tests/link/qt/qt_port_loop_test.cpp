// The port as the windows drive it: a TtyPort on Qt's event loop through QtPortLoop, with
// the loop's tick on a 10 ms timer as in the windows. What the port does on its own is
// tested without Qt (tests/link/posix); here: that the notifiers deliver, write, hang up and
// follow a reopened port, and that the loop gathers as PollLoop does.
#include "link/qt/qt_port_loop.h"

#include <termios.h>
#include <time.h>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "link/port_table.h"
#include "link/posix/tty_port.h"
#include "tests/support/port_test_support.h"
#include "tests/support/pty_pair.h"

namespace velmir::link {
namespace {

namespace fs = std::filesystem;

using test::Bytes;
using test::Pattern;

// The pair, with writes and reads that let the event loop drain the other side.
class Pty : public test::PtyPair {
 public:
  bool Send(const Bytes& bytes) {
    std::size_t sent = 0;
    return QTest::qWaitFor([&] { return WriteSome(bytes, sent) && sent == bytes.size(); }, 5000);
  }
  Bytes Receive(std::size_t n) {
    Bytes out;
    (void)QTest::qWaitFor(
        [&] {
          ReadSome(out);
          return out.size() >= n;
        },
        5000);
    return out;
  }
};

class QtPortLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(table_.IsValid());
    ASSERT_FALSE(pty_.path().empty());
    std::string error;
    ASSERT_TRUE(RegisterPort("unit1", pty_.path(), &error)) << error;
    port_.SetCommName("unit1");
    loop_.Add(port_);
    tick_.setTimerType(Qt::PreciseTimer);
    tick_.setInterval(10);
    loop_.TickOn(tick_);
    tick_.start();
  }
  void TearDown() override { port_.Close(); }

  void OpenPort() {
    port_.Open();
    ASSERT_TRUE(port_.IsOpen());
  }

  test::PrivatePortTable table_{"velmir-qtport-test"};
  Pty pty_;
  posix::TtyPort port_;
  QtPortLoop loop_;
  QTimer tick_;
};

TEST_F(QtPortLoopTest, DiscardsWhatWasPendingBeforeOpen) {
  ASSERT_TRUE(pty_.Send(Bytes{0xAA, 0xBB, 0xCC}));
  OpenPort();
  test::PortRecorder rec(port_);
  const Bytes fresh = Pattern(16, 3);
  ASSERT_TRUE(pty_.Send(fresh));
  ASSERT_TRUE(QTest::qWaitFor([&] { return rec.data.size() >= fresh.size(); }, 5000));
  QTest::qWait(20);
  EXPECT_EQ(rec.data, fresh);
}

TEST_F(QtPortLoopTest, WritesReachTheDeviceWholeAndInOrder) {
  OpenPort();
  Bytes expected;
  for (std::size_t n : {1u, 300u, 4096u, 20000u}) {
    const Bytes block = Pattern(n, static_cast<std::uint8_t>(n));
    ASSERT_TRUE(port_.Write(block));
    expected.insert(expected.end(), block.begin(), block.end());
  }
  EXPECT_EQ(pty_.Receive(expected.size()), expected);
}

TEST_F(QtPortLoopTest, WriteCopiesTheCallersBytes) {
  OpenPort();
  Bytes block = Pattern(64);
  const Bytes expected = block;
  ASSERT_TRUE(port_.Write(block));
  std::fill(block.begin(), block.end(), 0);  // the caller reuses its buffer at once
  EXPECT_EQ(pty_.Receive(expected.size()), expected);
}

TEST_F(QtPortLoopTest, WriteRefusesEmptyOversizedAndClosed) {
  const Bytes one{0x55};
  EXPECT_FALSE(port_.Write(one));  // not open yet
  OpenPort();
  EXPECT_FALSE(port_.Write({}));
  EXPECT_FALSE(port_.Write(Bytes(kMaxWrite + 1, 0x11)));
  EXPECT_TRUE(port_.Write(Bytes(kMaxWrite, 0x22)));
  EXPECT_EQ(pty_.Receive(kMaxWrite), Bytes(kMaxWrite, 0x22));
  port_.Close();
  EXPECT_FALSE(port_.Write(one));
}

TEST_F(QtPortLoopTest, ReceivedBytesArriveInBoundedChunks) {
  OpenPort();
  test::PortRecorder rec(port_);
  // Large enough that the port streams: most of it is gathered and read on the ticks.
  const Bytes sent = Pattern(100 * 1024, 9);
  ASSERT_TRUE(pty_.Send(sent));
  ASSERT_TRUE(QTest::qWaitFor([&] { return rec.data.size() >= sent.size(); }, 10000));
  EXPECT_EQ(rec.data, sent);
  for (std::size_t size : rec.chunkSizes) {
    EXPECT_GE(size, 1u);
    EXPECT_LE(size, kMaxChunk);
  }
  EXPECT_TRUE(rec.errors.empty());  // a pseudo-terminal has no line errors to report
}

TEST_F(QtPortLoopTest, OpenOnAnOpenPortThrowsAndLeavesItWorking) {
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
  EXPECT_EQ(pty_.Receive(out.size()), out);
  const Bytes in = Pattern(32, 2);
  ASSERT_TRUE(pty_.Send(in));
  ASSERT_TRUE(QTest::qWaitFor([&] { return rec.data.size() >= in.size(); }, 5000));
  EXPECT_EQ(rec.data, in);
}

TEST_F(QtPortLoopTest, CloseOnAClosedPortDoesNothingAndReopenWorks) {
  port_.Close();
  EXPECT_FALSE(port_.IsOpen());
  OpenPort();
  port_.Close();
  EXPECT_FALSE(port_.IsOpen());
  port_.Close();
  OpenPort();
  const Bytes out = Pattern(10);
  ASSERT_TRUE(port_.Write(out));
  EXPECT_EQ(pty_.Receive(out.size()), out);
}

TEST_F(QtPortLoopTest, AHandlerMayCloseThePortMidDelivery) {
  OpenPort();
  int calls = 0;
  port_.OnReceiveData = [&](std::span<const std::uint8_t>) {
    ++calls;
    port_.Close();
  };
  ASSERT_TRUE(pty_.Send(Pattern(8000)));
  ASSERT_TRUE(QTest::qWaitFor([&] { return calls > 0; }, 5000));
  QTest::qWait(50);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(port_.IsOpen());
  // The port is usable again afterwards.
  test::PortRecorder rec(port_);
  OpenPort();
  ASSERT_TRUE(pty_.Send(Bytes{1, 2, 3}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return rec.data.size() >= 3; }, 5000));
}

// The two ways a device goes away under an open port: the other side of a pseudo-terminal
// closes (reads then fail with EIO), or the terminal is hung up the way the kernel hangs up
// an unplugged USB serial device (reads then return 0 and poll reports POLLHUP).
enum class Loss { kOtherSideClosed, kTerminalHungUp };

class DeviceLossTest : public QtPortLoopTest, public ::testing::WithParamInterface<Loss> {
 protected:
  void LoseDevice() {
    if (GetParam() == Loss::kOtherSideClosed) {
      pty_.CloseMaster();
    } else {
      ASSERT_TRUE(pty_.HangUp()) << "cannot hang up the terminal here";
    }
  }
};

TEST_P(DeviceLossTest, HangsUpOnceWithoutSpinning) {
  OpenPort();
  test::PortRecorder rec(port_);
  const Bytes last = Pattern(100, 5);
  ASSERT_TRUE(pty_.Send(last));
  ASSERT_TRUE(QTest::qWaitFor([&] { return rec.data.size() >= last.size(); }, 5000));
  ASSERT_TRUE(port_.Write(Bytes(kMaxWrite, 0x33)));  // mostly unsent when the device goes
  LoseDevice();

  ASSERT_TRUE(QTest::qWaitFor([&] { return rec.hangups > 0; }, 5000));
  // Still open: writes are taken (and go nowhere) until the owner closes the port.
  EXPECT_TRUE(port_.IsOpen());
  EXPECT_TRUE(port_.Write(Bytes{1}));
  const double cpuBefore = test::ProcessCpuMs();
  QTest::qWait(300);
  const double cpuSpent = test::ProcessCpuMs() - cpuBefore;
  RecordProperty("cpu_ms_after_hangup", std::to_string(cpuSpent));
  EXPECT_LT(cpuSpent, 100.0) << "the event loop spins on the dead device";
  EXPECT_EQ(rec.hangups, 1);
  EXPECT_EQ(rec.data, last);
  EXPECT_EQ(rec.events, "dh");
  EXPECT_TRUE(port_.IsOpen());

  port_.Close();
  EXPECT_FALSE(port_.IsOpen());
}

TEST_P(DeviceLossTest, HangupHandlerMayCloseAndTheNextOpenStartsFresh) {
  OpenPort();
  int hangups = 0;
  port_.OnRequestHangup = [&] {
    ++hangups;
    port_.Close();
  };
  LoseDevice();
  ASSERT_TRUE(QTest::qWaitFor([&] { return hangups > 0; }, 5000));
  QTest::qWait(50);
  EXPECT_EQ(hangups, 1);
  EXPECT_FALSE(port_.IsOpen());

  // A new unit on a new pseudo-terminal under the same name.
  Pty next;
  ASSERT_TRUE(RegisterPort("unit1", next.path()));
  OpenPort();
  const Bytes out = Pattern(20);
  EXPECT_TRUE(port_.Write(out));
  EXPECT_EQ(next.Receive(out.size()), out);
}

INSTANTIATE_TEST_SUITE_P(QtPortLoop, DeviceLossTest,
                         ::testing::Values(Loss::kOtherSideClosed, Loss::kTerminalHungUp),
                         [](const auto& info) {
                           return info.param == Loss::kOtherSideClosed ? "OtherSideClosed"
                                                                       : "TerminalHungUp";
                         });

// The gathering rule, ticked by hand: a read of at least 48 bytes leaves the port's input
// unread until the first tick at least 2 ms away (so one or two ticks here), then it is read
// on that tick; a short read holds nothing.
TEST_F(QtPortLoopTest, AStreamingPortIsReadOnTheTickAndShortRepliesAtOnce) {
  tick_.stop();
  OpenPort();
  test::PortRecorder rec(port_);
  const Bytes first = Pattern(posix::GatherRule::kGatherBytes, 1);
  ASSERT_TRUE(pty_.Send(first));
  ASSERT_TRUE(QTest::qWaitFor([&] { return rec.data.size() >= first.size(); }, 5000));

  const Bytes tail = Pattern(20, 2);
  ASSERT_TRUE(pty_.Send(tail));
  QTest::qWait(50);
  EXPECT_EQ(rec.data.size(), first.size()) << "read before its tick";
  loop_.Tick();
  if (rec.data.size() == first.size()) loop_.Tick();  // the first tick was under 2 ms away
  ASSERT_EQ(rec.data.size(), first.size() + tail.size());

  // That read was short: the next bytes are read as they come.
  const Bytes reply = Pattern(8, 3);
  ASSERT_TRUE(pty_.Send(reply));
  ASSERT_TRUE(QTest::qWaitFor([&] { return rec.data.size() >= 76; }, 5000));
  Bytes expected = first;
  expected.insert(expected.end(), tail.begin(), tail.end());
  expected.insert(expected.end(), reply.begin(), reply.end());
  EXPECT_EQ(rec.data, expected);

  // Output is served while the input gathers.
  ASSERT_TRUE(pty_.Send(Pattern(64, 4)));
  ASSERT_TRUE(QTest::qWaitFor([&] { return rec.data.size() >= 140; }, 5000));
  const Bytes out = Pattern(30000, 5);
  ASSERT_TRUE(port_.Write(out));
  EXPECT_EQ(pty_.Receive(out.size()), out);
}

TEST_F(QtPortLoopTest, AnOpenPortIsLeftOutOfTheList) {
  Pty other;
  ASSERT_TRUE(RegisterPort("unit2", other.path()));
  OpenPort();

  PortBox box;
  EnumSerialPorts(box);
  EXPECT_EQ(std::count(box.items.begin(), box.items.end(), "unit1"), 0);
  EXPECT_EQ(std::count(box.items.begin(), box.items.end(), "unit2"), 1);

  // A second port in this or another program cannot take it either.
  posix::TtyPort plain;
  plain.SetCommName("unit1");
  plain.Open();
  EXPECT_FALSE(plain.IsOpen());

  port_.Close();
  PortBox after;
  EnumSerialPorts(after);
  EXPECT_EQ(std::count(after.items.begin(), after.items.end(), "unit1"), 1);
}

}  // namespace
}  // namespace velmir::link

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
