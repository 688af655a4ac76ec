#include "store/record_sender.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>

#include "base/utf8.h"
#include "files/safe_file.h"
#include "files/system_reason.h"
#include "record/record_columns.h"
#include "record/record_csv.h"
#include "record/record_reader.h"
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

// Reads up to limit bytes of file from offset into text. "" or why the file cannot be read.
// Only a regular file of this user's is read, and the open never waits: a FIFO or a device
// under a record's name must not hold the sender (nor the run that waits for it).
std::string ReadFrom(const fs::path& file, std::uint64_t offset, std::size_t limit,
                     std::string& text) {
  text.clear();
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return "cannot be read (" + files::SystemReason(errno) + ")";
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return "cannot be read (" + files::SystemReason(err) + ")";
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return S_ISDIR(st.st_mode) ? "is a folder, not a record file"
                               : "is not a regular file: not read";
  }
  if (st.st_uid != ::geteuid()) {
    ::close(fd);
    return "belongs to another user: not read";
  }
  text.resize(limit);
  std::size_t done = 0;
  while (done < limit) {
    const ssize_t n =
        ::pread(fd, text.data() + done, limit - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      text.clear();
      return "cannot be read (" + files::SystemReason(err) + ")";
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(done);
  return {};
}

// Where the database has taken a file to.
struct Position {
  std::uint64_t offset = 0;  // of the next record
  int line = 1;              // the file's line at offset
  // Damaged lines passed over (never stored): the file is not all stored while it has one.
  std::vector<int> damaged;
};

fs::path PositionFile(const fs::path& record) {
  return record.parent_path() / ("." + record.filename().string() + ".sent");
}

// The position kept beside the file, when it was kept for this database.
Position ReadPosition(const fs::path& record, const std::string& database) {
  std::ifstream in(PositionFile(record));
  std::string magic, db;
  Position position;
  if (!(in >> magic >> position.offset >> position.line) ||
      (magic != "velmir-sent-1" && magic != "velmir-sent-2")) {
    return {};
  }
  std::getline(in >> std::ws, db);
  if (db != database || position.line < 1) return {};
  for (int line = 0; magic == "velmir-sent-2" && in >> line;) position.damaged.push_back(line);
  return position;
}

std::string WritePosition(const fs::path& record, const Position& position,
                          const std::string& database) {
  std::string text = "velmir-sent-2 " + std::to_string(position.offset) + " " +
                     std::to_string(position.line) + "\n" + database + "\n";
  for (int line : position.damaged) text += std::to_string(line) + " ";
  text += "\n";
  return files::WriteWholeFile(PositionFile(record), text);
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
  std::uint64_t passes = 0;         // passes finished
  std::uint64_t settledPasses = 0;  // the last pass that the database did not cut short
  std::uint64_t cleanPasses = 0;    // the last pass that left nothing behind
  PGcancel* cancel = nullptr;       // of the connection in use, for Stop()
  // Written by Stop(): a connect under way waits on it beside the server's socket.
  int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

  Work() = default;
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;
  ~Work() {
    if (wakeFd >= 0) ::close(wakeFd);
  }

  // Only the sender's thread touches these.
  PGconn* connection = nullptr;
  DbState state = DbState::kConnecting;
  std::string stateText;
  std::uint64_t stored = 0;
  std::string positionProblem;  // the last position file that could not be written
  std::set<std::string> told;   // the record problems told

  void Post(DbState newState, std::string text) {
    // The same failure again at each retry is said once.
    if (newState == state && text == stateText && newState != DbState::kUp) return;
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
  return WaitForPass(RequestPass(), limit).value_or(false);
}

std::uint64_t RecordSender::RequestPass() {
  std::uint64_t pass = 0;
  {
    std::lock_guard lock(work_->mutex);
    // Only a pass that starts after this call can vouch for lines written before it.
    pass = work_->passes + 1;
    work_->nudged = true;
  }
  work_->wake.notify_all();
  return pass;
}

std::optional<bool> RecordSender::WaitForPass(std::uint64_t pass, std::chrono::milliseconds limit) {
  std::unique_lock lock(work_->mutex);
  // A pass that meets a line it cannot store answers at once: waiting would not store it.
  if (!work_->wake.wait_for(lock, limit, [&] { return work_->settledPasses >= pass; })) {
    return std::nullopt;
  }
  return work_->cleanPasses >= pass;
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
  if (work_->wakeFd >= 0) {
    const std::uint64_t one = 1;
    // The counter only grows; a full one has woken the connect already.
    [[maybe_unused]] const ssize_t n = ::write(work_->wakeFd, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
}

std::vector<DbEvent> RecordSender::TakeEvents() {
  std::vector<DbEvent> events;
  std::lock_guard lock(work_->mutex);
  events.swap(work_->events);
  return events;
}

namespace {

// What a pass could not store from the records (the database aside): a file it cannot read, a
// damaged header, a damaged line (passed over, never stored) or a last line without its end.
struct LineProblem {
  std::string file;
  int line = 0;  // 0: the file as a whole
  std::string text;
};

std::string DamagedLineText(int line) {
  return "line " + std::to_string(line) +
         " does not match the header's columns: it is damaged and was not stored";
}

// One pass's work on one connection: the record files of the folder, each from its position.
class Shipper {
 public:
  Shipper(PGconn* connection, const SenderConfig& config, const std::string& database)
      : connection_(connection), config_(config), database_(database) {}

  // Stores every complete line not yet stored. "" when done; else what failed (the
  // connection's or the statement's reason). positionProblem gets a position file that could
  // not be written (the lines are stored all the same); problems what was not stored.
  std::string ShipAll(std::uint64_t& stored, std::string& positionProblem,
                      std::vector<LineProblem>& problems, const std::function<bool()>& stopping,
                      const std::function<void()>& batch) {
    record::RecordSet listing;
    const std::vector<fs::path> files = record::ProductionRecordFiles(config_.folder, listing);
    for (const record::RecordProblem& problem : listing.problems) {
      problems.push_back({problem.file, 0, problem.what});
    }
    for (const fs::path& file : files) {
      if (stopping()) return {};
      if (std::string error = ShipFile(file, stored, positionProblem, problems, batch);
          !error.empty()) {
        return error;
      }
    }
    return {};
  }

 private:
  std::string Fail(const char* what, const PGresult* result = nullptr) {
    std::string text = std::string(what) + ": " + Trimmed(PQerrorMessage(connection_));
    permanent_ = PermanentFailure(result);
    Exec("ROLLBACK");
    return text;
  }

  bool Exec(const char* sql) {
    const Result result(PQexec(connection_, sql), PQclear);
    return PQresultStatus(result.get()) == PGRES_COMMAND_OK;
  }

  std::string ShipFile(const fs::path& file, std::uint64_t& stored, std::string& positionProblem,
                       std::vector<LineProblem>& problems, const std::function<void()>& batch) {
    const std::string name = file.filename().string();
    const std::string path = file.string();
    Position position = ReadPosition(file, database_);
    auto tellDamaged = [&] {
      for (int line : position.damaged) {
        problems.push_back({path, line, DamagedLineText(line)});
      }
    };
    // A file the database has taken to its end costs a look at its size, nothing more.
    struct stat st {};
    if (position.offset > 0 && ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_size) <= position.offset) {
      tellDamaged();
      return {};
    }
    // The header names the columns; it is the file's first record.
    constexpr std::size_t kHeaderLimit = 64 * 1024;
    std::string head;
    if (std::string why = ReadFrom(file, 0, kHeaderLimit, head); !why.empty()) {
      problems.push_back({path, 0, why});
      return {};
    }
    if (head.empty()) return {};  // an empty file holds no lines
    record::CsvReader headReader(head);
    record::CsvRecord header;
    bool damaged = false;
    if (!headReader.Next(header, damaged) || !header.ended || damaged ||
        head[headReader.Offset() - 1] != '\n') {
      problems.push_back({path, 1, "the header line is damaged or not ended: nothing stored"});
      return {};
    }
    // Lines under an earlier version's shorter header are read by today's names.
    const record::HeaderLayout layout = record::ReadHeaderLayout(header.fields);
    for (record::Column needed : {record::kTime, record::kChannel, record::kResultCode}) {
      if (layout.where[needed] < 0) {
        problems.push_back({path, header.line,
                            "the header has no column '" +
                                std::string(record::kColumnNames[needed]) +
                                "': not a production record, nothing stored"});
        return {};
      }
    }
    const std::string headerText =
        base::ValidUtf8(Trimmed(std::string(head.substr(0, headReader.Offset()))));
    if (position.offset == 0) {
      position.offset = headReader.Offset();
      position.line = header.line + 1;
    }
    tellDamaged();

    std::string chunk;
    for (;;) {
      if (std::string why = ReadFrom(file, position.offset, kChunkLimit, chunk); !why.empty()) {
        problems.push_back({path, 0, why});
        return {};
      }
      if (chunk.empty()) return {};
      const bool atEnd = chunk.size() < kChunkLimit;  // the chunk reaches the file's end
      record::RecordChunk read =
          record::ReadRecordChunk(chunk, atEnd, position.line, layout, config_.batchLines);
      for (int line : read.damaged) {
        // Its fields would land under wrong columns: passed over, told, never stored.
        position.damaged.push_back(line);
        problems.push_back({path, line, DamagedLineText(line)});
      }
      if (read.unended != 0) {
        problems.push_back(
            {path, read.unended,
             "line " + std::to_string(read.unended) + " is not ended: not stored while it is not"});
      }
      if (read.tooLong != 0) {
        problems.push_back({path, read.tooLong,
                            "line " + std::to_string(read.tooLong) +
                                " is too long for a record line: nothing after it is stored"});
      }
      if (read.taken == 0) return {};
      const std::vector<record::ChunkLine>& lines = read.lines;

      std::uint64_t newRows = 0;
      if (!lines.empty()) {
        if (!Exec("BEGIN")) return Fail("cannot store lines");
        {
          const char* values[] = {config_.station.c_str(), name.c_str(), headerText.c_str()};
          const Result result(
              PQexecParams(connection_,
                           "INSERT INTO record_file (station, file, header) VALUES ($1, $2, $3) "
                           "ON CONFLICT DO NOTHING",
                           3, nullptr, values, nullptr, nullptr, 0),
              PQclear);
          if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
            return Fail("cannot store lines", result.get());
          }
        }
        for (const record::ChunkLine& line : lines) {
          std::vector<std::string> texts;
          texts.reserve(record::kColumnNames.size() + 4);
          texts.push_back(config_.station);
          texts.push_back(name);
          texts.push_back(std::to_string(line.line));
          std::vector<bool> present{true, true, true};
          for (int column = 0; column < record::kColumnCount; ++column) {
            const int at = layout.IndexOf(static_cast<record::Column>(column), line.fields.size());
            texts.push_back(at >= 0 ? base::ValidUtf8(line.fields[static_cast<std::size_t>(at)])
                                    : std::string());
            present.push_back(at >= 0);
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
          if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
            return Fail("cannot store lines", result.get());
          }
          if (std::string_view(PQcmdTuples(result.get())) == "1") ++newRows;
        }
        if (!Exec("COMMIT")) return Fail("cannot store lines");
      }
      stored += newRows;
      position.offset += read.taken;
      position.line = read.nextLine;
      if (std::string error = WritePosition(file, position, database_); !error.empty()) {
        positionProblem = error;
      } else {
        positionProblem.clear();
      }
      batch();
    }
  }

 public:
  // The last failure cannot mend by itself (a missing right).
  bool Permanent() const { return permanent_; }

 private:
  PGconn* connection_;
  const SenderConfig& config_;
  const std::string& database_;
  bool permanent_ = false;
};

// The INSERT of a line, prepared once per connection.
std::string PrepareInsert(PGconn* connection) {
  std::string columns = "station, file, line";
  std::string params = "$1, $2, $3";
  int n = 3;
  for (std::string_view column : record::kColumnNames) {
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
// The seconds a connection attempt may take: the string's connect_timeout, else ours (10).
int ConnectSeconds(PGconn* connection) {
  int seconds = 10;
  PQconninfoOption* options = PQconninfo(connection);
  for (PQconninfoOption* o = options; o != nullptr && o->keyword != nullptr; ++o) {
    if (std::string_view(o->keyword) == "connect_timeout" && o->val != nullptr) {
      seconds = std::atoi(o->val);
    }
  }
  if (options != nullptr) PQconninfoFree(options);
  // As libpq reads it: 0 or less waits without end, and less than 2 is 2.
  return seconds <= 0 ? 0 : std::max(seconds, 2);
}

// Connects with time limits of our own unless the connection string sets them: an address
// that never answers must not hold the sender for the system's TCP time-out. The attempt
// waits on the connection's socket and on wakeFd together, so that Stop() ends it at once:
// stopped then. Otherwise the connection, or why there is none.
struct Attempt {
  PGconn* connection = nullptr;
  std::string error;
  bool stopped = false;
};

Attempt Connect(const std::string& conninfo, int wakeFd, const std::function<bool()>& stopping) {
  const char* keywords[] = {"connect_timeout",
                            "keepalives_idle",
                            "keepalives_interval",
                            "keepalives_count",
                            "application_name",
                            "client_encoding",
                            "dbname",
                            nullptr};
  const char* values[] = {"10", "30", "10", "3", "velmir", "UTF8", conninfo.c_str(), nullptr};
  Attempt attempt;
  PGconn* connection = PQconnectStartParams(keywords, values, 1);
  if (connection == nullptr) {
    attempt.error = "out of memory";
    return attempt;
  }
  auto failed = [&](std::string error) {
    attempt.error = error.empty() ? Trimmed(PQerrorMessage(connection)) : std::move(error);
    PQfinish(connection);
    return attempt;
  };
  if (PQstatus(connection) == CONNECTION_BAD) return failed({});
  const int seconds = ConnectSeconds(connection);
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  PostgresPollingStatusType status = PGRES_POLLING_WRITING;
  while (status != PGRES_POLLING_OK && status != PGRES_POLLING_FAILED) {
    if (stopping()) {
      PQfinish(connection);
      attempt.stopped = true;
      return attempt;
    }
    std::array<pollfd, 2> fds{};
    fds[0] = {PQsocket(connection),
              static_cast<short>(status == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
    fds[1] = {wakeFd, POLLIN, 0};
    int wait = -1;
    if (seconds > 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // libpq's own words for it, as a blocking connect ends.
      if (left <= 0) return failed("timeout expired");
      wait = static_cast<int>(left);
    }
    if (::poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR) {
      return failed("cannot wait for the server (" + files::SystemReason(errno) + ")");
    }
    if ((fds[1].revents & POLLIN) != 0) continue;  // a stop: looked at above
    if (fds[0].revents != 0) status = PQconnectPoll(connection);
  }
  if (status == PGRES_POLLING_FAILED) return failed({});
  attempt.connection = connection;
  return attempt;
}

}  // namespace

void RecordSender::Run() {
  Work& w = *work_;
  std::chrono::milliseconds retry = config_.retryFirst;
  auto stopping = [&w] { return w.Stopping(); };
  for (;;) {
    if (w.Stopping()) break;
    if (w.connection == nullptr) {
      // After a failure the state stays what it was until something changes.
      if (w.state == DbState::kUp) w.Post(DbState::kConnecting, "connecting to " + shown_);
      const Attempt attempt = Connect(config_.conninfo, w.wakeFd, stopping);
      if (attempt.stopped) break;
      PGconn* connection = attempt.connection;
      if (connection == nullptr) {
        w.Post(DbState::kDown, shown_ + ": " + attempt.error);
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
        // A refused schema or a missing right stays until someone changes the database:
        // told once, looked at again rarely.
        const bool permanent = schema.outcome == SchemaOutcome::kRefused || schema.permanent;
        w.Post(permanent ? DbState::kRefused : DbState::kDown,
               shown_ + ": " + schema.text + (permanent ? " (tried again every minute)" : ""));
        w.Disconnect();
        if (!w.WaitFor(permanent ? config_.retryPermanent : retry, false)) break;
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
    std::vector<LineProblem> problems;
    const std::string error = shipper.ShipAll(w.stored, w.positionProblem, problems, stopping, [&] {
      std::lock_guard lock(w.mutex);
      w.events.push_back({DbState::kUp, "lines stored", w.stored});
    });
    // Each is told once by this sender; every pass that meets one is not clean.
    for (LineProblem& problem : problems) {
      if (!w.told.insert(problem.file + '\n' + std::to_string(problem.line) + '\n' + problem.text)
               .second) {
        continue;
      }
      std::lock_guard lock(w.mutex);
      w.events.push_back(
          {w.state, problem.file + ": " + problem.text, w.stored, problem.file, problem.line});
    }
    if (w.positionProblem != problemBefore && !w.positionProblem.empty()) {
      w.Post(DbState::kUp,
             "lines stored, their position not kept (they may be sent again, "
             "and are stored once): " +
                 w.positionProblem);
    }
    if (!error.empty()) {
      if (shipper.Permanent()) {
        w.Post(DbState::kRefused, shown_ + ": " + error + " (tried again every minute)");
        w.Disconnect();
        if (!w.WaitFor(config_.retryPermanent, false)) break;
        continue;
      }
      w.Post(DbState::kDown, shown_ + ": " + error);
      w.Disconnect();
      if (!w.WaitFor(retry, false)) break;
      retry = std::min(retry * 2, config_.retryMax);
      continue;
    }
    {
      std::lock_guard lock(w.mutex);
      w.settledPasses = pass;
      if (problems.empty()) w.cleanPasses = pass;
    }
    w.wake.notify_all();
    if (!w.WaitFor(config_.poll, true)) break;
  }
  w.Disconnect();
}

}  // namespace velmir::store
