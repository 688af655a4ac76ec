// Helpers shared by the simulator's tests: a recording output, request builders and a
// receiver that takes a unit's output apart the way the programs do.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "link/frame.h"
#include "link/identify.h"
#include "link/packet.h"
#include "sim/unit.h"
#include "tests/support/packet_collector.h"

namespace velmir::sim::testing {

using Bytes = std::vector<std::uint8_t>;

struct RecordingOutput : UnitOutput {
  std::vector<Bytes> pieces;
  int unplugs = 0;
  void Send(std::span<const std::uint8_t> bytes) override {
    pieces.emplace_back(bytes.begin(), bytes.end());
  }
  void Unplug() override { ++unplugs; }
  void UnplugFor(SimTime downFor) override { replugs.push_back(downFor); }
  std::vector<SimTime> replugs;  // each unplug that is to be plugged in again
  bool Backlogged() const override { return backlogged; }
  bool backlogged = false;  // what the test says of the line
  Bytes All() const {
    Bytes all;
    for (const Bytes& p : pieces) all.insert(all.end(), p.begin(), p.end());
    return all;
  }
};

inline Bytes IdentifyRequest() {
  return Bytes(link::kIdentifyRequest.begin(), link::kIdentifyRequest.end());
}

// A framed request with a correct check word unless badCheckWord.
inline Bytes FramedRequest(std::uint8_t command, std::uint16_t param, const Bytes& data,
                           bool badCheckWord = false) {
  Bytes packet(link::kHeaderSize + data.size() + link::kCheckWordSize, 0);
  packet[link::kOffCommand] = command;
  link::PutU16(packet, link::kOffParam, param);
  link::PutU16(packet, link::kOffDataLen, static_cast<std::uint16_t>(data.size()));
  std::copy(data.begin(), data.end(), packet.begin() + link::kOffData);
  const std::size_t body = packet.size() - link::kCheckWordSize;
  std::uint16_t crc = link::PacketCrc16(std::span(packet).first(body));
  if (badCheckWord) crc ^= 0x0101;
  link::PutU16(packet, body, crc);
  Bytes frame(link::MaxFrameSize(packet.size()));
  frame.resize(link::EncodeFrame(packet, frame));
  return frame;
}

// One reply as a program sees it after DecodeFrame.
struct Received {
  Bytes packet;
  bool identify = false;
  std::string name;         // identify replies
  std::uint8_t status = 0;  // CheckReplyStatus of packet replies
};

// Takes a byte stream, delivered in the given chunks, apart through the link's receive path,
// as the programs do, and judges every packet that decodes.
inline std::vector<Received> DecodeStream(const std::vector<Bytes>& chunks) {
  test::PacketCollector rx;
  for (const Bytes& chunk : chunks) rx.Feed(chunk);
  std::vector<Received> out;
  for (const Bytes& packet : rx.good) {
    Received rec;
    rec.packet = packet;
    std::string name = link::kGangDeviceName;
    if (link::MatchDeviceName(rec.packet, name) == 0) {
      rec.identify = true;
      rec.name = name;
    } else {
      rec.status = link::CheckReplyStatus(rec.packet);
    }
    out.push_back(std::move(rec));
  }
  return out;
}

}  // namespace velmir::sim::testing
