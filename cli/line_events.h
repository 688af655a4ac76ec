// The events a production line's integration reads from `velmir-cli --json`, beside the pane's
// lines: every finished chip ("chip"), a unit lost or found ("lost", "found"), a unit in
// production that has been silent for the stall time ("stall"), and a record or log that could
// not be written ("record_error"). Only JSON mode writes them; a person reads the pane.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "cli/console.h"
#include "gang/gang_core.h"
#include "record/production_record.h"
#include "store/record_sender.h"

namespace velmir::cli {

class LineEvents {
 public:
  explicit LineEvents(Console& console) : console_(console) {}

  // The core whose units the events describe.
  void Attach(const gang::GangCore& core) { core_ = &core; }

  // A finished cycle, as the record has it.
  void Chip(const record::ProductionEntry& entry);
  // The production record failed (warning: what failed) or works again (empty).
  void RecordWarning(std::string_view warning);
  // A damaged last line of the record was ended before the run's first line.
  void RecordNotice(std::string_view notice);
  // The central store's sender changed state or stored lines ("db" events; in text a line
  // for each change of state).
  void Db(const store::DbEvent& event, std::string_view database);
  // Record files or lines the central store's sender told it cannot store.
  std::size_t DbRecordErrors() const { return dbRecordErrors_; }

  // A channel's event from the core: a unit lost, found or stalled (port: the unit's port as
  // the run names it; stallAfter: the run's stall time).
  void Channel(const gang::ChannelEvent& event, std::string_view port,
               std::chrono::seconds stallAfter);
  // Every tick of the loop: files the run could not write.
  void Tick();

 private:
  Console& console_;
  const gang::GangCore* core_ = nullptr;
  std::array<gang::TileState, gang::kChannelCount> seen_{};  // each channel's state as told
  std::size_t filesTold_ = 0;
  std::optional<store::DbState> dbState_;
  std::size_t dbRecordErrors_ = 0;
};

}  // namespace velmir::cli
