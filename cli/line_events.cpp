/*
 * Turns what the run's parts report into console lines: finished chips, record warnings, database
 * states, units coming and going, and files that could not be written. It keeps enough memory to
 * tell a change from a repeat: the last state of each channel, the last database state and the
 * number of unwritten files already told. Channel and Db work from the event handed to them, while
 * Tick polls the core and does nothing until Attach has given it one.
 */
#include "cli/line_events.h"

#include <chrono>
#include <filesystem>
#include <vector>

namespace velmir::cli {
namespace {

using Field = Console::Field;
constexpr auto Number = &Field::Number;
constexpr auto Text = &Field::Text;

// Both states count as absent, so a unit that was lost and comes back in another state is told as
// found again.
bool Present(gang::TileState state) {
  return state != gang::TileState::kNotConnected && state != gang::TileState::kLost;
}

}  // namespace

void LineEvents::Chip(const record::ProductionEntry& entry) {
  std::vector<Console::Field> fields = {Number("channel", entry.channel),
                                        Text("port", entry.port),
                                        Text("unit", entry.unitName),
                                        Text("serial", entry.usbSerial),
                                        Number("result_code", entry.resultCode),
                                        Text("result_text", entry.resultText),
                                        Number("channel_ok", entry.channelOk),
                                        Number("channel_ng", entry.channelNg),
                                        Number("total_ok", entry.totalOk),
                                        Number("total_ng", entry.totalNg),
                                        Text("job_sha256", entry.job ? entry.job->sha256 : ""),
                                        Text("job_id", entry.job ? entry.job->jobId : "")};
  // Both numbers must be there, so an event has either both serial-number fields or neither: 14
  // fields or 12.
  if (entry.job && entry.job->snStart && entry.job->snIncrement) {
    fields.push_back(Number("sn_start", *entry.job->snStart));
    fields.push_back(Number("sn_increment", *entry.job->snIncrement));
  }
  console_.Event("chip", fields);
}

void LineEvents::RecordWarning(std::string_view warning) {
  // The record working again writes no line; the event stands for failures alone.
  if (warning.empty()) return;
  console_.Event("record_error", {Text("what", "record"), Text("text", warning)});
}

void LineEvents::RecordNotice(std::string_view notice) {
  console_.Event("record_error", {Text("what", "damaged_line"), Text("text", notice)});
}

void LineEvents::Db(const store::DbEvent& event, std::string_view database) {
  if (!event.file.empty()) {
    // A record file or line the sender cannot store: the database's state is unchanged.
    ++dbRecordErrors_;
    if (event.state == store::DbState::kConflict) {
      if (console_.Json()) {
        console_.Event(
            "db", {Text("state", "conflict"), Text("database", database), Text("path", event.file),
                   Number("line", event.line), Text("text", event.text),
                   Number("lines_stored", static_cast<long long>(event.linesStored))});
      } else {
        console_.Record("db", {}, "Database conflict: " + event.text);
      }
      return;
    }
    if (console_.Json()) {
      console_.Event("record_error", {Text("what", "unsent"), Text("path", event.file),
                                      Number("line", event.line), Text("text", event.text)});
    } else {
      console_.Record("db", {}, "Database: not stored: " + event.text);
    }
    // Returning before dbState_ is set matters: the next event without a file is still compared
    // with the last state of the database itself.
    return;
  }
  const char* state = store::DbStateName(event.state);
  // JSON gets every event. Text drops a repeated kUp whose text is "lines stored": the first one
  // prints because dbState_ is still empty, the next one does not.
  if (console_.Json()) {
    console_.Event("db",
                   {Text("state", state), Text("database", database), Text("text", event.text),
                    Number("lines_stored", static_cast<long long>(event.linesStored))});
  } else if (dbState_ != event.state || event.state != store::DbState::kUp ||
             event.text != "lines stored") {
    console_.Record("db", {}, "Database " + std::string(state) + ": " + event.text);
  }
  dbState_ = event.state;
}

void LineEvents::Channel(const gang::ChannelEvent& event, std::string_view port,
                         std::chrono::seconds stallAfter) {
  // The range check must come before the index below: channel 1 uses seen_[0], and a number
  // outside the range would reach past the array.
  if (!event.Has(gang::kStateChanged) || event.channel < 1 || event.channel > gang::kChannelCount) {
    return;
  }
  const int n = event.channel;
  const gang::ChannelTile& tile = event.tile;
  const auto i = static_cast<std::size_t>(n - 1);
  const gang::TileState before = seen_[i];
  seen_[i] = tile.state;
  if (tile.state == before) return;
  if (tile.state == gang::TileState::kLost) {
    console_.Event("lost", {Number("channel", n), Text("port", port), Text("unit", tile.unit)});
  } else if (Present(tile.state) && !Present(before)) {
    console_.Event("found", {Number("channel", n), Text("port", port), Text("unit", tile.unit)});
  }
  // Apart from the branches above, because one change can be two events: from not connected
  // straight to stalled writes "found" and then "stall".
  if (tile.state == gang::TileState::kStalled) {
    console_.Event("stall", {Number("channel", n), Text("port", port), Text("unit", tile.unit),
                             Number("silent_s", stallAfter.count())});
  }
}

void LineEvents::Tick() {
  if (core_ == nullptr) return;
  const std::vector<std::string>& files = core_->Unwritten().files;
  // filesTold_ lives on between ticks, so with 2 files told and 3 in the list just index 2 is
  // looked at. This relies on the list growing at its end.
  for (; filesTold_ < files.size(); ++filesTold_) {
    // The production record has its own event, with the reason, from RecordWarning.
    const std::filesystem::path path(files[filesTold_]);
    const std::string name = path.filename().string();
    if (name.starts_with("Production_") && name.ends_with(".csv")) continue;
    console_.Event("record_error", {Text("what", "file"), Text("path", files[filesTold_])});
  }
}

}  // namespace velmir::cli
