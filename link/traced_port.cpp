#include "link/traced_port.h"

#include <algorithm>

#include "link/frame.h"

namespace velmir::link {

namespace {

// Shorter than any packet, so the trace shows every frame the stream holds, also those a
// channel would drop unseen.
constexpr std::size_t kShortestTraced = 3;

}  // namespace

TracedPort::TracedPort(std::unique_ptr<SerialPort> inner, int channel, WireTrace& trace)
    : inner_(std::move(inner)),
      channel_(channel),
      trace_(trace),
      buffers_(std::make_unique<Buffers>()),
      receiver_(FrameBuffers{buffers_->rx, buffers_->packet, kShortestTraced}) {
  inner_->OnReceiveData = [this](std::span<const std::uint8_t> chunk) {
    trace_.Bytes(channel_, CommName(), "rx", chunk);
    receiver_.Feed(chunk, *this);
    if (OnReceiveData) OnReceiveData(chunk);
  };
  inner_->OnReceiveError = [this](std::uint32_t mask) {
    trace_.LineError(channel_, CommName(), mask);
    receiver_.Clear();
    if (OnReceiveError) OnReceiveError(mask);
  };
  inner_->OnRequestHangup = [this] {
    trace_.Event(channel_, CommName(), "hangup");
    if (OnRequestHangup) OnRequestHangup();
  };
}

TracedPort::~TracedPort() {
  inner_->OnReceiveData = nullptr;
  inner_->OnReceiveError = nullptr;
  inner_->OnRequestHangup = nullptr;
  // Closed here rather than by the wrapped port's own destructor, so the trace says so.
  Close();
}

void TracedPort::Open() {
  inner_->SetCommName(CommName());
  inner_->Open();
  trace_.Event(channel_, CommName(), inner_->IsOpen() ? "open" : "openfailed");
  receiver_.Clear();
}

void TracedPort::Close() {
  if (inner_->IsOpen()) trace_.Event(channel_, CommName(), "close");
  inner_->Close();
  receiver_.Clear();
}

bool TracedPort::Write(std::span<const std::uint8_t> bytes) {
  if (inner_->IsOpen() && !bytes.empty()) trace_.Bytes(channel_, CommName(), "tx", bytes);
  return inner_->Write(bytes);
}

void TracedPort::TakeFrame(const ReceivedFrame& frame) {
  if (frame.result == kResultOk) {
    trace_.Bytes(channel_, CommName(), "frame", frame.packet);
  } else {
    trace_.Bytes(channel_, CommName(), "badframe", frame.raw);
  }
}

}  // namespace velmir::link
