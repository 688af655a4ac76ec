// What the central store holds after the histories a station's record folder goes through
// (rotated while a sender runs or between runs, replaced by a backup, cut short, damaged,
// unreadable, begun by an earlier version), compared row by row and field by field with every
// line of every file: nothing missing, nothing twice, nothing under wrong columns, and every
// line that cannot be stored told. Then the rights of station logins in a database prepared
// with db init, and a Stop() while a statement waits on the server.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "record/production_record.h"
#include "record/record_columns.h"
#include "record/record_csv.h"
#include "store/db_admin.h"
#include "store/db_report.h"
#include "store/record_sender.h"
#include "tests/image/temp_dir.h"
#include "tests/support/other_user.h"
#include "tests/support/pg_cluster.h"

namespace velmir::store {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing_support::PgCluster;

constexpr milliseconds kDrain{30000};
const std::string kDay = "Production_2026-12-15.csv";

std::string Header(std::size_t columns) {
  std::string header;
  for (std::size_t i = 0; i < columns; ++i) {
    header += (i == 0 ? "" : ",") + std::string(record::kColumnNames[i]);
  }
  return header + "\r\n";
}

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs statement as another login; "" or the server's error.
std::string ExecAs(const std::string& conninfo, const std::string& sql) {
  std::unique_ptr<PGconn, void (*)(PGconn*)> c(PQconnectdb(conninfo.c_str()), PQfinish);
  if (PQstatus(c.get()) != CONNECTION_OK) return PQerrorMessage(c.get());
  std::unique_ptr<PGresult, void (*)(PGresult*)> r(PQexec(c.get(), sql.c_str()), PQclear);
  const ExecStatusType status = PQresultStatus(r.get());
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return {};
  return PQerrorMessage(c.get());
}

class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!db_.Available()) GTEST_SKIP() << db_.Why();
    ASSERT_TRUE(db_.Start());
  }

  std::unique_ptr<RecordSender> Sender(const std::string& station = "A",
                                       const std::string& conninfo = {}) {
    SenderConfig config;
    config.conninfo = conninfo.empty() ? db_.ConnInfo() : conninfo;
    config.folder = dir_.path();
    config.station = station;
    config.poll = milliseconds(50);
    config.retryFirst = milliseconds(100);
    config.retryMax = milliseconds(400);
    config.retryPermanent = milliseconds(150);
    config.batchLines = 3;  // several transactions even for a few lines
    auto sender = std::make_unique<RecordSender>(std::move(config));
    sender->Start();
    return sender;
  }

  // A record line of its own: a time and totals no other line of the test has.
  std::string NextLine(int fields = record::kColumnCount) {
    ++made_;
    record::ProductionEntry entry;
    char time[40];
    std::snprintf(time, sizeof time, "2026-12-15T%02d:%02d:%02d+01:00", 6 + made_ / 3600,
                  made_ / 60 % 60, made_ % 60);
    entry.isoTime = time;
    entry.channel = 1 + made_ % 8;
    entry.port = "sim" + std::to_string(entry.channel);
    entry.unitName = "Velmir200-MT V14";
    entry.resultCode = made_ % 5 == 0 ? 0x31 : 6;
    entry.resultText = entry.resultCode == 6 ? "Successed!" : "Failed : Error=0x31, \"NG\"";
    entry.totalOk = made_;
    entry.identity = {"line-1", "Anna", "WO-1"};
    entry.job = record::JobFingerprint{"MT5725xx",           16000, 0x1234, 0x5678, 0x9ABC,
                                       std::string(64, 'f'), 1000,  8};
    std::string line = record::ProductionRecordLine(entry);
    if (fields < record::kColumnCount) {
      // As an earlier version wrote it: its first columns only.
      const std::string ended = line + "\r\n";
      record::CsvReader reader(ended);
      record::CsvRecord parsed;
      bool damaged = false;
      reader.Next(parsed, damaged);
      line.clear();
      for (int i = 0; i < fields; ++i) record::AppendCsvField(line, parsed.fields[i]);
    }
    return line;
  }

  // Appends count new lines to the folder's file name (made with today's header when new).
  void Append(const std::string& name, int count, int fields = record::kColumnCount) {
    const fs::path file = dir_ / name;
    std::string text = fs::exists(file) ? "" : Header(record::kColumnCount);
    for (int i = 0; i < count; ++i) text += NextLine(fields) + "\r\n";
    std::ofstream(file, std::ios::binary | std::ios::app) << text;
  }

  // The stored rows: each its record text and its columns (in LineColumns order from the
  // record's first column), NULL as "\x1d".
  std::vector<std::pair<std::string, std::vector<std::string>>> StoredRows() {
    std::string columns;
    for (std::string_view column : record::kColumnNames) {
      columns += ", coalesce(\"" +
                 (column == "station" ? std::string("line_station") : std::string(column)) +
                 "\", chr(29))";
    }
    const std::string all = db_.Query("SELECT string_agg(concat_ws(chr(31), record" + columns +
                                      "), chr(30) ORDER BY file_id, line) FROM production_record");
    std::vector<std::pair<std::string, std::vector<std::string>>> rows;
    std::size_t at = 0;
    while (!all.empty() && at <= all.size()) {
      const std::size_t end = std::min(all.find('\x1e', at), all.size());
      std::vector<std::string> fields;
      std::string row = all.substr(at, end - at);
      for (std::size_t f = 0; f <= row.size();) {
        const std::size_t next = std::min(row.find('\x1f', f), row.size());
        fields.push_back(row.substr(f, next - f));
        f = next + 1;
      }
      const std::string text = fields.front();
      fields.erase(fields.begin());
      rows.emplace_back(text, fields);
      at = end + 1;
    }
    return rows;
  }

  // Every stored row is one of the expected lines, each once, with each field under its own
  // column (and the columns a shorter line lacks empty).
  void ExpectStoredExactly(std::vector<std::string> expected) {
    std::vector<std::string> stored;
    for (const auto& [text, columns] : StoredRows()) {
      stored.push_back(text);
      const std::string ended = text + "\r\n";
      record::CsvReader reader(ended);
      record::CsvRecord parsed;
      bool damaged = false;
      ASSERT_TRUE(reader.Next(parsed, damaged));
      ASSERT_EQ(columns.size(), static_cast<std::size_t>(record::kColumnCount));
      for (std::size_t i = 0; i < columns.size(); ++i) {
        EXPECT_EQ(columns[i], i < parsed.fields.size() ? parsed.fields[i] : "\x1d")
            << "column " << record::kColumnNames[i] << " of " << text;
      }
    }
    std::sort(stored.begin(), stored.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(stored, expected);
  }

  // The record lines of the folder's files (and of files moved out of it), from the header on.
  static std::vector<std::string> LinesOf(const std::vector<fs::path>& files) {
    std::vector<std::string> lines;
    for (const fs::path& file : files) {
      std::string text = ReadAll(file);
      text.erase(0, text.find("\r\n") + 2);
      for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) break;
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
      }
    }
    return lines;
  }

  PgCluster db_;
  image::testing_files::TempDir dir_;
  int made_ = 0;
};

