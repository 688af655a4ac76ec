// The sender that carries a station's production record to the central store. The CSV files
// stay the station's durable record and the source: the sender reads the lines the program
// appended, in order, and stores each one in production_record under the key (station, file's
// identity, line), so that a line sent twice is stored once, and a line whose key holds
// another line (stored by someone else, or by a file that was cut short and written again) is
// told as a conflict, never passed over in silence and never stored over what is there.
//
// It never holds production up: it runs on a thread of its own and shares nothing with the
// program's core but the files on the disk. The front end starts it, calls TakeEvents() from
// its timer to show the state ("db" events, the window's status), and Stop()s it at the end.
// A database that is down, slow or out of reach for hours only delays the lines: they wait in
// the CSV files and arrive when it is back, in order, exactly once.
//
// Position: for every record file the sender keeps how far the database has taken it in a
// file beside it, ".<name>.sent" (the byte offset and line of the next line, the database it
// was sent to, and the file it belongs to: device, inode and the file's identity, a hash of
// its header and first line), written through the safe writer after each stored batch. A
// different file under the same name (rotated, restored from a backup, cut short) is read from
// its first line. Lost or out of date (a full disk, another database), the position only makes
// the sender send lines again, which the key stores once.
//
// Record files: only regular files of this user's are read, and opening one never waits (a
// FIFO under a record's name is told, not waited on). What cannot be stored is told once in an
// event naming the file and line (a damaged line is passed over and named in the position
// file, so that later runs tell it too); a pass that meets one is not clean.
//
// Safety: the connection string is never shown or logged; messages name the database as
// ShownDatabase() does. Texts that are not UTF-8 are stored with U+FFFD in place of the bad
// bytes, so one odd line cannot stop the lines behind it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmir::store {

struct SenderConfig {
  std::string conninfo;
  std::filesystem::path folder;                // where the Production_*.csv files are
  std::string station;                         // the key's station (the host name unless set)
  std::chrono::milliseconds poll{1000};        // how often the files are looked at
  std::chrono::milliseconds retryFirst{1000};  // after a failure, doubling up to retryMax
  std::chrono::milliseconds retryMax{30000};
  // After a failure that trying again soon cannot mend (a missing right, a schema this
  // program does not know): told once, tried again at this pace.
  std::chrono::milliseconds retryPermanent{60000};
  // Lines per transaction (at most a read's 4 MiB of them): few round trips per line.
  std::size_t batchLines = 20000;
};

enum class DbState {
  kConnecting,  // not yet connected
  kUp,          // connected; lines are stored as they come
  kDown,        // the database cannot be reached or failed: lines wait, tried again later
  kRefused,     // the database's tables are not this program's version, the login lacks a
                // right it needs, or may not store this station's lines: nothing is written,
                // tried again every minute
  kConflict,    // only on an event that names a file and line: that line's key holds another
                // line; it is not stored, and what is stored is left as it is
};

// "connecting", "up", "down", "refused", "conflict".
const char* DbStateName(DbState state);

struct DbEvent {
  DbState state = DbState::kConnecting;
  std::string text;               // what happened, for people
  std::uint64_t linesStored = 0;  // stored by this sender so far (duplicates not counted)
  // Set when the event tells a record file, or a line of it, that cannot be stored (unreadable,
  // not a regular file of this user's, a damaged header, a damaged or unended line: the
  // front ends' "record_error"; a line whose key holds another line: state kConflict). line 0:
  // the file as a whole.
  std::string file = {};
  int line = 0;
};

class RecordSender {
 public:
  explicit RecordSender(SenderConfig config);
  ~RecordSender();
  RecordSender(const RecordSender&) = delete;
  RecordSender& operator=(const RecordSender&) = delete;

  void Start();
  // New lines may be there: look now rather than at the next poll.
  void Nudge();
  // Waits at most limit for a pass that stores every line there is. True when so; false at
  // once when that pass met something it cannot store (a record error, told in an event).
  bool Drain(std::chrono::milliseconds limit);
  // The same in steps, for a caller that shows progress or may be interrupted between them:
  // RequestPass() asks for a pass that starts from now and returns its number; WaitForPass()
  // waits at most limit for that pass (or a later one) to finish: nullopt when none has yet,
  // else whether it stored every line there is.
  std::uint64_t RequestPass();
  std::optional<bool> WaitForPass(std::uint64_t pass, std::chrono::milliseconds limit);
  // Ends the thread and waits for it: a connect or a statement under way is given up at once
  // (the server rolls the statement back when it finds the connection gone).
  void Stop();

  // The state changes and stored batches since the last call, in order. Never blocks for
  // longer than it takes to move them.
  std::vector<DbEvent> TakeEvents();
  // The database as shown in messages.
  const std::string& Database() const { return shown_; }
  // The lines of the folder's records that the database has not taken yet, as last counted:
  // while the database is away (or refuses them) at every poll, else after every pass. Lines
  // passed over (damaged, or whose key holds another line) are told in events, not here.
  std::uint64_t LinesWaiting() const;

 private:
  struct Work;
  void Run();

  SenderConfig config_;
  std::string shown_;
  std::unique_ptr<Work> work_;
  std::thread thread_;
};

}  // namespace velmir::store
