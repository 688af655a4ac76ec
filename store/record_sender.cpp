#include "store/record_sender.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <openssl/evp.h>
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
#include <map>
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
#include "store/error.h"
#include "store/pg_session.h"

namespace velmir::store {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr std::size_t kChunkLimit = 4 << 20;  // bytes of a file read in one go

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

// Reads up to limit bytes of file from offset into text. "" or why the file cannot be read.
// Only a regular file of this user's is read, and the open never waits: a FIFO or a device
// under a record's name must not hold the sender (nor the run that waits for it).
// seen, when given, gets the file's status as opened.
std::string ReadFrom(const fs::path& file, std::uint64_t offset, std::size_t limit,
                     std::string& text, struct stat* seen = nullptr) {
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
  if (seen != nullptr) *seen = st;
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

// Where the database has taken a file to, and which file that was: the same name may hold
// another file later (rotated, restored from a backup, truncated and begun again).
struct Position {
  std::uint64_t offset = 0;  // of the next record; 0: from the first line
  int line = 1;              // the file's line at offset
  // Damaged lines passed over, and lines whose key holds another line (never stored): the
  // file is not all stored while it has one.
  std::vector<int> damaged;
  std::vector<int> conflicts;
  // The file: its device and inode, its last change seen, and its identity (file_id).
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t changed = 0;  // st_mtim in nanoseconds
  std::string fileId;
  // A hash of the bytes just before offset: a file cut short and written on past where it was
  // (the same first line, the same inode) no longer has them there.
  std::string tail;
};

fs::path PositionFile(const fs::path& record) {
  return record.parent_path() / ("." + record.filename().string() + ".sent");
}

std::vector<int> NumbersOf(const std::string& text) {
  std::vector<int> numbers;
  std::istringstream in(text);
  for (int n = 0; in >> n;) numbers.push_back(n);
  return numbers;
}

std::string TextOf(const std::vector<int>& numbers) {
  std::string text;
  for (int n : numbers) text += std::to_string(n) + " ";
  return text;
}

// The position kept beside the file, when it was kept for this database. One kept by an
// earlier version names no file: the file is read again from its first line (the key stores
// each line once).
Position ReadPosition(const fs::path& record, const std::string& database) {
  std::ifstream in(PositionFile(record));
  std::string magic, db, damaged, identity, conflicts;
  Position position;
  if (!(in >> magic >> position.offset >> position.line) || magic != "velmir-sent-3") return {};
  std::getline(in >> std::ws, db);
  if (db != database || position.line < 1 || !std::getline(in, damaged) ||
      !std::getline(in, identity) || !std::getline(in, conflicts)) {
    return {};
  }
  std::istringstream file(identity);
  if (!(file >> position.device >> position.inode >> position.changed >> position.fileId >>
        position.tail)) {
    return {};
  }
  position.damaged = NumbersOf(damaged);
  position.conflicts = NumbersOf(conflicts);
  return position;
}

std::string WritePosition(const fs::path& record, const Position& position,
                          const std::string& database) {
  const std::string text =
      "velmir-sent-3 " + std::to_string(position.offset) + " " + std::to_string(position.line) +
      "\n" + database + "\n" + TextOf(position.damaged) + "\n" + std::to_string(position.device) +
      " " + std::to_string(position.inode) + " " + std::to_string(position.changed) + " " +
      position.fileId + " " + position.tail + "\n" + TextOf(position.conflicts) + "\n";
  return files::WriteWholeFile(PositionFile(record), text);
}

std::string Sha256Hex(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
    return {};
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 15]);
  }
  return hex;
}

// A text as the database stores it: valid UTF-8, and no NUL (which a text column cannot hold).
std::string Storable(std::string_view text) {
  std::string valid = base::ValidUtf8(text);
  if (valid.find('\0') == std::string::npos) return valid;
  std::string clean;
  for (char c : valid) {
    if (c == '\0') {
      clean += "\xEF\xBF\xBD";
    } else {
      clean.push_back(c);
    }
  }
  return clean;
}