// One history: what happens to the folder while senders run, and what must come of it.
struct History {
  const char* name;
  // Makes the history; returns the lines that must be stored (each once).
  std::function<std::vector<std::string>(StoreFixture&)> live;
  bool drained = true;                 // the last sender's Drain()
  std::vector<int> conflicts = {};     // lines told as conflicts
  std::vector<int> recordErrors = {};  // lines (0: the file) told as not stored
};

class RecordHistories : public StoreFixture, public ::testing::WithParamInterface<History> {
 public:
  // Gives the test's steps to a history.
  using StoreFixture::Append;
  using StoreFixture::LinesOf;
  using StoreFixture::Sender;
  fs::path Dir() const { return dir_.path(); }
  void Keep(std::unique_ptr<RecordSender> sender) { running_ = std::move(sender); }
  RecordSender& Running() { return *running_; }
  std::unique_ptr<RecordSender> running_;
};

std::vector<History> Histories() {
  return {
      {"RotatedWhileTheSenderRuns",
       [](StoreFixture& f) {
         auto& t = static_cast<RecordHistories&>(f);
         t.Keep(t.Sender());
         t.Append(kDay, 5);
         EXPECT_TRUE(t.Running().Drain(kDrain));
         // Renamed away as logrotate does; the writer begins a new file of the same name, with
         // longer lines than the first.
         fs::rename(t.Dir() / kDay, t.Dir() / (kDay + ".1"));
         t.Append(kDay, 8);
         return t.LinesOf({t.Dir() / (kDay + ".1"), t.Dir() / kDay});
       }},
      {"RotatedBetweenRuns",
       [](StoreFixture& f) {
         auto& t = static_cast<RecordHistories&>(f);
         t.Append(kDay, 5);
         EXPECT_TRUE(t.Sender()->Drain(kDrain));
         fs::rename(t.Dir() / kDay, t.Dir() / (kDay + ".1"));
         t.Append(kDay, 8);
         return t.LinesOf({t.Dir() / (kDay + ".1"), t.Dir() / kDay});
       }},
      {"RenamedToAnotherRecordName",
       [](StoreFixture& f) {
         // The same file under a second record name is the same file: stored once.
         auto& t = static_cast<RecordHistories&>(f);
         t.Append(kDay, 4);
         EXPECT_TRUE(t.Sender()->Drain(kDrain));
         fs::rename(t.Dir() / kDay, t.Dir() / "Production_2026-12-15-morning.csv");
         t.Append("Production_2026-12-15-morning.csv", 2);
         return t.LinesOf({t.Dir() / "Production_2026-12-15-morning.csv"});
       }},
      {"ReplacedByABackupOfAnotherFile",
       [](StoreFixture& f) {
         // Today's file moved aside, a backup of another run restored under its name: both
         // reach the database, each under its own identity.
         auto& t = static_cast<RecordHistories&>(f);
         t.Append("Production_2026-12-14.csv", 4);
         fs::rename(t.Dir() / "Production_2026-12-14.csv", t.Dir() / "backup.csv");
         t.Append(kDay, 6);
         EXPECT_TRUE(t.Sender()->Drain(kDrain));
         fs::rename(t.Dir() / kDay, t.Dir() / "Production_2026-12-15-today.csv");
         fs::copy_file(t.Dir() / "backup.csv", t.Dir() / kDay);
         return t.LinesOf({t.Dir() / "Production_2026-12-15-today.csv", t.Dir() / kDay});
       }},
      {"RestoredOverItselfFromAnOlderCopy",
       [](StoreFixture& f) {
         // Copied over in place (the same inode, shorter): read again, nothing new, nothing
         // twice.
         auto& t = static_cast<RecordHistories&>(f);
         t.Append(kDay, 3);
         const std::string older = ReadAll(t.Dir() / kDay);
         t.Append(kDay, 4);
         const std::vector<std::string> lines = t.LinesOf({t.Dir() / kDay});
         EXPECT_TRUE(t.Sender()->Drain(kDrain));
         std::ofstream(t.Dir() / kDay, std::ios::binary | std::ios::trunc) << older;
         return lines;
       }},
      {"CutShortAndWrittenOn",
       [](StoreFixture& f) {
         // Lines 2..7 stored; the file cut back to lines 2..4 and written on: its new lines
         // 5..6 have keys that hold the old ones. Told as conflicts; the old ones stay.
         auto& t = static_cast<RecordHistories&>(f);
         t.Append(kDay, 3);
         const std::string older = ReadAll(t.Dir() / kDay);
         t.Append(kDay, 3);
         const std::vector<std::string> stored = t.LinesOf({t.Dir() / kDay});
         EXPECT_TRUE(t.Sender()->Drain(kDrain));
         std::ofstream(t.Dir() / kDay, std::ios::binary | std::ios::trunc) << older;
         t.Append(kDay, 2);
         return stored;
       },
       false,
       {5, 6}},
      {"CutShortAndWrittenOnPastWhereItWas",
       [](StoreFixture& f) {
         // The same, with more new lines than were cut: the file is longer than where the
         // sender had taken it, but what stands there is no longer what it stored. Lines 5..7
         // are conflicts; lines 8..12 are new and stored.
         auto& t = static_cast<RecordHistories&>(f);
         t.Append(kDay, 3);
         const std::string older = ReadAll(t.Dir() / kDay);
         t.Append(kDay, 3);
         std::vector<std::string> lines = t.LinesOf({t.Dir() / kDay});
         EXPECT_TRUE(t.Sender()->Drain(kDrain));
         std::ofstream(t.Dir() / kDay, std::ios::binary | std::ios::trunc) << older;
         t.Append(kDay, 8);
         const std::vector<std::string> now = t.LinesOf({t.Dir() / kDay});
         lines.insert(lines.end(), now.end() - 5, now.end());
         return lines;
       },
       false,
       {5, 6, 7}},
      {"TruncatedToNothingAndBegunAgain",
       [](StoreFixture& f) {
         auto& t = static_cast<RecordHistories&>(f);
         t.Append(kDay, 5);
         std::vector<std::string> lines = t.LinesOf({t.Dir() / kDay});
         EXPECT_TRUE(t.Sender()->Drain(kDrain));
         // Emptied in place (the same inode) and begun again with a header.
         std::ofstream(t.Dir() / kDay, std::ios::binary | std::ios::trunc)
             << Header(record::kColumnCount);
         t.Append(kDay, 3);
         for (const std::string& line : t.LinesOf({t.Dir() / kDay})) lines.push_back(line);
         return lines;
       }},
      {"ADamagedLastLine",
       [](StoreFixture& f) {
         auto& t = static_cast<RecordHistories&>(f);
         t.Append(kDay, 3);
         std::vector<std::string> lines = t.LinesOf({t.Dir() / kDay});
         std::ofstream(t.Dir() / kDay, std::ios::binary | std::ios::app) << "0x0001,0x0002,st\r\n";
         return lines;
       },
       false,
       {},
       {5}},
      {"AnUnreadableFileBesideAGoodOne",
       [](StoreFixture& f) {
         // Without read rights; as root, who reads every file, one of another user's.
         auto& t = static_cast<RecordHistories&>(f);
         t.Append("Production_2026-12-14.csv", 2);
         t.Append(kDay, 3);
         const fs::path other = t.Dir() / "Production_2026-12-14.csv";
         if (::geteuid() != 0) {
           fs::permissions(other, fs::perms::none);
         } else {
           static testing_support::OtherUser user;
           if (!user.Made()) ADD_FAILURE() << user.Why();
           EXPECT_EQ(::chown(other.c_str(), user.Uid(), user.Gid()), 0);
         }
         return t.LinesOf({t.Dir() / kDay});
       },
       false,
       {},
       {0}},
      {"BegunByAnEarlierVersion",
       [](StoreFixture& f) {
         // Fifteen columns in the header and its first lines; today's lines appended.
         auto& t = static_cast<RecordHistories&>(f);
         std::ofstream(t.Dir() / kDay, std::ios::binary) << Header(15);
         t.Append(kDay, 2, 15);
         t.Append(kDay, 3);
         return t.LinesOf({t.Dir() / kDay});
       }},
  };
}

