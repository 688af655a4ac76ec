#include "store/record_sender.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "base/utf8.h"
#include "files/safe_file.h"
#include "gang/production/production_report.h"
#include "gang/production/record_csv.h"
#include "store/conninfo.h"
#include "store/db_schema.h"

namespace velmir::store {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Result = std::unique_ptr<PGresult, void (*)(PGresult*)>;

constexpr std::size_t kChunkLimit = 1 << 20;  // bytes of a file read in one go
constexpr const char* kInsert = "velmir_insert_line";

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

// Reads up to limit bytes of file from offset. nullopt when the file cannot be read.
std::optional<std::string> ReadFrom(const fs::path& file, std::uint64_t offset, std::size_t limit) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text(limit, '\0');
  std::size_t done = 0;
  while (done < limit) {
    const ssize_t n =
        ::pread(fd, text.data() + done, limit - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(done);
  return text;
}

// Where the database has taken a file to.
struct Position {
  std::uint64_t offset = 0;  // of the next record
  int line = 1;              // the file's line at offset
};

fs::path PositionFile(const fs::path& record) {
  return record.parent_path() / ("." + record.filename().string() + ".sent");
}

// The position kept beside the file, when it was kept for this database.
Position ReadPosition(const fs::path& record, const std::string& database) {
  std::ifstream in(PositionFile(record));
  std::string magic, db;
  Position position;
  if (!(in >> magic >> position.offset >> position.line) || magic != "velmir-sent-1") return {};
  std::getline(in >> std::ws, db);
  if (db != database || position.line < 1) return {};
  return position;
}

std::string WritePosition(const fs::path& record, const Position& position,
                          const std::string& database) {
  return files::WriteWholeFile(PositionFile(record),
                               "velmir-sent-1 " + std::to_string(position.offset) + " " +
                                   std::to_string(position.line) + "\n" + database + "\n");
}

}  // namespace

const char* DbStateName(DbState state) {
  switch (state) {
    case DbState::kConnecting:
      return "connecting";
    case DbState::kUp:
      return "up";
    case DbState::kDown:
      return "down";
    case DbState::kRefused:
      return "refused";
  }
  return "down";
}

struct RecordSender::Work {
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  bool nudged = false;
  std::vector<DbEvent> events;
  std::uint64_t passes = 0;       // passes finished
  std::uint64_t cleanPasses = 0;  // the number of the last pass that left nothing behind
  PGcancel* cancel = nullptr;     // of the connection in use, for Stop()

  // Only the sender's thread touches these.
  PGconn* connection = nullptr;
  DbState state = DbState::kConnecting;
  std::string stateText;
  std::uint64_t stored = 0;
  std::string positionProblem;  // the last position file that could not be written

  void Post(DbState newState, std::string text) {
    state = newState;
    stateText = text;
    std::lock_guard lock(mutex);
    events.push_back({newState, std::move(text), stored});
  }

  void Disconnect() {
    {
      std::lock_guard lock(mutex);
      if (cancel != nullptr) PQfreeCancel(cancel);
      cancel = nullptr;
    }
    if (connection != nullptr) PQfinish(connection);
    connection = nullptr;
  }

  // Sleeps until the time, a nudge or a stop. False on stop.
  bool WaitFor(std::chrono::milliseconds pause, bool takeNudge) {
    std::unique_lock lock(mutex);
    wake.wait_for(lock, pause, [&] { return stop || (takeNudge && nudged); });
    if (takeNudge) nudged = false;
    return !stop;
  }

  bool Stopping() {
    std::lock_guard lock(mutex);
    return stop;
  }
};

RecordSender::RecordSender(SenderConfig config)
    : config_(std::move(config)),
      shown_(ShownDatabase(config_.conninfo)),
      work_(std::make_unique<Work>()) {}

RecordSender::~RecordSender() {
  Stop();
}

void RecordSender::Start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { Run(); });
}

