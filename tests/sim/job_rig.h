// Job shapes for the simulator's tests, and a rig that drives one unit on a made-up clock.
// Every request comes from the gang programmer's own builders (gang/requests.h); the tests
// only choose what the job holds and, to test a unit's checks, spoil a built request.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "gang/chips/app_image.h"
#include "gang/chips/bootloader.h"
#include "gang/chips/chip_catalogue.h"
#include "gang/job/job.h"
#include "gang/job/random_source.h"
#include "gang/job/requests.h"
#include "gang/shell/reporter.h"
#include "image/checksum.h"
#include "image/library.h"
#include "link/frame.h"
#include "link/packet.h"
#include "link/send.h"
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

struct SilentReporter : gang::Reporter {
  void InfoLine(std::string_view) override {}
  void EmptyLine() override {}
  void MessageBox(std::string_view) override {}
};

// The gang programmer's records for one job. app and boot look into the buffers: the
// application's MemSizeKB KB and the bootloader block's 4096 bytes.
struct Job {
  std::unique_ptr<gang::AppImage> image = std::make_unique<gang::AppImage>();
  std::unique_ptr<gang::Bootloader> bootloader = std::make_unique<gang::Bootloader>();
  gang::TChipParams chip;
  gang::RangeFields range;
  gang::JobSettings options;
  std::string chipName;
  std::span<std::uint8_t> app;
  std::span<std::uint8_t> boot;

  gang::Job Ref() const { return {chip, range, *image, *bootloader, options, chipName}; }
};

// An image, a bootloader and the options; the checksums are the product's, over the
// application's range and the bootloader's BootSize bytes.
inline Job MakeJob(const JobShape& shape) {
  Job job;
  std::mt19937 rng(shape.seed);
  const std::size_t appSize = std::size_t{shape.memKb} * 1024;
  job.image->AppBuffer.fill(0);
  job.app = std::span<std::uint8_t>(job.image->AppBuffer).first(appSize);
  for (auto& b : job.app) b = static_cast<std::uint8_t>(1 + rng() % 255);
  job.boot = std::span<std::uint8_t>(job.bootloader->BootBuffer).first(link::kJobBlockSize);
  for (std::size_t i = 0; i < shape.bootSize; ++i) {
    job.boot[i] = static_cast<std::uint8_t>(1 + rng() % 255);
  }
  job.chipName = shape.chipName;

  gang::TChipParams& chip = job.chip;
  chip.ChipName = shape.chipName;
  chip.ChipSelected = 1;
  chip.UseBootloader = 1;
  chip.MemSizeKB = shape.memKb;
  chip.ChipSizeKB = shape.memKb;
  chip.ParamW14 = 128;
  chip.ParamB19 = 7 | 0x08;
  chip.AppSizeLimit = 8096;
  chip.DeviceAddress = 0xAC;
  job.range.DataSize = static_cast<std::uint16_t>(appSize - 100);
  job.range.EndAddr16 = static_cast<std::uint16_t>(appSize - 1);
  job.range.RangeEnd = static_cast<std::uint32_t>(appSize - 1);

  gang::JobSettings& o = job.options;
  o.VoltageCode = 0x08;
  o.ChipInTime = 100;
  o.TakeOffTime = 100;
  o.ClockCode = 12;
  o.SnFlags = shape.snFlags;
  o.SnLength = 4;
  o.QuantityLimit = shape.quantityLimit;
  o.SnAddress = 0xFFFFFFFF;

  SilentReporter quiet;
  gang::ComputeImageChecksums(*job.image, job.range, quiet);
  job.bootloader->BootSize = shape.bootSize;
  gang::ShowBootloaderData(*job.bootloader, quiet);
  return job;
}

// A built request (header and data) with its check word, framed as SendPacket sends it.
inline Bytes Frame(Bytes packet) {
  const std::size_t len = packet.size();
  packet.resize(len + link::kCheckWordSize);
  Bytes frame(link::MaxFrameSize(packet.size()));
  frame.resize(link::EncodeRequest(packet, len, frame));
  return frame;
}

// The built download start, not framed (tests may spoil it first).
inline Bytes DownloadStart(const Job& job, gang::RandomSource& random, std::uint16_t param = 0) {
  Bytes p(link::kDownloadStartLen);
  p.resize(gang::BuildDownloadStart(p, job.Ref(), random, param));
  return p;
}

// The settings block a download start carries, as the unit reads it after unscrambling.
inline Bytes SettingsOf(Bytes start) {
  link::UnscrambleDownloadStart(start, link::GetU16(start, link::kOffParam));
  return Bytes(start.begin() + link::kDlSettings,
               start.begin() + link::kDlSettings + link::kSettingsSize);
}

inline Bytes MainBlockPacket(const Job& job, std::uint16_t kb) {
  Bytes p(link::kWriteBlockLen);
  p.resize(gang::BuildMainBlock(p, job.Ref(), kb));
  return p;
}

inline Bytes MainBlock(const Job& job, std::uint16_t kb) {
  return Frame(MainBlockPacket(job, kb));
}

inline Bytes BootBlock(const Job& job, std::uint16_t kb) {
  Bytes p(link::kWriteBlockLen);
  p.resize(gang::BuildBootBlock(p, job.Ref(), kb));
  return Frame(std::move(p));
}

inline Bytes ProgramBootPacket(const Job& job, std::uint32_t seed = 1) {
  gang::PseudoRandom random(seed);
  Bytes p(link::kProgramLen);
  p.resize(gang::BuildProgramBoot(p, job.Ref(), random));
  return p;
}

inline Bytes ProgramBoot(const Job& job) {
  return Frame(ProgramBootPacket(job));
}

inline Bytes ProgramBlock(const Job& job, std::uint16_t kb, std::uint32_t seed = 1) {
  gang::PseudoRandom random(seed);
  Bytes p(link::kProgramLen);
  p.resize(gang::BuildProgramBlock(p, job.Ref(), kb, random));
  return Frame(std::move(p));
}

inline Bytes ReadBlock(const Job& job, std::uint16_t kb, std::uint32_t seed = 1) {
  gang::PseudoRandom random(seed);
  Bytes p(link::kProgramLen);
  p.resize(gang::BuildReadBlock(p, job.Ref(), kb, random));
  return Frame(std::move(p));
}

inline Bytes ControlPacket(std::uint8_t code) {
  Bytes p(link::kControlLen);
  p.resize(gang::BuildControl(p, code));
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
  // sentSettings keeps the settings block that went out.
  std::vector<std::uint8_t> Download(const Job& job, std::uint32_t seed = 1) {
    gang::PseudoRandom random(seed);
    std::vector<std::uint8_t> statuses;
    const Bytes start = DownloadStart(job, random);
    sentSettings = SettingsOf(start);
    statuses.push_back(StatusOf(Frame(start)));
    const std::uint16_t memKb = job.chip.MemSizeKB;
    for (std::uint16_t kb = 0; kb < memKb && statuses.back() == 0; kb += 4) {
      statuses.push_back(StatusOf(MainBlock(job, kb)));
    }
    if (statuses.back() == 0) statuses.push_back(StatusOf(BootBlock(job, memKb)));
    return statuses;
  }

  RecordingOutput output;
  std::unique_ptr<Unit> unit;
  SimTime now{0};
  std::size_t seen = 0;
  Bytes sentSettings;
};

}  // namespace velmir::sim::testing