TEST_P(RecordHistories, EveryLineOfEveryFileIsStoredOnceUnderItsColumns) {
  const History& h = GetParam();
  const std::vector<std::string> expected = h.live(*this);
  if (HasFatalFailure()) return;
  auto last = Sender();
  EXPECT_EQ(last->Drain(kDrain), h.drained);
  last->Stop();
  if (running_) running_->Stop();
  ExpectStoredExactly(expected);

  std::vector<int> conflicts, recordErrors;
  std::vector<DbEvent> events = last->TakeEvents();
  if (running_) {
    for (DbEvent& event : running_->TakeEvents()) events.push_back(event);
  }
  for (const DbEvent& event : events) {
    if (event.file.empty()) continue;
    if (event.state == DbState::kConflict) {
      conflicts.push_back(event.line);
      EXPECT_EQ(event.file, (dir_ / kDay).string());
      EXPECT_NE(event.text.find("stored already with other content"), std::string::npos)
          << event.text;
    } else {
      recordErrors.push_back(event.line);
    }
  }
  std::sort(conflicts.begin(), conflicts.end());
  conflicts.erase(std::unique(conflicts.begin(), conflicts.end()), conflicts.end());
  EXPECT_EQ(conflicts, h.conflicts);
  EXPECT_EQ(recordErrors, h.recordErrors);
}

