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

namespace velmir::sim::testing {

using Bytes = std::vector<std::uint8_t>;

struct RecordingOutput : UnitOutput {
  std::vector<Bytes> pieces;
  int unplugs = 0;
  void Send(std::span<const std::uint8_t> bytes) override {
    pieces.emplace_back(bytes.begin(), bytes.end());
  }
  void Unplug() override { ++unplugs; }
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

// Decodes a byte stream, delivered in the given chunks, the way the upgrade wizard does:
// append each chunk, then DecodeFrame until it wants more.
inline std::vector<Received> DecodeStream(const std::vector<Bytes>& chunks) {
  std::vector<Received> out;
  Bytes source(link::kRxBufSize);
  std::size_t sourceLen = 0;
  Bytes packet(link::kPacketBufSize);
  for (const Bytes& chunk : chunks) {
    std::copy(chunk.begin(), chunk.end(), source.begin() + static_cast<std::ptrdiff_t>(sourceLen));
    sourceLen += chunk.size();
    for (;;) {
      std::size_t len = 0;
      const std::uint8_t r = link::DecodeFrame(source.data(), sourceLen, packet, len);
      if (r == link::kResultIncomplete) break;
      if (r != link::kResultOk) continue;
      Received rec;
      rec.packet.assign(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(len));
      std::string name = link::kGangDeviceName;
      if (link::MatchDeviceName(rec.packet, name) == 0) {
        rec.identify = true;
        rec.name = name;
      } else {
        rec.status = link::CheckReplyStatus(rec.packet);
      }
      out.push_back(std::move(rec));
    }
  }
  return out;
}

// The same through the gang programmer's receive path: ExtractFrame from the accumulated
// chunks, keeping what follows the last whole frame, then DecodeFrame of each frame.
inline std::vector<Received> ExtractStream(const std::vector<Bytes>& chunks) {
  std::vector<Bytes> frames;
  Bytes rx;
  Bytes frame(link::kFrameBufSize);
  for (const Bytes& chunk : chunks) {
    rx.insert(rx.end(), chunk.begin(), chunk.end());
    std::size_t position = 0;
    std::size_t keepFrom = 0;
    std::size_t frameLen = 0;
    while (link::ExtractFrame(rx, position, frame, frameLen)) {
      frames.emplace_back(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(frameLen));
      keepFrom = position;
    }
    rx.erase(rx.begin(), rx.begin() + static_cast<std::ptrdiff_t>(keepFrom));
  }
  return DecodeStream(frames);
}

}  // namespace velmir::sim::testing
