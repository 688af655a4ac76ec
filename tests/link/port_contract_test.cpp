// The contract of link/serial_port.h, once, run against the port on each event loop that drives
// it (the programs' poll loop, and Qt's loop in the windows), on a pseudo-terminal. Each comes
// with a rig: how a port joins its event loop and how the loop runs for a while. What one
// implementation adds beyond the contract (the poll loop's gathering, its descriptor bookkeeping)
// is tested beside that implementation.
#include <termios.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/port_listing.h"
#include "link/port_table.h"
#include "link/posix/poll_loop.h"
#include "link/posix/tty_port.h"
#include "link/serial_port.h"
#include "tests/support/port_test_support.h"
#include "tests/support/pty_pair.h"

#ifdef VELMIR_CONTRACT_WITH_QT
#include <QCoreApplication>
#include <QTest>
#include <QTimer>

#include "link/qt/qt_port_loop.h"
#endif

namespace velmir::link {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::Pattern;

// The port without Qt, on the programs' poll loop.
struct TtyPortRig {
  using Port = posix::TtyPort;
  static constexpr const char* kName = "TtyPort";
  void Attach(Port& port) { loop.Add(port); }
  void RunOnce(int ms) { loop.RunOnce(std::chrono::milliseconds(ms)); }
  posix::PollLoop loop;
};

#ifdef VELMIR_CONTRACT_WITH_QT
// The same port on Qt's event loop, as the windows drive it: socket notifiers, and the loop's
// tick on a 10 ms timer.
struct TtyPortOnQtRig {
  using Port = posix::TtyPort;
  static constexpr const char* kName = "TtyPortOnQtLoop";
  void Attach(Port& port) {
    loop.Add(port);
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(10);
    loop.TickOn(tick);
    tick.start();
  }
  void RunOnce(int ms) { QTest::qWait(ms); }
  QtPortLoop loop;
  QTimer tick;
};
#endif

template <typename Rig>
class PortContract : public ::testing::Test {
 protected:
  using Port = typename Rig::Port;

  void SetUp() override {
    ASSERT_TRUE(table_.IsValid());
    ASSERT_FALSE(pty_->path().empty());
    std::string error;
    ASSERT_TRUE(RegisterPort("unit1", pty_->path(), &error)) << error;
    port_.SetCommName("unit1");
    rig_.Attach(port_);
  }
  void TearDown() override { port_.Close(); }

  void OpenPort() {
    port_.Open();
    ASSERT_TRUE(port_.IsOpen());
  }

  bool RunUntil(const std::function<bool()>& done, int ms = 5000) {
    return test::RunLoopUntil([this] { rig_.RunOnce(5); }, done, ms);
  }
  void RunFor(int ms) {
    test::RunLoopFor([this] { rig_.RunOnce(5); }, ms);
  }
  bool Send(test::PtyPair& pty, const Bytes& bytes) {
    std::size_t sent = 0;
    return RunUntil([&] { return !pty.WriteSome(bytes, sent) || sent == bytes.size(); }) &&
           sent == bytes.size();
  }
  bool Send(const Bytes& bytes) { return Send(*pty_, bytes); }
  Bytes Receive(test::PtyPair& pty, std::size_t n) {
    Bytes out;
    (void)RunUntil([&] {
      pty.ReadSome(out);
      return out.size() >= n;
    });
    return out;
  }
  Bytes Receive(std::size_t n) { return Receive(*pty_, n); }

  // A new device under the port's name, as when a unit is plugged in again.
  void ReplaceDevice() {
    pty_ = std::make_unique<test::PtyPair>();
    ASSERT_TRUE(RegisterPort("unit1", pty_->path()));
  }

