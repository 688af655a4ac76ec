// What the gang programmer's core holds, shared by the files that implement its handlers.
// Only the core's own sources (and test support) include this; the window sees GangCore,
// which this does not need.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "files/disk_worker.h"
#include "gang/channel/channel.h"
#include "gang/channel/station_layout.h"
#include "gang/chips/app_image.h"
#include "gang/chips/bootloader.h"
#include "gang/chips/chip_catalogue.h"
#include "gang/job/job.h"
#include "gang/job/operation.h"
#include "gang/job/random_source.h"
#include "gang/production/production.h"
#include "gang/production/unwritten_files.h"
#include "gang/shell/pane.h"
#include "gang/shell/shell.h"
#include "gang/units/units.h"

namespace velmir::gang {

inline constexpr const char* kNoChipShown = "Please Select Chip...";

struct CoreState : OperationReporter, BoardWatcher {
  explicit CoreState(Shell& shellIn) : shell(shellIn), pane(shellIn) {
    production.Board().Watch(this);
  }
  CoreState(const CoreState&) = delete;
  CoreState& operator=(const CoreState&) = delete;

  Shell& shell;
  std::array<DeviceChannel, kChannelCount> channels;
  Pane pane;
  std::string startDir;

  // The chosen chip, the image range and the two buffers, for the whole run. The image is
  // 1 MiB, so it lives on the heap, allocated here once.
  TChipParams chip;
  RangeFields range;
  std::unique_ptr<AppImage> image = std::make_unique<AppImage>();
  Bootloader boot;
  JobSettings settings;
  std::string shownChipName = kNoChipShown;  // what MCUNameEdit shows
  std::int32_t programCounter = 0;

  SnShares snShares;  // the serial-number ranges of the last Download or Program
  // The released job file the chip, image and options came from; empty: typed by hand.
  std::string releasedJobName;
  std::string releasedJobId;
  PseudoRandom random;
  OperationContext ops{
      Job{chip, range, *image, boot, settings, shownChipName, kEditFilNameText, &snShares}, random,
      *this, programCounter, ChipReadTarget{*image, range, chip}};
  UnwrittenFiles unwritten;
  // Before production: it goes after it, committing what production handed it last.
  std::unique_ptr<files::DiskWorker> disk;
  ProductionProgress production{*this, pane, shell, startDir, unwritten};
  InfoPacketTaker* idlePackets = &production;  // tests may watch in its place
  // Which unit is on which channel: the listing, the search, hang-ups, re-attach.
  Units units{shell, pane, channels, production.Board(), ops};

  // Deferred work (a message box's onClosed) holds a weak reference to this and does
  // nothing once the core is gone.
  std::shared_ptr<CoreState*> self = std::make_shared<CoreState*>(this);

  DeviceChannel& Channel(int number);  // 1..8, throws std::out_of_range otherwise

  void PublishGauge(const DeviceChannel& channel) {
    shell.GaugeChanged(channel.Number, channel.Gauge);
    TellChannel(channel.Number, kProgressChanged);
  }
  // The channel's event, as its tile and gauge now stand.
  void TellChannel(int number, std::uint8_t changes, const Outcome* outcome = nullptr) {
    if (number < 1 || number > kChannelCount) return;
    shell.ChannelChanged({number, changes, production.Board().Tile(number),
                          channels[static_cast<std::size_t>(number - 1)].Gauge, outcome});
  }

  // OperationReporter.
  void InfoLine(std::string_view text) override { pane.AddInfoLine(text); }
  void EmptyLine() override { pane.AddEmptyLine(); }
  void MessageBox(std::string_view text) override { shell.ShowMessageBox(BoxKind::kPlain, text); }
  void DeviceLine(int device, std::string_view text) override { pane.AddDeviceLine(device, text); }
  void GaugeChanged(const DeviceChannel& channel) override { PublishGauge(channel); }
  void ShowDeviceStatus(int device, std::uint8_t code) override;
  void ImageViewChanged(std::uint32_t rows) override { shell.ImageViewChanged(rows); }
  void OperationEnded(const Outcome& outcome) override {
    shell.OperationEnded(outcome);
    TellChannel(outcome.channel, kOutcomeTold, &outcome);
  }

  // BoardWatcher.
  void TileChanged(int number, std::uint8_t changes) override { TellChannel(number, changes); }
};

}  // namespace velmir::gang
