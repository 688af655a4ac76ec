#include "link/posix/tty_port.h"

#include <poll.h>
#include <time.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "link/port_table.h"
#include "link/posix/poll_loop.h"
#include "tests/support/port_test_support.h"
#include "tests/support/pty_pair.h"

namespace velmir::link::posix {
namespace {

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

  bool RunUntil(const std::function<bool()>& done, int ms = 5000) {
    return test::RunLoopUntil([this] { loop_.RunOnce(std::chrono::milliseconds(5)); }, done, ms);
  }
  void RunFor(int ms) {
    test::RunLoopFor([this] { loop_.RunOnce(std::chrono::milliseconds(5)); }, ms);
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

// What the port adds to the contract of link/serial_port.h (tests/link/port_contract_test.cpp)
// for its poll loop: a descriptor only while there is something to wait for, and the events
// it waits for.
TEST_F(TtyPortTest, WaitsOnlyForWhatItHasToDo) {
  EXPECT_EQ(port_.Descriptor(), -1);  // closed
  TtyPort unknown;
  unknown.SetCommName("nosuch");
  unknown.Open();
  EXPECT_EQ(unknown.Descriptor(), -1);

  OpenPort();
  EXPECT_NE(port_.Descriptor(), -1);
  ASSERT_TRUE(port_.Write(Pattern(65535, 1)));  // more than the terminal takes at once
  EXPECT_EQ(port_.WantedEvents(), POLLIN | POLLOUT);
  EXPECT_EQ(Receive(65535).size(), 65535u);
  EXPECT_EQ(port_.WantedEvents(), POLLIN);  // nothing left waiting

  // A lost device leaves nothing to wake the loop: it ticks, and no more.
  test::PortRecorder rec(port_);
  pty_.CloseMaster();
  ASSERT_TRUE(RunUntil([&] { return rec.hangups > 0; }));
  EXPECT_TRUE(port_.IsOpen());
  EXPECT_EQ(port_.Descriptor(), -1);
  int passes = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < end) {
    loop_.RunOnce(std::chrono::milliseconds(50));
    ++passes;
  }
  EXPECT_LT(passes, 100) << "the loop keeps waking up";  // about 30 ticks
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
