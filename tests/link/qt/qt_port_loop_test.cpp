// The port as the windows drive it: a TtyPort on Qt's event loop through QtPortLoop, with
// the loop's tick on a 10 ms timer as in the windows. The port contract is tested on this loop
// as on the poll loop (tests/link/port_contract_test.cpp); here: that the loop gathers as
// PollLoop does.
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

}  // namespace
}  // namespace velmir::link

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
