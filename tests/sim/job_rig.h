// The PC's side of the job exchanges, built the way the gang programmer and the upgrade wizard
// build them, and a rig that drives one unit on a made-up clock.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "image/checksum.h"
#include "link/frame.h"
#include "link/packet.h"
#include "link/unit_protocol.h"
#include "sim/unit.h"
#include "sim_test_util.h"

namespace velmir::sim::testing {

inline constexpr SimTime Ms(int ms) {
  return SimTime{std::int64_t{ms} * 1000};
}

// What varies between the jobs of the tests.
struct JobShape {
  std::uint16_t memKb = 8;
  std::uint16_t bootSize = 3072;
  std::uint8_t snFlags = 0;
  std::uint32_t quantityLimit = 1000;
  std::string chipName = "MT5715xx";
  std::uint32_t seed = 7;
};

struct Job {
  Bytes app;   // MemSizeKB KB from address 0, as the application blocks carry it
  Bytes boot;  // the 4096 bytes of the bootloader block: BootSize bytes, then zeros
  std::array<std::uint8_t, link::kSettingsSize> settings{};
  std::string chipName;
};

inline void Put32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t v) {
  link::PutU16(bytes, at, static_cast<std::uint16_t>(v & 0xFFFF));
  link::PutU16(bytes, at + 2, static_cast<std::uint16_t>(v >> 16));
}

// An image, a bootloader and the settings block with the checksums the gang programmer sends:
// ImageCrc and the two's complement ImageSum over 0..MemSizeKB*1024-1, BootCrc and the plain
// BootSum over the first BootSize bytes of the bootloader.
inline Job MakeJob(const JobShape& shape) {
  Job job;
  std::mt19937 rng(shape.seed);
  job.app.resize(std::size_t{shape.memKb} * 1024);
  for (auto& b : job.app) b = static_cast<std::uint8_t>(1 + rng() % 255);
  job.boot.assign(link::kJobBlockSize, 0);
  for (std::size_t i = 0; i < shape.bootSize; ++i)
    job.boot[i] = static_cast<std::uint8_t>(1 + rng() % 255);
  job.chipName = shape.chipName;

  auto& s = job.settings;
  s[link::kSetParamB1] = 0x40;
  s[link::kSetChipSeries] = 0;
  s[link::kSetChipCode] = 0x00;
  s[link::kSetRandom4] = static_cast<std::uint8_t>(rng() % 255);
  for (std::size_t i = 0; i < 4; ++i)
    s[link::kSetRandom6 + i] = static_cast<std::uint8_t>(rng() % 255);
  link::PutU16(s, link::kSetMemSizeKB, shape.memKb);
  link::PutU16(s, link::kSetParamW14, 128);
  s[link::kSetVoltageCode] = 0x08;
  s[link::kSetParamB19] = 7 | 0x08;
  link::PutU16(s, link::kSetDataSize, static_cast<std::uint16_t>(job.app.size() - 100));
  link::PutU16(s, link::kSetAppSizeLimit, 8096);
  link::PutU16(s, link::kSetBootSize, shape.bootSize);
  const auto last = static_cast<std::uint32_t>(job.app.size() - 1);
  link::PutU16(s, link::kSetImageCrc,
               static_cast<std::uint16_t>(image::GetTarnexCheckSum(job.app, 0, last)));
  const auto sum = static_cast<std::uint16_t>(image::GetBinaryCheckSum(job.app, 0, last));
  link::PutU16(s, link::kSetImageSum, static_cast<std::uint16_t>((sum ^ 0xFFFF) + 1));
  const auto bootSpan = std::span<const std::uint8_t>(job.boot).first(shape.bootSize);
  link::PutU16(s, link::kSetBootCrc, image::Crc16CcittFalse(bootSpan));
  link::PutU16(
      s, link::kSetBootSum,
      static_cast<std::uint16_t>(image::GetBinaryCheckSum(bootSpan, 0, shape.bootSize - 1U)));
  s[link::kSetChipInTime] = 100;
  s[link::kSetTakeOffTime] = 100;
  s[link::kSetVddSettleTime] = 10;
  s[link::kSetClockCode] = 12;
  s[link::kSetDeviceAddress] = 0xAC;
  link::PutU16(s, link::kSetEndAddr16, static_cast<std::uint16_t>(last));
  s[link::kSetSnFlags] = shape.snFlags;
  Put32(s, link::kSetQuantityLimit, shape.quantityLimit);
  Put32(s, link::kSetSnAddress, 0xFFFFFFFF);
  return job;
}

inline std::uint16_t WrapSum(std::span<const std::uint8_t> bytes) {
  std::uint16_t s = 0;
  for (std::uint8_t b : bytes) s = static_cast<std::uint16_t>(s + b);
  return s;
}

inline void PutText16(Bytes& packet, std::size_t at, const std::string& text) {
  const std::string t = text.empty() ? "?" : text;
  for (std::size_t i = 0; i < link::kDlText16; ++i) {
    packet[at + i] = i < t.size() ? static_cast<std::uint8_t>(t[i]) : 0;
  }
}