  test::PrivatePortTable table_{"velmir-port-contract"};
  std::unique_ptr<test::PtyPair> pty_ = std::make_unique<test::PtyPair>();
  Rig rig_;
  Port port_;
};

using Implementations = ::testing::Types<TtyPortRig
#ifdef VELMIR_CONTRACT_WITH_QT
                                         ,
                                         TtyPortOnQtRig
#endif
                                         >;
struct RigName {
  template <typename Rig>
  static std::string GetName(int) {
    return Rig::kName;
  }
};
TYPED_TEST_SUITE(PortContract, Implementations, RigName);

TYPED_TEST(PortContract, OpensWithTheLinkSettings) {
  this->OpenPort();
  termios tio{};
  ASSERT_EQ(::tcgetattr(this->pty_->slave(), &tio), 0);
  EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B1000000));
  EXPECT_EQ(::cfgetispeed(&tio), static_cast<speed_t>(B1000000));
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_NE(tio.c_cflag & CSTOPB, 0u);
  EXPECT_EQ(tio.c_cflag & PARENB, 0u);
  EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
  EXPECT_NE(tio.c_cflag & CREAD, 0u);
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ISTRIP | INLCR | ICRNL | IGNCR | IGNPAR | BRKINT), 0u);
  // Line errors are marked in the stream, and the port undoes the marking.
  EXPECT_EQ(tio.c_iflag & (INPCK | PARMRK), static_cast<tcflag_t>(INPCK | PARMRK));
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
}

TYPED_TEST(PortContract, DiscardsWhatWasPendingBeforeOpen) {
  std::size_t sent = 0;
  ASSERT_TRUE(this->pty_->WriteSome(Bytes{0xAA, 0xBB, 0xCC}, sent));
  this->OpenPort();
  test::PortRecorder rec(this->port_);
  const Bytes fresh = Pattern(16, 3);
  ASSERT_TRUE(this->Send(fresh));
  ASSERT_TRUE(this->RunUntil([&] { return rec.data.size() >= fresh.size(); }));
  this->RunFor(20);
  EXPECT_EQ(rec.data, fresh);
}