void RecordSender::Nudge() {
  {
    std::lock_guard lock(work_->mutex);
    work_->nudged = true;
  }
  work_->wake.notify_all();
}

bool RecordSender::Drain(std::chrono::milliseconds limit) {
  std::unique_lock lock(work_->mutex);
  // Only a pass that starts after this call can vouch for lines written before it.
  const std::uint64_t after = work_->passes + 1;
  work_->nudged = true;
  work_->wake.notify_all();
  return work_->wake.wait_for(lock, limit, [&] { return work_->cleanPasses >= after; });
}

void RecordSender::Stop() {
  {
    std::lock_guard lock(work_->mutex);
    work_->stop = true;
    // A query that waits on a slow server is asked to stop at once.
    if (work_->cancel != nullptr) {
      std::array<char, 256> error{};
      PQcancel(work_->cancel, error.data(), static_cast<int>(error.size()));
    }
  }
  work_->wake.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::vector<DbEvent> RecordSender::TakeEvents() {
  std::vector<DbEvent> events;
  std::lock_guard lock(work_->mutex);
  events.swap(work_->events);
  return events;
}

namespace {

// One pass's work on one connection: the record files of the folder, each from its position.
class Shipper {
 public:
  Shipper(PGconn* connection, const SenderConfig& config, const std::string& database)
      : connection_(connection), config_(config), database_(database) {}

  // Stores every complete line not yet stored. "" when done; else what failed (the
  // connection's or the statement's reason). positionProblem gets a position file that could
  // not be written (the lines are stored all the same).
  std::string ShipAll(std::uint64_t& stored, std::string& positionProblem,
                      const std::function<bool()>& stopping, const std::function<void()>& batch) {
    gang::RecordSet ignored;
    for (const fs::path& file : gang::ProductionRecordFiles(config_.folder, ignored)) {
      if (stopping()) return {};
      if (std::string error = ShipFile(file, stored, positionProblem, batch); !error.empty()) {
        return error;
      }
    }
    return {};
  }

 private:
  std::string Fail(const char* what) {
    std::string text = std::string(what) + ": " + Trimmed(PQerrorMessage(connection_));
    Exec("ROLLBACK");
    return text;
  }

  bool Exec(const char* sql) {
    const Result result(PQexec(connection_, sql), PQclear);
    return PQresultStatus(result.get()) == PGRES_COMMAND_OK;
  }

  std::string ShipFile(const fs::path& file, std::uint64_t& stored, std::string& positionProblem,
                       const std::function<void()>& batch) {
    const std::string name = file.filename().string();
    Position position = ReadPosition(file, database_);
    // A file the database has taken to its end costs a look at its size, nothing more.
    struct stat st {};
    if (position.offset > 0 && ::stat(file.c_str(), &st) == 0 &&
        static_cast<std::uint64_t>(st.st_size) <= position.offset) {
      return {};
    }
    // The header names the columns; it is the file's first record.
    const std::optional<std::string> head = ReadFrom(file, 0, 64 * 1024);
    if (!head) return {};  // unreadable now; the next pass tries again
    gang::CsvReader headReader(*head);
    gang::CsvRecord header;
    bool damaged = false;
    if (!headReader.Next(header, damaged) || !header.ended || damaged) return {};
    std::array<int, kRecordColumns.size()> where{};
    where.fill(-1);
    for (std::size_t i = 0; i < header.fields.size(); ++i) {
      const auto known = std::find(kRecordColumns.begin(), kRecordColumns.end(), header.fields[i]);
      if (known != kRecordColumns.end()) {
        where[static_cast<std::size_t>(known - kRecordColumns.begin())] = static_cast<int>(i);
      }
    }
    const std::string headerText =
        base::ValidUtf8(Trimmed(std::string(head->substr(0, headReader.Offset()))));
    if (position.offset == 0) {
      position.offset = headReader.Offset();
      position.line = header.line + 1;
    }

    for (;;) {
      const std::optional<std::string> chunk = ReadFrom(file, position.offset, kChunkLimit);
      if (!chunk || chunk->empty()) return {};
      gang::CsvReader reader(*chunk);
      struct Line {
        int line;
        std::vector<std::string> fields;
        std::string text;
      };
      std::vector<Line> lines;
      std::size_t taken = 0;
      int nextLine = position.line;
      gang::CsvRecord record;
      while (lines.size() < config_.batchLines) {
        const std::size_t before = reader.Offset();
        if (!reader.Next(record, damaged) || !record.ended || damaged) break;
        // A line end still being written ("\r" without its "\n") waits for the rest.
        if ((*chunk)[reader.Offset() - 1] != '\n') break;
        // The record's own text, without the blank lines before it and its line end.
        std::string text(chunk->substr(before, reader.Offset() - before));
        text.erase(0, text.find_first_not_of("\r\n"));
        lines.push_back({position.line + record.line - 1, record.fields, Trimmed(std::move(text))});
        taken = reader.Offset();
        // The line after this record: lines inside quoted fields are counted by the reader.
        nextLine = position.line + record.line;
        for (char c : lines.back().text) nextLine += c == '\n' ? 1 : 0;
      }
      if (lines.empty()) return {};

      if (!Exec("BEGIN")) return Fail("cannot store lines");
      {
        const char* values[] = {config_.station.c_str(), name.c_str(), headerText.c_str()};
        const Result result(
            PQexecParams(connection_,
                         "INSERT INTO record_file (station, file, header) VALUES ($1, $2, $3) "
                         "ON CONFLICT DO NOTHING",
                         3, nullptr, values, nullptr, nullptr, 0),
            PQclear);
        if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) return Fail("cannot store lines");
      }
      std::uint64_t newRows = 0;
      for (const Line& line : lines) {
        std::vector<std::string> texts;
        texts.reserve(kRecordColumns.size() + 4);
        texts.push_back(config_.station);
        texts.push_back(name);
        texts.push_back(std::to_string(line.line));
        std::vector<bool> present{true, true, true};
        for (int column : where) {
          const bool has = column >= 0 && static_cast<std::size_t>(column) < line.fields.size();
          texts.push_back(has ? base::ValidUtf8(line.fields[static_cast<std::size_t>(column)])
                              : std::string());
          present.push_back(has);
        }
        texts.push_back(base::ValidUtf8(line.text));
        present.push_back(true);
        std::vector<const char*> values;
        for (std::size_t i = 0; i < texts.size(); ++i) {
          values.push_back(present[i] ? texts[i].c_str() : nullptr);
        }
        const Result result(PQexecPrepared(connection_, kInsert, static_cast<int>(values.size()),
                                           values.data(), nullptr, nullptr, 0),
                            PQclear);
        if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) return Fail("cannot store lines");
        if (std::string_view(PQcmdTuples(result.get())) == "1") ++newRows;
      }
      if (!Exec("COMMIT")) return Fail("cannot store lines");
      stored += newRows;
      position.offset += taken;
      position.line = nextLine;
      if (std::string error = WritePosition(file, position, database_); !error.empty()) {
        positionProblem = error;
      } else {
        positionProblem.clear();
      }
      batch();
    }
  }

  PGconn* connection_;
  const SenderConfig& config_;
  const std::string& database_;
};