INSTANTIATE_TEST_SUITE_P(Histories, RecordHistories, ::testing::ValuesIn(Histories()),
                         [](const ::testing::TestParamInfo<History>& info) {
                           return std::string(info.param.name);
                         });

// Someone with the right to insert stored rows under a station's key before the station did:
// the station's own lines under those keys are conflicts, told with file and line, and the
// rows stay as they are; the station's other lines are stored.
TEST_F(StoreFixture, AForgedRowUnderAStationsKeyIsAConflict) {
  Append(kDay, 2);
  {
    auto first = Sender();
    ASSERT_TRUE(first->Drain(kDrain));
  }
  const std::string fileId = db_.Query("SELECT file_id FROM production_record LIMIT 1");
  ASSERT_EQ(db_.Exec("INSERT INTO production_record (station, file, file_id, line, unit, record, "
                     "line_sha256) VALUES ('A', '" +
                     kDay + "', '" + fileId + "', 4, 'forged', 'forged', 'x')"),
            "");
  Append(kDay, 3);  // lines 4, 5, 6
  auto sender = Sender();
  EXPECT_FALSE(sender->Drain(kDrain));
  sender->Stop();
  bool told = false;
  for (const DbEvent& event : sender->TakeEvents()) {
    if (event.state != DbState::kConflict) continue;
    told = true;
    EXPECT_EQ(event.file, (dir_ / kDay).string());
    EXPECT_EQ(event.line, 4);
  }
  EXPECT_TRUE(told);
  EXPECT_EQ(db_.Query("SELECT record FROM production_record WHERE line = 4"), "forged");
  EXPECT_EQ(db_.Query("SELECT count(*) FROM production_record"), "5");
  // Told again by a later run: the line is still not stored.
  auto later = Sender();
  EXPECT_FALSE(later->Drain(kDrain));
}

