// A gang core whose channels talk to simulated units in memory: every frame the core writes
// goes to its channel's unit, every reply comes back as a chunk, on a made-up clock that the
// 10 ms timer moves.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "gang_rig.h"
#include "sim/unit.h"
#include "tests/image/temp_dir.h"

namespace velmir::gang::testing {

class UnitLine : public sim::UnitOutput {
 public:
  void Send(std::span<const std::uint8_t> bytes) override {
    pending.emplace_back(bytes.begin(), bytes.end());
  }
  void Unplug() override { unplugged = true; }
  std::vector<Bytes> pending;
  bool unplugged = false;
};

class UnitBench : public Rig {
 public:
  // Units on the first `count` channels, each with its config; then the start-up search.
  explicit UnitBench(int count, std::vector<sim::UnitConfig> configs = {}) {
    configs.resize(static_cast<std::size_t>(count));
    std::vector<std::string> names;
    for (int n = 1; n <= count; ++n) {
      const auto i = static_cast<std::size_t>(n - 1);
      units_[i] = std::make_unique<sim::Unit>(configs[i], lines_[i]);
      names.push_back("sim" + std::to_string(n));
    }
    image::testing_files::WriteFile(dir / "MT5725_BootloaderV4.bin",
                                    std::vector<std::uint8_t>(3000, 0x25));
    Start(names, dir.path().string());
    Pump();
  }

  sim::Unit& unit(int n) { return *units_.at(static_cast<std::size_t>(n - 1)); }

  // Passes frames and replies both ways until the line is quiet at the present moment.
  void Pump() {
    for (int round = 0; round < 100000; ++round) {
      bool moved = false;
      for (int n = 1; n <= kChannelCount; ++n) {
        const auto i = static_cast<std::size_t>(n - 1);
        if (!units_[i]) continue;
        auto& writes = port(n).writes;
        for (; seen_[i] < writes.size(); ++seen_[i]) {
          units_[i]->Feed(writes[seen_[i]], now_);
          moved = true;
        }
        units_[i]->Tick(now_);
        std::vector<Bytes> replies;
        replies.swap(lines_[i].pending);
        for (const Bytes& reply : replies) {
          Deliver(n, reply);
          moved = true;
        }
      }
      if (!moved) return;
    }
    FAIL() << "the line never went quiet";
  }

  // Timer ticks of 10 ms, the units' clock moving along, replies passed after each.
  void Run(int ticks) {
    for (int t = 0; t < ticks; ++t) {
      now_ += sim::SimTime{10000};
      shell.steadyNow += std::chrono::milliseconds(10);
      Pump();
      Tick(1);
    }
    Pump();
  }

  // Chooses MT5725xx (16 KB, at most 16000 bytes) and loads an image of non-zero bytes.
  void LoadJob(std::size_t imageSize = 15000) {
    core().ChooseChip(0, "MT5725xx");
    std::vector<std::uint8_t> bytes(imageSize);
    for (std::size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<std::uint8_t>(1 + i % 251);
    image::testing_files::WriteFile(dir / "app.bin", bytes);
    core().LoadAppImage(dir / "app.bin");
    shell.paneLines.clear();
  }

  image::testing_files::TempDir dir;

 private:
  std::array<UnitLine, kChannelCount> lines_;
  std::array<std::unique_ptr<sim::Unit>, kChannelCount> units_;
  std::array<std::size_t, kChannelCount> seen_{};
  sim::SimTime now_{0};
};

}  // namespace velmir::gang::testing
