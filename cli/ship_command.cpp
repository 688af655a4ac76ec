/*
 * Has a RecordSender make one pass over the work folder and follows it until the pass ends, the
 * time limit is reached or a stop is asked for. Between short waits the sender's events are passed
 * to the console and update the stored count and the last state text. The sender is then stopped
 * and its remaining events are taken, so that the one closing message and the exit status rest on
 * the final figures.
 */
#include "cli/ship_command.h"

#include <chrono>
#include <string>

#include "cli/exit_codes.h"
#include "cli/line_events.h"
#include "cli/preflight.h"
#include "record/production_record.h"
#include "store/record_sender.h"

namespace velmir::cli {

int RunShip(const CliOptions& options, Console& console, std::FILE* progress,
            const std::function<bool()>& stopRequested) {
  using Clock = std::chrono::steady_clock;
  store::SenderConfig config;
  config.conninfo = options.db;
  config.folder = StartFolderOf(options.workdir);
  // The key's station is the one the runs shipped under.
  config.station =
      options.identity.station.empty() ? record::HostStationName() : options.identity.station;
  store::RecordSender sender(std::move(config));
  LineEvents events(console);
  sender.Start();

  const auto limit = std::chrono::seconds(options.dbDrainS);
  const Clock::time_point start = Clock::now();
  const std::uint64_t pass = sender.RequestPass();
  // Three states: empty while the pass has not ended, true when it ended with every line stored,
  // false when it ended with something left over.
  std::optional<bool> done;
  std::string state;  // the last state's text, for the closing line
  std::uint64_t stored = 0;
  bool stopped = false;
  for (;;) {
    // In steps, so that the progress moves and a stop is taken at once.
    done = sender.WaitForPass(pass, std::chrono::milliseconds(200));
    for (const store::DbEvent& event : sender.TakeEvents()) {
      events.Db(event, sender.Database());
      // Only an event without a file sets the state, so the closing line does not offer one file's
      // message as the reason for the whole run. The count below is replaced, not added to, so
      // linesStored has to be a running total.
      if (event.file.empty()) state = event.text;
      stored = event.linesStored;
    }
    // Tested before the stop, so a pass that ends just as a signal arrives still counts as ended.
    // The limit is looked at only after a wait: a limit of 0 s still gives the sender one step of
    // up to 200 ms.
    if (done || Clock::now() - start >= limit) break;
    if (stopRequested()) {
      stopped = true;
      break;
    }
    if (progress != nullptr) {
      // The carriage return rewrites the same line, and the escape sequence clears what a longer
      // earlier text left behind.
      std::fprintf(progress, "\rShipping to %s: %llu lines stored\x1b[K", sender.Database().c_str(),
                   static_cast<unsigned long long>(stored));
      std::fflush(progress);
    }
  }
  // Stopped before the last TakeEvents(), so that events added up to the end still reach the
  // console and the closing count.
  sender.Stop();
  if (progress != nullptr) {
    std::fputs("\r\x1b[K", progress);
    std::fflush(progress);
  }
  for (const store::DbEvent& event : sender.TakeEvents()) {
    events.Db(event, sender.Database());
    if (event.file.empty()) state = event.text;
    stored = event.linesStored;
  }
  if (stopped) {
    console.Box(BoxLevel::kInformation, "stopped: " + std::to_string(stored) +
                                            " lines stored, the rest wait in the record files");
    console.Flush();
    return kExitInterrupted;
  }
  if (done && *done) {
    console.Record("shipped",
                   {Console::Field::Number("lines_stored", static_cast<long long>(stored))},
                   "Every record line is stored in " + sender.Database() + " (" +
                       std::to_string(stored) + " by this run)");
    console.Flush();
    return kExitSuccess;
  }
  std::string why;
  if (done) {
    // The message points to earlier lines only when LineEvents has counted such errors.
    why = events.DbRecordErrors() != 0 ? "record files or lines that cannot be stored (told above)"
                                       : "record lines that cannot be stored";
  } else {
    // With a limit of 30 and the last state text S this reads "within 30 s (S)"; without a state
    // the brackets are left out.
    why = "the database did not take them within " + std::to_string(options.dbDrainS) + " s" +
          (state.empty() ? std::string() : " (" + state + ")");
  }
  console.Box(BoxLevel::kError, "not every record line is stored: " + why + "; " +
                                    std::to_string(stored) +
                                    " lines stored by this run, the rest wait in the record "
                                    "files");
  console.Flush();
  return kExitFileError;
}

}  // namespace velmir::cli