// A database prepared with db init: each station's login ships its own lines; one that ships
// under another station's name is refused with the reason and stores nothing; neither can
// change or remove a stored row (the server says no, not the program).
TEST_F(StoreFixture, StationLoginsStoreOnlyTheirOwnLinesAndChangeNothing) {
  ASSERT_EQ(InitDatabaseAt(db_.ConnInfo()), "");
  ASSERT_EQ(InitDatabaseAt(db_.ConnInfo()), "") << "run again, it sets the same rights";
  ASSERT_EQ(db_.Exec("CREATE ROLE line_a LOGIN; CREATE ROLE line_b LOGIN; "
                     "GRANT velmir_station TO line_a, line_b"),
            "");
  std::string notice;
  ASSERT_EQ(AddStationAt(db_.ConnInfo(), "A", "line_a", notice), "");
  EXPECT_EQ(notice, "");
  ASSERT_EQ(AddStationAt(db_.ConnInfo(), "B", "line_b", notice), "");
  EXPECT_NE(AddStationAt(db_.ConnInfo(), "A", "line_b", notice).find("mapped to the login line_a"),
            std::string::npos);
  EXPECT_NE(AddStationAt(db_.ConnInfo(), "C", "nobody_here", notice).find("CREATE ROLE"),
            std::string::npos);

  Append(kDay, 4);
  auto a = Sender("A", db_.ConnInfo("line_a"));
  ASSERT_TRUE(a->Drain(kDrain));
  a->Stop();
  for (const DbEvent& event : a->TakeEvents()) {
    EXPECT_EQ(event.text.find("every login"), std::string::npos) << "a guarded database";
  }
  auto b = Sender("B", db_.ConnInfo("line_b"));
  ASSERT_TRUE(b->Drain(kDrain));
  b->Stop();
  EXPECT_EQ(db_.Query("SELECT count(*) FROM production_record WHERE station = 'A'"), "4");
  EXPECT_EQ(db_.Query("SELECT count(*) FROM production_record WHERE station = 'B'"), "4");

  // B pretending to be A.
  Append(kDay, 1);
  auto pretender = Sender("A", db_.ConnInfo("line_b"));
  EXPECT_FALSE(pretender->Drain(milliseconds(1500)));
  pretender->Stop();
  bool refused = false;
  for (const DbEvent& event : pretender->TakeEvents()) {
    EXPECT_NE(event.state, DbState::kUp) << event.text;
    if (event.state == DbState::kRefused) {
      refused = true;
      EXPECT_NE(event.text.find("the login line_b may not store lines of station A"),
                std::string::npos)
          << event.text;
    }
  }
  EXPECT_TRUE(refused);
  EXPECT_EQ(db_.Query("SELECT count(*) FROM production_record WHERE station = 'A'"), "4");

  // What the server itself refuses, whatever a program does.
  const std::string asB = db_.ConnInfo("line_b");
  const std::string fileId =
      db_.Query("SELECT file_id FROM production_record WHERE station = 'A' LIMIT 1");
  EXPECT_NE(ExecAs(asB,
                   "INSERT INTO production_record (station, file, file_id, line, record, "
                   "line_sha256) VALUES ('A', 'f', '" +
                       fileId + "', 99, 'x', 'x')")
                .find("row-level security"),
            std::string::npos);
  for (const std::string& login : {std::string("line_a"), std::string("line_b")}) {
    for (const char* change :
         {"UPDATE production_record SET unit = 'x'", "DELETE FROM production_record",
          "TRUNCATE production_record", "UPDATE record_file SET header = 'x'",
          "DELETE FROM velmir_station_login"}) {
      EXPECT_NE(ExecAs(db_.ConnInfo(login), change).find("permission denied"), std::string::npos)
          << login << ": " << change;
    }
  }
  EXPECT_EQ(db_.Query("SELECT count(*) FROM production_record WHERE unit = 'x'"), "0");
  // Each reads only its own station's rows.
  EXPECT_EQ(ExecAs(db_.ConnInfo("line_a"), "SELECT station FROM production_record"), "");

  // The owner's report still reads every station.
  record::RecordSet set;
  ASSERT_EQ(ReadStoredRecords(db_.ConnInfo(), set), "");
  EXPECT_EQ(set.rows.size(), 8U);
}