// The download start packet (header and data, no check word), step by step as the sender
// builds it; the bytes it does not write hold what the buffer held before (here 0xEE).
inline Bytes BuildDownloadStart(const Job& job, std::mt19937& rng, std::uint16_t param = 0) {
  Bytes p(link::kDownloadStartLen, 0xEE);
  auto random = [&](std::size_t from, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) p[from + i] = static_cast<std::uint8_t>(rng() % 255);
  };
  p[link::kOffCommand] = link::kCmdDownloadStart;
  link::PutU16(p, link::kOffParam, param);
  p[3] = job.settings[link::kSetParamB1];
  p[4] = job.settings[link::kSetChipSeries];
  p[5] = job.settings[link::kSetChipCode];
  link::PutU16(p, link::kOffDataLen, link::kDownloadStartDataLen);
  std::copy(link::kDownloadTag.begin(), link::kDownloadTag.end(), p.begin() + link::kDlTag);
  std::copy(job.settings.begin(), job.settings.end(), p.begin() + link::kDlSettings);
  random(link::kDlRandom1, link::kDlRandom1Len);
  const auto span = std::span<const std::uint8_t>(p);
  link::PutU16(p, 260, link::PacketCrc16(span.subspan(8, 252)));
  link::PutU16(p, 262, WrapSum(span.subspan(8, 254)));
  PutText16(p, link::kDlChipName, job.chipName);
  PutText16(p, link::kDlFileName, "EditFilName");
  random(link::kDlRandom2, link::kDlRandom2Len);
  link::PutU16(p, 516, link::PacketCrc16(span.subspan(8, 508)));
  link::PutU16(p, 518, WrapSum(span.subspan(8, 510)));
  random(link::kDlRandom3, link::kDlRandom3Len);
  link::ScrambleDownloadStart(p, param);
  return p;
}

// Appends the check word and frames the packet, as SendPacket does.
inline Bytes Frame(Bytes packet) {
  const std::uint16_t crc = link::PacketCrc16(packet);
  packet.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  packet.push_back(static_cast<std::uint8_t>(crc >> 8));
  Bytes frame(link::MaxFrameSize(packet.size()));
  frame.resize(link::EncodeFrame(packet, frame));
  return frame;
}

inline Bytes Header(std::uint8_t command, std::uint16_t param, std::uint16_t dataLen,
                    const Job* job = nullptr) {
  Bytes p(link::kHeaderSize + dataLen, 0);
  p[link::kOffCommand] = command;
  link::PutU16(p, link::kOffParam, param);
  if (job != nullptr) {
    p[3] = job->settings[link::kSetParamB1];
    p[4] = job->settings[link::kSetChipSeries];
    p[5] = job->settings[link::kSetChipCode];
  }
  link::PutU16(p, link::kOffDataLen, dataLen);
  return p;
}

// 0x55 with the 4096 bytes of source from kb * 1024 (zeros past its end).
inline Bytes WriteBlock(const Job& job, std::uint16_t kb, const Bytes& source, std::size_t from) {
  Bytes p = Header(link::kCmdWriteBlock, kb, link::kWriteBlockDataLen, &job);
  for (std::size_t i = 0; i < link::kJobBlockSize && from + i < source.size(); ++i) {
    p[link::kOffData + i] = source[from + i];
  }
  return Frame(std::move(p));
}

// 0x93, 0x95 or 0x9B: the first 64 settings bytes, then the block.
inline Bytes ProgramPacket(const Job& job, std::uint8_t command, std::uint16_t param,
                           std::span<const std::uint8_t> block) {
  Bytes p = Header(command, param, link::kProgramDataLen, &job);
  std::copy_n(job.settings.begin(), link::kProgramSettingsBytes,
              p.begin() + link::kProgramSettingsOffset);
  std::copy_n(block.begin(), std::min(block.size(), link::kJobBlockSize),
              p.begin() + link::kProgramBlockOffset);
  return Frame(std::move(p));
}

inline Bytes ControlPacket(std::uint8_t code) {
  Bytes p(link::kControlLen);
  link::BuildControlPacket(code, p);
  return Frame(std::move(p));
}

// One unit on a made-up clock, with the replies it has sent since the last look.
struct Rig {
  explicit Rig(UnitConfig config = {}) : unit(std::make_unique<Unit>(std::move(config), output)) {}

  std::vector<Received> Send(const Bytes& frame) {
    unit->Feed(frame, now);
    return Take();
  }
  // The status of the one reply to frame; 0xFF when there was not exactly one.
  std::uint8_t StatusOf(const Bytes& frame) {
    const auto replies = Send(frame);
    return replies.size() == 1 ? replies[0].status : 0xFF;
  }
  std::vector<Received> Take() {
    std::vector<Bytes> fresh(output.pieces.begin() + static_cast<std::ptrdiff_t>(seen),
                             output.pieces.end());
    seen = output.pieces.size();
    return DecodeStream(fresh);
  }
  // Moves the clock to `to`, ticking the unit at every moment it asks for on the way.
  void RunUntil(SimTime to) {
    for (int guard = 0; guard < 1'000'000; ++guard) {
      const auto due = unit->NextDue();
      if (!due || *due > to) break;
      now = std::max(now, *due);
      unit->Tick(now);
    }
    now = std::max(now, to);
    unit->Tick(now);
  }
  // The whole download as the gang programmer runs it: download start, the application
  // blocks, the bootloader block; returns the statuses in order, stopping at a failure.
  std::vector<std::uint8_t> Download(const Job& job, std::uint32_t seed = 1) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> statuses;
    statuses.push_back(StatusOf(Frame(BuildDownloadStart(job, rng))));
    const auto memKb = link::GetU16(job.settings, link::kSetMemSizeKB);
    for (std::uint16_t kb = 0; kb < memKb && statuses.back() == 0; kb += 4) {
      statuses.push_back(StatusOf(WriteBlock(job, kb, job.app, kb * std::size_t{1024})));
    }
    if (statuses.back() == 0) statuses.push_back(StatusOf(WriteBlock(job, memKb, job.boot, 0)));
    return statuses;
  }

  RecordingOutput output;
  std::unique_ptr<Unit> unit;
  SimTime now{0};
  std::size_t seen = 0;
};

}  // namespace velmir::sim::testing