// The INSERT of a line, prepared once per connection.
std::string PrepareInsert(PGconn* connection) {
  std::string columns = "station, file, line";
  std::string params = "$1, $2, $3";
  int n = 3;
  for (std::string_view column : kRecordColumns) {
    columns += ", \"" + StoreColumnOf(column) + "\"";
    params += ", $" + std::to_string(++n);
  }
  columns += ", record";
  params += ", $" + std::to_string(++n);
  const std::string sql = "INSERT INTO production_record (" + columns + ") VALUES (" + params +
                          ") ON CONFLICT (station, file, line) DO NOTHING";
  const Result result(PQprepare(connection, kInsert, sql.c_str(), n, nullptr), PQclear);
  if (PQresultStatus(result.get()) == PGRES_COMMAND_OK) return {};
  return "cannot prepare the insert: " + Trimmed(PQerrorMessage(connection));
}

// Connects with time limits of our own unless the connection string sets them: an address
// that never answers must not hold the sender for the system's TCP time-out.
PGconn* Connect(const std::string& conninfo) {
  const char* keywords[] = {"connect_timeout",
                            "keepalives_idle",
                            "keepalives_interval",
                            "keepalives_count",
                            "application_name",
                            "client_encoding",
                            "dbname",
                            nullptr};
  const char* values[] = {"10", "30", "10", "3", "velmir", "UTF8", conninfo.c_str(), nullptr};
  return PQconnectdbParams(keywords, values, 1);
}

}  // namespace