// Made by a station's own login on first use, the database is said once to let every login
// change every row.
TEST_F(StoreFixture, TablesMadeOnFirstUseSayOnceThatAnyLoginMayChangeThem) {
  Append(kDay, 2);
  auto sender = Sender();
  ASSERT_TRUE(sender->Drain(kDrain));
  Append(kDay, 2);
  ASSERT_TRUE(sender->Drain(kDrain));
  sender->Stop();
  int said = 0;
  for (const DbEvent& event : sender->TakeEvents()) {
    if (event.text.find("without velmir-cli db init") != std::string::npos) ++said;
  }
  EXPECT_EQ(said, 1);
}

// A statement that waits on the server (here for a lock the test holds) is given up at once
// by Stop(), rather than when the lock goes.
TEST_F(StoreFixture, StopEndsAStatementThatWaitsOnTheServerAtOnce) {
  Append(kDay, 2);
  {
    auto first = Sender();
    ASSERT_TRUE(first->Drain(kDrain));
  }
  std::unique_ptr<PGconn, void (*)(PGconn*)> holder(PQconnectdb(db_.ConnInfo().c_str()), PQfinish);
  ASSERT_EQ(PQstatus(holder.get()), CONNECTION_OK);
  PQclear(PQexec(holder.get(), "BEGIN; LOCK TABLE production_record IN ACCESS EXCLUSIVE MODE"));
  Append(kDay, 3);
  auto sender = Sender();
  // Until the sender's insert waits for the lock.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (db_.Query("SELECT count(*) FROM pg_locks WHERE NOT granted") == "0" &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  ASSERT_NE(db_.Query("SELECT count(*) FROM pg_locks WHERE NOT granted"), "0");
  const auto before = std::chrono::steady_clock::now();
  sender->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, milliseconds(500));
  PQclear(PQexec(holder.get(), "ROLLBACK"));
  holder.reset();
  // Nothing of the given-up batch is stored; the next sender stores it once.
  auto next = Sender();
  ASSERT_TRUE(next->Drain(kDrain));
  EXPECT_EQ(db_.Query("SELECT count(*) FROM production_record"), "5");
}

}  // namespace
}  // namespace velmir::store
