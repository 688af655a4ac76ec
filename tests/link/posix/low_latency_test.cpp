// Low latency on USB serial bridges, against a made-up sysfs tree and a recorded ioctl: the
// driver's mode and the bridge's timer are set where the device offers them, other terminals
// are left alone, and a bridge that takes neither is told once.
#include "link/posix/low_latency.h"

#include <gtest/gtest.h>
#include <linux/serial.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/image/temp_dir.h"

namespace velmir::link::posix {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

enum class Timer { kNone, kOnDevice, kOnUsbSerialBus };

struct BridgeCase {
  const char* name;
  const char* tty;  // the device's name in /dev and sysfs
  bool usb;         // the tty's device lies under a USB interface
  Timer timer;
  int ioctlError;  // errno of both ioctls, 0 when they work
  bool wantMode;
  bool wantTimer;
  bool wantNote;
};

class Bridges : public ::testing::TestWithParam<BridgeCase> {};

TEST_P(Bridges, GetWhatTheyOffer) {
  const BridgeCase& c = GetParam();
  const image::testing_files::TempDir dir;
  const fs::path root = dir / "sys";
  const fs::path device =
      root / "devices" / (c.usb ? "pci0000:00/usb1/1-1/1-1:1.0" : "platform/serial8250") / c.tty;
  fs::create_directories(device);
  fs::create_directories(root / "class" / "tty" / c.tty);
  fs::create_symlink(device, root / "class" / "tty" / c.tty / "device");
  fs::path timer;
  if (c.timer == Timer::kOnDevice) timer = device / "latency_timer";
  if (c.timer == Timer::kOnUsbSerialBus) {
    fs::create_directories(root / "bus" / "usb-serial" / "devices" / c.tty);
    timer = root / "bus" / "usb-serial" / "devices" / c.tty / "latency_timer";
  }
  if (!timer.empty()) std::ofstream(timer) << "16\n";
  // The device file: a link to a name of that tty, as /dev/serial/by-id holds.
  const fs::path dev = dir / "dev";
  fs::create_directories(dev);
  std::ofstream(dev / c.tty).put('\0');
  fs::create_symlink(dev / c.tty, dev / "by-id");

  std::vector<unsigned long> requests;
  int flagsSet = 0;
  LowLatencySystem system{root, [&](int fd, unsigned long request, void* arg) {
                            EXPECT_EQ(fd, 42);
                            requests.push_back(request);
                            if (c.ioctlError != 0) {
                              errno = c.ioctlError;
                              return -1;
                            }
                            auto* serial = static_cast<serial_struct*>(arg);
                            if (request == TIOCGSERIAL) serial->flags = ASYNC_SPD_HI;
                            if (request == TIOCSSERIAL) flagsSet = serial->flags;
                            return 0;
                          }};
  const LowLatencyOutcome outcome = MakeLowLatency(42, dev / "by-id", system);
  EXPECT_EQ(outcome.usbBridge, c.usb);
  EXPECT_EQ(outcome.lowLatencyMode, c.wantMode);
  EXPECT_EQ(outcome.latencyTimer, c.wantTimer);
  EXPECT_EQ(!outcome.note.empty(), c.wantNote) << outcome.note;
  if (!c.usb) {
    EXPECT_TRUE(requests.empty());
  }
  if (c.wantMode) {
    EXPECT_EQ(requests, (std::vector<unsigned long>{TIOCGSERIAL, TIOCSSERIAL}));
    EXPECT_EQ(flagsSet, ASYNC_SPD_HI | ASYNC_LOW_LATENCY) << "the driver's other flags kept";
  }
  if (!timer.empty()) {
    EXPECT_EQ(ReadText(timer), c.usb ? "1" : "16\n");
  }

  if (c.wantNote) {
    EXPECT_NE(outcome.note.find(std::string(c.tty) + ": replies may come up to 16 ms late"),
              std::string::npos)
        << outcome.note;
    std::vector<std::string> notes;
    auto keep = [&notes](const std::string& text) { notes.push_back(text); };
    MakeLowLatencyOnce(42, dev / "by-id", keep, system);
    MakeLowLatencyOnce(42, dev / "by-id", keep, system);
    EXPECT_EQ(notes.size(), 1U);
  }
}

INSTANTIATE_TEST_SUITE_P(
    LowLatency, Bridges,
    ::testing::Values(
        BridgeCase{"FtdiTakesBoth", "ttyUSB0", true, Timer::kOnDevice, 0, true, true, false},
        BridgeCase{"TimerOnTheUsbSerialBus", "ttyUSB1", true, Timer::kOnUsbSerialBus, 0, true, true,
                   false},
        BridgeCase{"AcmHasNoTimer", "ttyACM0", true, Timer::kNone, 0, true, false, false},
        BridgeCase{"DriverRefusesTheModeTimerStillSet", "ttyUSB2", true, Timer::kOnDevice, EINVAL,
                   false, true, false},
        BridgeCase{"NeitherIsToldOnce", "ttyACM1", true, Timer::kNone, ENOTTY, false, false, true},
        BridgeCase{"BuiltInUartLeftAlone", "ttyS0", false, Timer::kOnDevice, 0, false, false,
                   false}),
    [](const ::testing::TestParamInfo<BridgeCase>& info) { return info.param.name; });

// A pseudo-terminal (the simulator's units) has no sysfs entry: nothing is asked of it.
TEST(LowLatency, PseudoTerminalsAreLeftAlone) {
  const image::testing_files::TempDir dir;
  bool asked = false;
  LowLatencySystem system{dir.path(), [&](int, unsigned long, void*) {
                            asked = true;
                            return 0;
                          }};
  const LowLatencyOutcome outcome = MakeLowLatency(3, "/dev/pts/0", system);
  EXPECT_FALSE(outcome.usbBridge);
  EXPECT_FALSE(asked);
  EXPECT_EQ(outcome.note, "");
}

}  // namespace
}  // namespace velmir::link::posix