TYPED_TEST(PortContract, UnknownOrBadNamesLeaveThePortClosed) {
  const fs::path notATerminal = this->table_.Dir() / "plain";
  {
    std::FILE* f = std::fopen(notATerminal.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  ASSERT_TRUE(RegisterPort("plainfile", notATerminal));
  for (const char* name : {"nosuch", "../unit1", "/dev/ptmx", "", "plainfile"}) {
    SCOPED_TRACE(name);
    typename TypeParam::Port port;
    port.SetCommName(name);
    EXPECT_NO_THROW(port.Open());
    EXPECT_FALSE(port.IsOpen());
    EXPECT_FALSE(port.Write(Bytes{1}));
  }
}

// Every byte value, 0xFF included (the terminal doubles it on the way in), in sizes that fill
// the driver's queue many times over.
TYPED_TEST(PortContract, ReceivedBytesArriveWholeInBoundedChunks) {
  this->OpenPort();
  test::PortRecorder rec(this->port_);
  Bytes sent = Pattern(100 * 1024, 9);
  sent.insert(sent.end(), 3000, 0xFF);
  std::size_t written = 0;
  ASSERT_TRUE(this->RunUntil(
      [&] {
        if (!this->pty_->WriteSome(sent, written)) return true;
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

TYPED_TEST(PortContract, WritesReachTheDeviceWholeInOrderAndFromACopy) {
  this->OpenPort();
  Bytes expected;
  // 20000 and 65535 are more than a pseudo-terminal takes at once: the rest waits its turn.
  for (std::size_t n : {1u, 300u, 4096u, 20000u, 65535u, 7u}) {
    Bytes block = Pattern(n, static_cast<std::uint8_t>(n));
    ASSERT_TRUE(this->port_.Write(block));
    expected.insert(expected.end(), block.begin(), block.end());
    std::fill(block.begin(), block.end(), 0);  // the caller reuses its buffer at once
  }
  EXPECT_EQ(this->Receive(expected.size()), expected);
}

TYPED_TEST(PortContract, WriteRefusesEmptyOversizedAndClosed) {
  const Bytes one{0x55};
  EXPECT_FALSE(this->port_.Write(one));  // not open yet
  this->OpenPort();
  EXPECT_FALSE(this->port_.Write({}));
  EXPECT_FALSE(this->port_.Write(Bytes(kMaxWrite + 1, 0x11)));
  EXPECT_TRUE(this->port_.Write(Bytes(kMaxWrite, 0x22)));
  EXPECT_EQ(this->Receive(kMaxWrite), Bytes(kMaxWrite, 0x22));
  this->port_.Close();
  EXPECT_FALSE(this->port_.Write(one));
}

TYPED_TEST(PortContract, OpenOnAnOpenPortThrowsAndLeavesItWorking) {
  this->OpenPort();
  test::PortRecorder rec(this->port_);
  try {
    this->port_.Open();
    FAIL() << "no exception";
  } catch (const CommsError& e) {
    EXPECT_STREQ(e.what(), "This serial port already opened");
    EXPECT_EQ(e.Code(), Error::kAlreadyOpened);
  }
  EXPECT_TRUE(this->port_.IsOpen());
  const Bytes out = Pattern(32, 1);
  ASSERT_TRUE(this->port_.Write(out));
  EXPECT_EQ(this->Receive(out.size()), out);
  const Bytes in = Pattern(32, 2);
  ASSERT_TRUE(this->Send(in));
  ASSERT_TRUE(this->RunUntil([&] { return rec.data.size() >= in.size(); }));
  EXPECT_EQ(rec.data, in);
}

TYPED_TEST(PortContract, CloseOnAClosedPortDoesNothingAndReopenWorks) {
  this->port_.Close();
  EXPECT_FALSE(this->port_.IsOpen());
  this->OpenPort();
  ASSERT_TRUE(this->port_.Write(Pattern(50000)));  // unsent when closed: gone
  this->port_.Close();
  EXPECT_FALSE(this->port_.IsOpen());
  this->port_.Close();
  (void)this->Receive(50000);  // whatever had left before the close
  this->OpenPort();
  const Bytes out = Pattern(10, 4);
  ASSERT_TRUE(this->port_.Write(out));
  Bytes got = this->Receive(out.size());
  ASSERT_GE(got.size(), out.size());
  EXPECT_EQ(Bytes(got.end() - static_cast<std::ptrdiff_t>(out.size()), got.end()), out);
}

// An open port is this program's alone: the listing leaves it out, and no second port of any
// implementation can take it until it is closed.
TYPED_TEST(PortContract, AnOpenPortIsHeldExclusively) {
  test::PtyPair other;
  ASSERT_TRUE(RegisterPort("unit2", other.path()));
  this->OpenPort();

  const std::vector<std::string> box = PortNames(ListSerialPorts());
  EXPECT_EQ(std::count(box.begin(), box.end(), "unit1"), 0);
  EXPECT_EQ(std::count(box.begin(), box.end(), "unit2"), 1);

  typename TypeParam::Port same;
  same.SetCommName("unit1");
  same.Open();
  EXPECT_FALSE(same.IsOpen());
  posix::TtyPort plain;
  plain.SetCommName("unit1");
  plain.Open();
  EXPECT_FALSE(plain.IsOpen());

  this->port_.Close();
  const std::vector<std::string> after = PortNames(ListSerialPorts());
  EXPECT_EQ(std::count(after.begin(), after.end(), "unit1"), 1);
  same.Open();
  EXPECT_TRUE(same.IsOpen());
}

TYPED_TEST(PortContract, HandlersMayCloseAndReopenMidDelivery) {
  auto& port = this->port_;
  this->OpenPort();
  int calls = 0;
  port.OnReceiveData = [&](std::span<const std::uint8_t>) {
    ++calls;
    port.Close();
  };
  ASSERT_TRUE(this->Send(Pattern(8000)));
  ASSERT_TRUE(this->RunUntil([&] { return calls > 0; }));
  this->RunFor(50);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(port.IsOpen());

  // Reopened from inside a handler, the port starts afresh and keeps working.
  this->OpenPort();
  bool reopened = false;
  port.OnReceiveData = [&](std::span<const std::uint8_t>) {
    port.Close();
    port.Open();
    reopened = port.IsOpen();
  };
  ASSERT_TRUE(this->Send(Bytes{1, 2, 3}));
  ASSERT_TRUE(this->RunUntil([&] { return reopened; }));
  this->RunFor(50);
  test::PortRecorder after(port);
  ASSERT_TRUE(this->Send(Bytes{4, 5}));
  ASSERT_TRUE(this->RunUntil([&] { return after.data.size() >= 2; }));
  ASSERT_GE(after.data.size(), 2u);
  EXPECT_EQ(Bytes(after.data.end() - 2, after.data.end()), (Bytes{4, 5}));
}

// The two ways a device goes away under an open port: the other side of a pseudo-terminal
// closes (reads then fail with EIO), or the terminal is hung up the way the kernel hangs up an
// unplugged USB serial device (reads then return 0 and poll reports POLLHUP).
enum class Loss { kOtherSideClosed, kTerminalHungUp };
constexpr Loss kLosses[] = {Loss::kOtherSideClosed, Loss::kTerminalHungUp};

inline const char* Describe(Loss loss) {
  return loss == Loss::kOtherSideClosed ? "other side closed" : "terminal hung up";
}

TYPED_TEST(PortContract, ALostDeviceHangsUpOnceWithoutSpinning) {
  for (Loss loss : kLosses) {
    SCOPED_TRACE(Describe(loss));
    this->ReplaceDevice();
    this->OpenPort();
    test::PortRecorder rec(this->port_);
    const Bytes last = Pattern(100, 5);
    ASSERT_TRUE(this->Send(last));
    ASSERT_TRUE(this->RunUntil([&] { return rec.data.size() >= last.size(); }));
    ASSERT_TRUE(this->port_.Write(Bytes(kMaxWrite, 0x33)));  // mostly unsent when it goes
    if (loss == Loss::kOtherSideClosed) {
      this->pty_->CloseMaster();
    } else {
      ASSERT_TRUE(this->pty_->HangUp()) << "cannot hang up the terminal here";
    }

    ASSERT_TRUE(this->RunUntil([&] { return rec.hangups > 0; }));
    // Still open: writes are taken (and go nowhere) until the owner closes the port.
    EXPECT_TRUE(this->port_.IsOpen());
    EXPECT_TRUE(this->port_.Write(Bytes{1}));
    const double cpuBefore = test::ProcessCpuMs();
    this->RunFor(300);
    const double cpuSpent = test::ProcessCpuMs() - cpuBefore;
    EXPECT_LT(cpuSpent, 100.0) << "the event loop spins on the dead device";
    EXPECT_EQ(rec.hangups, 1);
    EXPECT_EQ(rec.data, last);
    EXPECT_EQ(rec.events, "dh");

    this->port_.Close();
    EXPECT_FALSE(this->port_.IsOpen());
  }
}

TYPED_TEST(PortContract, AHangupHandlerMayCloseAndTheNextOpenStartsFresh) {
  auto& port = this->port_;
  for (Loss loss : kLosses) {
    SCOPED_TRACE(Describe(loss));
    this->ReplaceDevice();
    this->OpenPort();
    int hangups = 0;
    port.OnRequestHangup = [&] {
      ++hangups;
      port.Close();
    };
    if (loss == Loss::kOtherSideClosed) {
      this->pty_->CloseMaster();
    } else {
      ASSERT_TRUE(this->pty_->HangUp()) << "cannot hang up the terminal here";
    }
    ASSERT_TRUE(this->RunUntil([&] { return hangups > 0; }));
    this->RunFor(50);
    EXPECT_EQ(hangups, 1);
    EXPECT_FALSE(port.IsOpen());

    // A new unit on a new pseudo-terminal under the same name.
    this->ReplaceDevice();
    this->OpenPort();
    const Bytes out = Pattern(20);
    EXPECT_TRUE(port.Write(out));
    EXPECT_EQ(this->Receive(out.size()), out);
    port.Close();
  }
}

}  // namespace
}  // namespace velmir::link

int main(int argc, char** argv) {
#ifdef VELMIR_CONTRACT_WITH_QT
  QCoreApplication app(argc, argv);
#endif
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