void RecordSender::Run() {
  Work& w = *work_;
  std::chrono::milliseconds retry = config_.retryFirst;
  auto stopping = [&w] { return w.Stopping(); };
  for (;;) {
    if (w.Stopping()) break;
    if (w.connection == nullptr) {
      if (w.state != DbState::kConnecting && w.state != DbState::kDown) {
        w.Post(DbState::kConnecting, "connecting to " + shown_);
      }
      PGconn* connection = Connect(config_.conninfo);
      if (PQstatus(connection) != CONNECTION_OK) {
        w.Post(DbState::kDown, shown_ + ": " + Trimmed(PQerrorMessage(connection)));
        PQfinish(connection);
        if (!w.WaitFor(retry, false)) break;
        retry = std::min(retry * 2, config_.retryMax);
        continue;
      }
      w.connection = connection;
      {
        std::lock_guard lock(w.mutex);
        w.cancel = PQgetCancel(connection);
      }
      const SchemaResult schema = EnsureSchema(connection);
      if (schema.outcome != SchemaOutcome::kReady) {
        w.Post(schema.outcome == SchemaOutcome::kRefused ? DbState::kRefused : DbState::kDown,
               shown_ + ": " + schema.text);
        w.Disconnect();
        // A refused schema stays refused until someone changes the database: look again
        // rarely.
        if (!w.WaitFor(schema.outcome == SchemaOutcome::kRefused ? config_.retryMax : retry,
                       false)) {
          break;
        }
        retry = std::min(retry * 2, config_.retryMax);
        continue;
      }
      if (std::string error = PrepareInsert(connection); !error.empty()) {
        w.Post(DbState::kDown, shown_ + ": " + error);
        w.Disconnect();
        if (!w.WaitFor(retry, false)) break;
        continue;
      }
      retry = config_.retryFirst;
      w.Post(DbState::kUp, "connected to " + shown_);
    }

    std::uint64_t pass;
    {
      std::lock_guard lock(w.mutex);
      pass = ++w.passes;
    }
    Shipper shipper(w.connection, config_, shown_);
    const std::string problemBefore = w.positionProblem;
    const std::string error = shipper.ShipAll(w.stored, w.positionProblem, stopping, [&] {
      std::lock_guard lock(w.mutex);
      w.events.push_back({DbState::kUp, "lines stored", w.stored});
    });
    if (w.positionProblem != problemBefore && !w.positionProblem.empty()) {
      w.Post(DbState::kUp,
             "lines stored, their position not kept (they may be sent again, "
             "and are stored once): " +
                 w.positionProblem);
    }
    if (!error.empty()) {
      w.Post(DbState::kDown, shown_ + ": " + error);
      w.Disconnect();
      if (!w.WaitFor(retry, false)) break;
      retry = std::min(retry * 2, config_.retryMax);
      continue;
    }
    {
      std::lock_guard lock(w.mutex);
      w.cleanPasses = pass;
    }
    w.wake.notify_all();
    if (!w.WaitFor(config_.poll, true)) break;
  }
  w.Disconnect();
}

}  // namespace velmir::store
