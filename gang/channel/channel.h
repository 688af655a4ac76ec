// One device channel of the gang programmer: a programmer unit on its own port, with its
// gauge, its protocol state and its buffers. The eight channels run the same routines; the
// few values in which they differ live in one table, ChannelTraitsOf().
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "gang/shell/shell.h"
#include "link/packet.h"
#include "link/serial_port.h"

namespace velmir::gang {

inline constexpr int kChannelCount = 8;

// What a channel waits for (DeviceChannel::PendingCmd).
enum class PendingCommand : std::uint8_t {
  kNone = 0,  // no unit answered on the channel yet
  kDownloadStart = 3,
  kWriteMain = 5,
  kWriteBoot = 6,
  kProgramBoot = 19,
  kProgramMain = 21,
  kRead = 35,
  kIdle = 48,  // connected, nothing awaited
};

// The operation that awaits a reply of this kind (kMonitoring for none).
Operation OperationOf(PendingCommand pending);

// Everything in which one channel differs from another.
struct ChannelTraits {
  std::uint16_t chunkReloadTicks;  // TimeoutTicks after every received chunk
  std::size_t shortestFrame;       // raw frames shorter than this are dropped unseen
  std::uint16_t operationTicks;    // TimeoutTicks at the start of an operation phase
  const char* timeoutLine;         // pane line when an operation times out
  // Off-line production reports.
  const char* startingLine;  // the line of a cycle's first step (state 16)
  const char* successWord;   // ends the line of a good cycle
  bool blueWhileWriting;     // the gauge turns blue at the main flash steps (states 64 and 112)
};

// number is 1..8.
const ChannelTraits& ChannelTraitsOf(int number);

// What a front end may see of a channel: its state as data, without the link's buffers.
struct ChannelView {
  int Number = 0;                    // 1..8, fixed when the core binds the channel
  link::SerialPort* Port = nullptr;  // fixed when the core binds the channel
  GaugeView Gauge;
  bool Connected = false;
  std::string UnitName;  // the name the unit answered with; empty while not Connected
  bool Busy = false;     // an operation runs and TimeoutTicks counts it
  PendingCommand PendingCmd = PendingCommand::kNone;
  std::uint16_t TimeoutTicks = 0;  // 10 ms ticks
  std::uint16_t CurrentBlock = 0;  // KB position of the block in transfer
  std::uint16_t EndBlock = 0;      // KB position at which the transfer ends
  std::int32_t OkCount = 0;
  std::int32_t NgCount = 0;
};

// The channel's link record: its state and the buffers that only the core's receive path
// and senders use. The record is large (about 37 KB of buffers) and lives for the whole run,
// so it is never copied.
struct DeviceChannel : ChannelView {
  DeviceChannel() = default;
  DeviceChannel(const DeviceChannel&) = delete;
  DeviceChannel& operator=(const DeviceChannel&) = delete;

  std::array<std::uint8_t, link::kRxBufSize> RxBuf{};
  std::uint16_t RxCount = 0;
  // Requests are built here, and the receive path decodes replies into it.
  std::array<std::uint8_t, link::kPacketBufSize> PacketBuf{};
  std::array<std::uint8_t, link::kTxFrameBufSize> TxFrameBuf{};
};

// A gauge shows position within [0, maximum]. The position is set first and the maximum
// second, as the bar itself does: a new maximum below the position pulls the position down.
void SetGaugePosition(GaugeView& gauge, int position);
void SetGaugeMaximum(GaugeView& gauge, int maximum);

}  // namespace velmir::gang