// Appends a field in COPY's text format.
void AppendCopyField(std::string& out, const std::string* field) {
  if (field == nullptr) {
    out += "\\N";
    return;
  }
  for (char c : *field) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out.push_back(c);
    }
  }
}

std::int64_t ChangedNs(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Whether the file is gone from its name (rotated away between the folder's listing and its
// reading): nothing is left to store under that name, which is no failure.
bool Gone(const fs::path& file) {
  struct stat st {};
  return ::lstat(file.c_str(), &st) != 0 && errno == ENOENT;
}

// The hash of the bytes before offset (at most 256 of them), "-" when they cannot be read.
std::string TailHash(const fs::path& file, std::uint64_t offset) {
  const std::uint64_t size = std::min<std::uint64_t>(offset, 256);
  std::string bytes;
  if (!ReadFrom(file, offset - size, static_cast<std::size_t>(size), bytes).empty() ||
      bytes.size() != size) {
    return "-";
  }
  return Sha256Hex(bytes);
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
    case DbState::kConflict:
      return "conflict";
  }
  return "down";
}

// How many lines of the folder's records the database has not taken yet: the line ends past
// each file's position. A file is counted once; after that only the bytes appended since are
// read, so that a database away for a whole shift costs a look at each file per poll.
class WaitingLines {
 public:
  std::uint64_t Count(const fs::path& folder, const std::string& database) {
    record::RecordSet listing;
    std::map<std::string, Counted> seen;
    std::uint64_t total = 0;
    std::string piece;
    for (const fs::path& file : record::ProductionRecordFiles(folder, listing)) {
      struct stat st {};
      if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      const auto size = static_cast<std::uint64_t>(st.st_size);
      const Position position = ReadPosition(file, database);
      // A position of another file (or none): the whole file waits, but for its header.
      const bool own = position.offset > 0 && position.device == st.st_dev &&
                       position.inode == st.st_ino && position.offset <= size;
      const std::uint64_t from = own ? position.offset : 0;
      const auto before = counted_.find(file.string());
      Counted counted{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      from, from, 0};
      if (before != counted_.end() && before->second.device == counted.device &&
          before->second.inode == counted.inode && before->second.from == from &&
          before->second.to <= size) {
        counted = before->second;
      }
      while (counted.to < size) {
        if (!ReadFrom(file, counted.to, std::min<std::uint64_t>(kChunkLimit, size - counted.to),
                      piece)
                 .empty() ||
            piece.empty()) {
          break;
        }
        counted.lines += static_cast<std::uint64_t>(std::count(piece.begin(), piece.end(), '\n'));
        counted.to += piece.size();
      }
      total += counted.lines - (own || counted.lines == 0 ? 0 : 1);
      seen[file.string()] = counted;
    }
    counted_.swap(seen);
    return total;
  }

 private:
  struct Counted {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t from = 0;   // the position counted from
    std::uint64_t to = 0;     // how far the file is counted
    std::uint64_t lines = 0;  // line ends between the two
  };
  std::map<std::string, Counted> counted_;
};

struct RecordSender::Work {
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  bool nudged = false;
  std::vector<DbEvent> events;
  std::uint64_t passes = 0;         // passes finished
  std::uint64_t settledPasses = 0;  // the last pass that the database did not cut short
  std::uint64_t cleanPasses = 0;    // the last pass that left nothing behind
  std::uint64_t waiting = 0;        // LinesWaiting()
  // Written by Stop(): a connect or a statement under way waits on it beside the server's
  // socket, and gives up at once.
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
  bool toldUnguarded = false;
  bool guarded = false;  // the database connected to keeps logins to their own rows
  WaitingLines waitingLines;

  void CountWaiting(const fs::path& folder, const std::string& database) {
    const std::uint64_t count = waitingLines.Count(folder, database);
    std::lock_guard lock(mutex);
    waiting = count;
    storedCounted = stored;
  }
  std::uint64_t storedCounted = 0;  // stored when the lines waiting were last counted

  void Post(DbState newState, std::string text) {
    // The same failure again at each retry is said once.
    if (newState == state && text == stateText && newState != DbState::kUp) return;
    state = newState;
    stateText = text;
    std::lock_guard lock(mutex);
    events.push_back({newState, std::move(text), stored});
  }

  void Disconnect() {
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
  }
  work_->wake.notify_all();
  if (work_->wakeFd >= 0) {
    const std::uint64_t one = 1;
    // The counter only grows; a full one has woken the thread already.
    [[maybe_unused]] const ssize_t n = ::write(work_->wakeFd, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
}

std::uint64_t RecordSender::LinesWaiting() const {
  std::lock_guard lock(work_->mutex);
  return work_->waiting;
}

std::vector<DbEvent> RecordSender::TakeEvents() {
  std::vector<DbEvent> events;
  std::lock_guard lock(work_->mutex);
  events.swap(work_->events);
  return events;
}

namespace {

// What a pass could not store from the records (the database aside): a file it cannot read, a
// damaged header, a damaged line (passed over, never stored), a last line without its end, or
// a line whose key holds another line.
struct LineProblem {
  std::string file;
  int line = 0;  // 0: the file as a whole
  std::string text;
  bool conflict = false;
};

std::string DamagedLineText(int line) {
  return "line " + std::to_string(line) +
         " does not match the header's columns: it is damaged and was not stored";
}

std::string ConflictText(int line) {
  return ErrorText(Error::kLineConflict, std::to_string(line));
}

std::string ColumnList() {
  std::string list;
  for (const std::string& column : LineColumns()) {
    list += (list.empty() ? "\"" : ", \"") + column + "\"";
  }
  return list;
}

// A table of the connection's own that each batch is copied into before it is stored: one
// statement then stores the batch, and one finds the keys that hold other lines.
std::string PrepareStaging(PgSession& session) {
  std::string columns;
  for (const std::string& column : LineColumns()) {
    columns +=
        (columns.empty() ? "\"" : ", \"") + column + (column == "line" ? "\" integer" : "\" text");
  }
  const PgResult made = session.Exec("CREATE TEMPORARY TABLE IF NOT EXISTS velmir_staging (" +
                                     columns + ") ON COMMIT DELETE ROWS");
  if (PgSession::Ok(made)) return {};
  return session.Reason("cannot make the connection's staging table");
}

// The file's identity: the header and the first line as they are stored. The same file
// copied or renamed keeps it; any other file (another day, another run) has its own.
std::string FileIdOf(const std::string& headerText, const std::string& firstLine) {
  return Sha256Hex(headerText + "\n" + firstLine);
}

// One pass's work on one connection: the record files of the folder, each from its position.
class Shipper {
 public:
  // guarded: the database keeps each login to its own stations' rows (see db_schema.h).
  Shipper(PgSession& session, const SenderConfig& config, const std::string& database, bool guarded)
      : session_(session), config_(config), database_(database), guarded_(guarded) {}

  // Stores every complete line not yet stored. "" when done (or stopped); else what failed
  // (the connection's or the statement's reason). positionProblem gets a position file that
  // could not be written (the lines are stored all the same); problems what was not stored.
  std::string ShipAll(std::uint64_t& stored, std::string& positionProblem,
                      std::vector<LineProblem>& problems, const std::function<bool()>& stopping,
                      const std::function<void()>& batch) {
    record::RecordSet listing;
    const std::vector<fs::path> files = record::ProductionRecordFiles(config_.folder, listing);
    for (const record::RecordProblem& problem : listing.problems) {
      problems.push_back({problem.file, 0, problem.what});
    }
    for (const fs::path& file : files) {
      if (stopping() || session_.Stopped()) return {};
      fileRowSent_ = false;
      if (std::string error = ShipFile(file, stored, positionProblem, problems, batch);
          !error.empty()) {
        return error;
      }
    }
    return {};
  }

  // The last failure cannot mend by itself (a missing right).
  bool Permanent() const { return permanent_; }

 private:
  std::string Fail(const char* what, const PgResult* result = nullptr) {
    std::string text = session_.Reason(what);
    permanent_ = result != nullptr && PermanentFailure(result->get());
    session_.Exec("ROLLBACK");
    return text;
  }

  std::string ShipFile(const fs::path& file, std::uint64_t& stored, std::string& positionProblem,
                       std::vector<LineProblem>& problems, const std::function<void()>& batch) {
    const std::string name = file.filename().string();
    const std::string path = file.string();
    Position position = ReadPosition(file, database_);
    auto tellKnown = [&] {
      for (int line : position.damaged) problems.push_back({path, line, DamagedLineText(line)});
      for (int line : position.conflicts) {
        problems.push_back({path, line, ConflictText(line), true});
      }
    };
    // A file the database has taken to its end, unchanged since, costs a look at its status.
    struct stat st {};
    if (position.offset > 0 && ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_dev == position.device && st.st_ino == position.inode &&
        static_cast<std::uint64_t>(st.st_size) == position.offset &&
        ChangedNs(st) == position.changed) {
      tellKnown();
      return {};
    }
    // The header names the columns; it is the file's first record, and with the first line
    // it names the file.
    constexpr std::size_t kHeaderLimit = 64 * 1024;
    std::string head;
    if (std::string why = ReadFrom(file, 0, kHeaderLimit, head, &st); !why.empty()) {
      if (!Gone(file)) problems.push_back({path, 0, why});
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
    const std::size_t headerEnd = headReader.Offset();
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
    const std::string headerText = Storable(Trimmed(std::string(head.substr(0, headerEnd))));
    // The first line after the header, whole: without it the file has no identity yet.
    const std::string_view rest = std::string_view(head).substr(headerEnd);
    record::CsvReader firstReader(rest);
    record::CsvRecord first;
    if (!firstReader.Next(first, damaged)) return {};  // no line yet (blank lines at most)
    if (!first.ended || damaged || rest[firstReader.Offset() - 1] != '\n') {
      const int line = header.line + first.line;
      problems.push_back(
          {path, line,
           "line " + std::to_string(line) +
               (head.size() < kHeaderLimit
                    ? " is not ended: not stored while it is not"
                    : " is too long for a record line: nothing after it is stored")});
      return {};
    }
    std::string firstText(rest.substr(0, firstReader.Offset()));
    firstText.erase(0, std::min(firstText.size(), firstText.find_first_not_of("\r\n")));
    const std::string fileId = FileIdOf(headerText, Storable(Trimmed(firstText)));
    const bool sameFile = !position.fileId.empty() && position.fileId == fileId &&
                          position.device == st.st_dev && position.inode == st.st_ino &&
                          position.offset <= static_cast<std::uint64_t>(st.st_size) &&
                          TailHash(file, position.offset) == position.tail;
    if (!sameFile) {
      // Another file under this name (or a copy, or one cut short): from its first line.
      position = {};
      position.offset = headerEnd;
      position.line = header.line + 1;
      position.tail = TailHash(file, position.offset);
      position.device = st.st_dev;
      position.inode = st.st_ino;
      position.fileId = fileId;
    } else {
      tellKnown();
    }
    const std::int64_t changed = ChangedNs(st);

    std::string chunk;
    for (;;) {
      if (std::string why = ReadFrom(file, position.offset, kChunkLimit, chunk); !why.empty()) {
        if (!Gone(file)) problems.push_back({path, 0, why});
        return {};
      }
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
      if (read.taken == 0) {
        // Read to its end: the file's state is noted, so that the next pass only looks at it.
        if (!sameFile || position.changed != changed) {
          position.changed = changed;
          if (std::string error = WritePosition(file, position, database_); !error.empty()) {
            positionProblem = error;
          }
        }
        return {};
      }
      if (!read.lines.empty()) {
        std::uint64_t newRows = 0;
        std::vector<int> conflicts;
        if (std::string error =
                StoreLines(name, fileId, headerText, read.lines, layout, newRows, conflicts);
            !error.empty()) {
          return error;
        }
        if (session_.Stopped()) return {};
        stored += newRows;
        for (int line : conflicts) {
          position.conflicts.push_back(line);
          problems.push_back({path, line, ConflictText(line), true});
        }
      }
      position.offset += read.taken;
      position.line = read.nextLine;
      position.tail = TailHash(file, position.offset);
      position.changed = atEnd && read.taken == chunk.size() ? changed : 0;
      if (std::string error = WritePosition(file, position, database_); !error.empty()) {
        positionProblem = error;
      } else {
        positionProblem.clear();
      }
      batch();
    }
  }

  // Stores lines of a file in one transaction: newRows gets how many were new, conflicts the
  // lines whose key holds another line (left as they are). "" or what failed.
  std::string StoreLines(const std::string& name, const std::string& fileId,
                         const std::string& headerText, const std::vector<record::ChunkLine>& lines,
                         const record::HeaderLayout& layout, std::uint64_t& newRows,
                         std::vector<int>& conflicts) {
    static const std::string columns = ColumnList();
    std::string data;
    std::string text;
    for (const record::ChunkLine& line : lines) {
      AppendCopyField(data, &config_.station);
      data.push_back('\t');
      AppendCopyField(data, &name);
      data.push_back('\t');
      AppendCopyField(data, &fileId);
      data.push_back('\t');
      data += std::to_string(line.line);
      for (int column = 0; column < record::kColumnCount; ++column) {
        const int at = layout.IndexOf(static_cast<record::Column>(column), line.fields.size());
        data.push_back('\t');
        if (at < 0) {
          AppendCopyField(data, nullptr);
        } else {
          text = Storable(line.fields[static_cast<std::size_t>(at)]);
          AppendCopyField(data, &text);
        }
      }
      text = Storable(line.text);
      data.push_back('\t');
      AppendCopyField(data, &text);
      data.push_back('\t');
      data += Sha256Hex(text);
      data.push_back('\n');
    }
    // Each statement is a round trip, and on a busy machine a round trip costs as much as
    // storing hundreds of lines: the batch takes as few as it can. The file's row goes with
    // the file's first batch of the pass (it is the same row each time).
    const bool fileRow = !fileRowSent_;
    const char* begin = fileRow || guarded_ ? "BEGIN" : "BEGIN; SAVEPOINT plain";
    if (!PgSession::Ok(session_.Exec(begin))) return Fail("cannot store lines");
    if (fileRow) {
      const PgResult result = session_.Exec(
          "INSERT INTO record_file (station, file_id, file, header) VALUES ($1, $2, $3, $4) "
          "ON CONFLICT DO NOTHING",
          {config_.station.c_str(), fileId.c_str(), name.c_str(), headerText.c_str()});
      if (!PgSession::Ok(result)) return Fail("cannot store lines", &result);
      if (!guarded_ && !PgSession::Ok(session_.Exec("SAVEPOINT plain"))) {
        return Fail("cannot store lines");
      }
    }
    // Lines whose keys are all free (the usual case: lines never sent) are stored plainly:
    // straight from a COPY into the table where the database allows it (row-level security,
    // in a guarded database, admits no COPY into the table), else from the staging table
    // without looking at each key again. A key taken already (lines sent again, or someone
    // else's) fails that statement as a whole, and the batch goes the careful way: each key
    // looked at, none overwritten. The staging table is filled before the savepoint, so that
    // the careful way finds the lines there.
    bool staged = false;
    {
      PgResult plain(nullptr, PQclear);
      if (!guarded_) {
        plain = session_.Copy("COPY production_record (" + columns + ") FROM STDIN", data);
      } else {
        const PgResult copied =
            session_.Copy("COPY velmir_staging (" + columns + ") FROM STDIN", data);
        if (!PgSession::Ok(copied)) return Fail("cannot store lines", &copied);
        staged = true;
        plain = session_.Exec("SAVEPOINT plain; INSERT INTO production_record (" + columns +
                              ") SELECT " + columns + " FROM velmir_staging");
      }
      if (PgSession::Ok(plain)) {
        if (!PgSession::Ok(session_.Exec("COMMIT"))) return Fail("cannot store lines");
        fileRowSent_ = true;
        newRows = lines.size();
        return {};
      }
      if (session_.Stopped()) return {};
      const char* state = PQresultErrorField(plain.get(), PG_DIAG_SQLSTATE);
      if (state == nullptr || std::string_view(state) != "23505") {
        return Fail("cannot store lines", &plain);
      }
      if (!PgSession::Ok(session_.Exec("ROLLBACK TO SAVEPOINT plain"))) {
        return Fail("cannot store lines");
      }
    }
    if (!staged) {
      const PgResult result =
          session_.Copy("COPY velmir_staging (" + columns + ") FROM STDIN", data);
      if (!PgSession::Ok(result)) return Fail("cannot store lines", &result);
    }
    {
      const PgResult result =
          session_.Exec("INSERT INTO production_record (" + columns + ") SELECT " + columns +
                        " FROM velmir_staging ON CONFLICT (station, file_id, "
                        "line) DO NOTHING");
      if (!PgSession::Ok(result)) return Fail("cannot store lines", &result);
      newRows = std::strtoull(PQcmdTuples(result.get()), nullptr, 10);
    }
    if (newRows < lines.size()) {
      // A line not stored now is there already: the same line (sent before), or another one.
      const PgResult result = session_.Exec(
          "SELECT s.line FROM velmir_staging s JOIN production_record p ON p.station = s.station "
          "AND p.file_id = s.file_id AND p.line = s.line WHERE p.line_sha256 <> s.line_sha256 "
          "ORDER BY s.line");
      if (!PgSession::Ok(result)) return Fail("cannot store lines", &result);
      for (int row = 0; row < PQntuples(result.get()); ++row) {
        conflicts.push_back(std::atoi(PQgetvalue(result.get(), row, 0)));
      }
    }
    if (!PgSession::Ok(session_.Exec("COMMIT"))) return Fail("cannot store lines");
    fileRowSent_ = true;
    return {};
  }

  PgSession& session_;
  const SenderConfig& config_;
  const std::string& database_;
  bool guarded_;
  bool permanent_ = false;
  bool fileRowSent_ = false;  // the file being shipped has its row in record_file
};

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

// Whether every record file of folder is stored to its end, as its position beside it says
// (the file unchanged since, nothing in it passed over). Looks at the files only.
bool AllStored(const fs::path& folder, const std::string& database) {
  record::RecordSet listing;
  const std::vector<fs::path> files = record::ProductionRecordFiles(folder, listing);
  if (!listing.problems.empty()) return false;
  for (const fs::path& file : files) {
    const Position position = ReadPosition(file, database);
    struct stat st {};
    if (position.offset == 0 || ::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_dev != position.device || st.st_ino != position.inode ||
        static_cast<std::uint64_t>(st.st_size) != position.offset ||
        ChangedNs(st) != position.changed || !position.damaged.empty() ||
        !position.conflicts.empty()) {
      return false;
    }
  }
  return true;
}

}  // namespace

void RecordSender::Run() {
  Work& w = *work_;
  std::chrono::milliseconds retry = config_.retryFirst;
  auto stopping = [&w] { return w.Stopping(); };
  // While the database does not take lines, they are counted at every poll, so that the
  // front ends can show how many wait. False on stop.
  auto pause = [&](std::chrono::milliseconds length) {
    const Clock::time_point until = Clock::now() + length;
    for (;;) {
      w.CountWaiting(config_.folder, shown_);
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) return true;
      if (!w.WaitFor(std::min(left, config_.poll), false)) return false;
    }
  };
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
        // A database away with nothing waiting for it holds nobody up: when every record
        // file is stored to its end by its position, the pass asked for is done.
        {
          std::lock_guard lock(w.mutex);
          const std::uint64_t pass = ++w.passes;
          if (AllStored(config_.folder, shown_)) {
            w.settledPasses = pass;
            w.cleanPasses = pass;
          }
        }
        w.wake.notify_all();
        if (!pause(retry)) break;
        retry = std::min(retry * 2, config_.retryMax);
        continue;
      }
      w.connection = connection;
      PgSession session(connection, w.wakeFd);
      SchemaResult schema = EnsureSchema(session);
      if (session.Stopped()) break;
      if (schema.error == Error::kNone) {
        schema = CheckStation(session, config_.station, schema.guarded);
        if (session.Stopped()) break;
      }
      if (schema.error != Error::kNone) {
        // A refused schema, a missing right or a station that is not the login's stays until
        // someone changes the database: told once, looked at again rarely.
        const bool permanent = Refuses(schema.error) || schema.permanent;
        w.Post(permanent ? DbState::kRefused : DbState::kDown,
               shown_ + ": " + schema.text + (permanent ? " (tried again every minute)" : ""));
        w.Disconnect();
        if (!pause(permanent ? config_.retryPermanent : retry)) break;
        retry = std::min(retry * 2, config_.retryMax);
        continue;
      }
      if (std::string error = PrepareStaging(session); !error.empty()) {
        if (session.Stopped()) break;
        w.Post(DbState::kDown, shown_ + ": " + error);
        w.Disconnect();
        if (!pause(retry)) break;
        continue;
      }
      retry = config_.retryFirst;
      w.guarded = schema.guarded;
      w.Post(DbState::kUp, "connected to " + shown_);
      if (!schema.guarded && !w.toldUnguarded) {
        w.toldUnguarded = true;
        std::lock_guard lock(w.mutex);
        w.events.push_back({DbState::kUp, shown_ + ": " + ErrorText(Error::kUnguarded), w.stored});
      }
    }

    std::uint64_t pass;
    {
      std::lock_guard lock(w.mutex);
      pass = ++w.passes;
    }
    PgSession session(w.connection, w.wakeFd);
    Shipper shipper(session, config_, shown_, w.guarded);
    const std::string problemBefore = w.positionProblem;
    const std::uint64_t storedBefore = w.stored;
    std::vector<LineProblem> problems;
    const std::string error = shipper.ShipAll(w.stored, w.positionProblem, problems, stopping, [&] {
      std::lock_guard lock(w.mutex);
      // Until the next count, the lines waiting are fewer by those stored.
      w.waiting -= std::min(w.waiting, w.stored - w.storedCounted);
      w.storedCounted = w.stored;
      w.events.push_back({DbState::kUp, "lines stored", w.stored});
    });
    if (session.Stopped()) break;
    // Each is told once by this sender; every pass that meets one is not clean.
    for (LineProblem& problem : problems) {
      if (!w.told.insert(problem.file + '\n' + std::to_string(problem.line) + '\n' + problem.text)
               .second) {
        continue;
      }
      std::lock_guard lock(w.mutex);
      w.events.push_back({problem.conflict ? DbState::kConflict : w.state,
                          problem.file + ": " + problem.text, w.stored, problem.file,
                          problem.line});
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
        if (!pause(config_.retryPermanent)) break;
        continue;
      }
      w.Post(DbState::kDown, shown_ + ": " + error);
      w.Disconnect();
      if (!pause(retry)) break;
      retry = std::min(retry * 2, config_.retryMax);
      continue;
    }
    const bool storedNone = storedBefore == w.stored;
    {
      std::lock_guard lock(w.mutex);
      w.settledPasses = pass;
      if (problems.empty()) w.cleanPasses = pass;
    }
    w.wake.notify_all();
    if (storedNone) {
      // A pass with nothing to store sends nothing: the server is asked whether it is still
      // there, so that a database gone away is shown as down while nothing waits for it.
      const PgResult alive = session.Exec("SELECT 1");
      if (session.Stopped()) break;
      if (!PgSession::Ok(alive)) {
        w.Post(DbState::kDown, shown_ + ": " + session.Reason("the connection was lost"));
        w.Disconnect();
        if (!pause(retry)) break;
        continue;
      }
    }
    w.CountWaiting(config_.folder, shown_);
    if (!w.WaitFor(config_.poll, true)) break;
  }
  w.Disconnect();
}

}  // namespace velmir::store
