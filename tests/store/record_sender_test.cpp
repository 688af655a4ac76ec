// The sender that carries the production record to PostgreSQL, against a private server:
// every line arrives once and in order whatever the server does meanwhile, a refused login
// or an unknown schema is told and nothing is written, a station without disk space still
// ships what its record holds, and two stations share one database.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "record/production_record.h"
#include "record/record_columns.h"
#include "store/conninfo.h"
#include "store/db_report.h"
#include "store/record_sender.h"
#include "tests/image/temp_dir.h"
#include "tests/support/other_user.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/scratch_mount.h"

namespace velmir::store {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing_support::PgCluster;

constexpr milliseconds kDrain{30000};

record::ProductionEntry Chip(int channel, int total, const std::string& unit = "Velmir200-MT V14") {
  record::ProductionEntry entry;
  entry.isoTime = "2026-12-15T10:00:00+01:00";
  entry.channel = channel;
  entry.port = "sim" + std::to_string(channel);
  entry.unitName = unit;
  entry.resultCode = total % 7 == 0 ? 0x31 : 6;
  entry.resultText = entry.resultCode == 6 ? "Successed!" : "Failed : Error=0x31!";
  entry.totalOk = total;
  entry.identity = {"line-1", "Anna", "WO-1"};
  entry.job = record::JobFingerprint{"MT5725xx",           16000, 0x1234, 0x5678, 0x9ABC,
                                     std::string(64, 'f'), 1000,  8};
  return entry;
}

class Station {
 public:
  explicit Station(fs::path folder) : folder_(std::move(folder)) {}
  // count more lines, eight units taking turns; "" or what failed.
  std::string Produce(int count) {
    for (int i = 0; i < count; ++i) {
      ++made_;
      if (std::string error = record_.Append(folder_, Chip(1 + made_ % 8, made_)); !error.empty()) {
        return error;
      }
    }
    return {};
  }
  int Made() const { return made_; }
  const fs::path& Folder() const { return folder_; }

 private:
  fs::path folder_;
  record::ProductionRecordFile record_;
  int made_ = 0;
};

class RecordSenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!db_.Available()) GTEST_SKIP() << db_.Why();
    ASSERT_TRUE(db_.Start());
  }

  std::unique_ptr<RecordSender> Sender(const fs::path& folder, const std::string& station = "A",
                                       std::string conninfo = {}) {
    SenderConfig config;
    config.conninfo = conninfo.empty() ? db_.ConnInfo() : std::move(conninfo);
    config.folder = folder;
    config.station = station;
    config.poll = milliseconds(50);
    config.retryFirst = milliseconds(100);
    config.retryMax = milliseconds(400);
    config.retryPermanent = milliseconds(150);
    config.batchLines = 7;  // several transactions even for a few lines
    auto sender = std::make_unique<RecordSender>(std::move(config));
    sender->Start();
    return sender;
  }

  int Rows(const std::string& where = "true") {
    const std::string n = db_.Query("SELECT count(*) FROM production_record WHERE " + where);
    return n.empty() ? -1 : std::stoi(n);
  }

  // The stored lines of a station's day in line order equal the CSV's record lines.
  void ExpectSameAsCsv(const Station& station, const std::string& name) {
    const std::string csv = db_.Query(
        "SELECT string_agg(record, E'\\r\\n' ORDER BY line) || E'\\r\\n' FROM production_record "
        "WHERE station = '" +
        name + "'");
    std::ifstream in(station.Folder() / "Production_2026-12-15.csv", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    text.erase(0, text.find("\r\n") + 2);  // the header
    EXPECT_EQ(csv, text);
  }

  static bool WaitingBecomes(const RecordSender& sender, std::uint64_t lines) {
    for (int i = 0; i < 200 && sender.LinesWaiting() != lines; ++i) {
      std::this_thread::sleep_for(milliseconds(25));
    }
    return sender.LinesWaiting() == lines;
  }

  static bool Saw(const std::vector<DbEvent>& events, DbState state, const std::string& part) {
    for (const DbEvent& event : events) {
      if (event.state == state && event.text.find(part) != std::string::npos) return true;
    }
    return false;
  }

  PgCluster db_;
  image::testing_files::TempDir dir_;
};

TEST_F(RecordSenderTest, EightUnitsLinesArriveOnceAndInOrder) {
  Station station(dir_.path());
  ASSERT_EQ(station.Produce(200), "");
  auto sender = Sender(dir_.path());
  ASSERT_TRUE(sender->Drain(kDrain));
  EXPECT_EQ(Rows(), 200);
  ExpectSameAsCsv(station, "A");
  EXPECT_EQ(db_.Query("SELECT count(DISTINCT channel) FROM production_record"), "8");
  EXPECT_EQ(db_.Query("SELECT operator || '/' || work_order || '/' || sn_increment FROM "
                      "production_record WHERE line = 2"),
            "Anna/WO-1/8");
  // Lines written while it runs follow.
  ASSERT_EQ(station.Produce(30), "");
  ASSERT_TRUE(sender->Drain(kDrain));
  EXPECT_EQ(Rows(), 230);
  const std::vector<DbEvent> events = sender->TakeEvents();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().linesStored, 230U);
  sender->Stop();

  // A new sender resumes from the kept position; without it, it sends again and the key
  // stores each line once.
  auto again = Sender(dir_.path());
  ASSERT_TRUE(again->Drain(kDrain));
  again->Stop();
  EXPECT_EQ(again->TakeEvents().back().linesStored, 0U);
  fs::remove(dir_ / ".Production_2026-12-15.csv.sent");
  auto forgetful = Sender(dir_.path());
  ASSERT_TRUE(forgetful->Drain(kDrain));
  forgetful->Stop();
  EXPECT_EQ(forgetful->TakeEvents().back().linesStored, 0U) << "lines sent again count once";
  EXPECT_EQ(Rows(), 230);
  ExpectSameAsCsv(station, "A");
}

TEST_F(RecordSenderTest, AServerStoppedMidProductionGetsEveryLineOnceWhenBack) {
  Station station(dir_.path());
  auto sender = Sender(dir_.path());
  ASSERT_EQ(station.Produce(40), "");
  ASSERT_TRUE(sender->Drain(kDrain));
  db_.Stop();
  // Production goes on while the database is away: nothing waits for it.
  const auto before = std::chrono::steady_clock::now();
  ASSERT_EQ(station.Produce(60), "");
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  EXPECT_FALSE(sender->Drain(milliseconds(600)));
  // The lines past the position are counted as waiting while the database is away.
  EXPECT_TRUE(WaitingBecomes(*sender, 60)) << sender->LinesWaiting();
  ASSERT_TRUE(db_.Start());
  ASSERT_TRUE(sender->Drain(kDrain));
  EXPECT_TRUE(WaitingBecomes(*sender, 0)) << sender->LinesWaiting();
  EXPECT_EQ(Rows(), 100);
  EXPECT_EQ(db_.Query("SELECT count(DISTINCT line) FROM production_record"), "100");
  ExpectSameAsCsv(station, "A");
  const std::vector<DbEvent> events = sender->TakeEvents();
  EXPECT_TRUE(Saw(events, DbState::kDown, ""));
  EXPECT_EQ(events.back().state, DbState::kUp);
}

// A database never reached: every line of a record without a position waits (its header is
// no line), and lines appended meanwhile, in whatever file, are counted as they come.
TEST_F(RecordSenderTest, LinesNeverSentAreCountedAsWaiting) {
  db_.Stop();
  Station station(dir_.path());
  ASSERT_EQ(station.Produce(4), "");
  auto sender = Sender(dir_.path());
  EXPECT_TRUE(WaitingBecomes(*sender, 4)) << sender->LinesWaiting();
  ASSERT_EQ(station.Produce(2), "");
  std::ofstream(dir_.path() / "Production_2026-12-16.csv", std::ios::binary)
      << "time,channel,result_code\r\n2026-12-16T08:00:00+01:00,1,6\r\n";
  EXPECT_TRUE(WaitingBecomes(*sender, 7)) << sender->LinesWaiting();
  sender->Stop();
}

TEST_F(RecordSenderTest, ARefusedLoginIsToldWithoutItsPassword) {
  Station station(dir_.path());
  ASSERT_EQ(station.Produce(3), "");
  auto sender = Sender(dir_.path(), "A", db_.ConnInfo("intruder") + " password=Hush-9931");
  EXPECT_FALSE(sender->Drain(milliseconds(1500)));
  sender->Stop();
  const std::vector<DbEvent> events = sender->TakeEvents();
  ASSERT_FALSE(events.empty());
  EXPECT_TRUE(Saw(events, DbState::kDown, "intruder")) << events.front().text;
  for (const DbEvent& event : events) {
    EXPECT_EQ(event.text.find("Hush-9931"), std::string::npos) << event.text;
  }
  EXPECT_EQ(sender->Database().find("Hush"), std::string::npos);
  EXPECT_EQ(db_.Query("SELECT to_regclass('production_record') IS NULL"), "t");
}

TEST_F(RecordSenderTest, AnUnknownSchemaIsRefusedAndLeftAlone) {
  ASSERT_EQ(db_.Exec("CREATE TABLE velmir_schema (version integer); "
                     "INSERT INTO velmir_schema VALUES (99)"),
            "");
  Station station(dir_.path());
  ASSERT_EQ(station.Produce(3), "");
  auto sender = Sender(dir_.path());
  EXPECT_FALSE(sender->Drain(milliseconds(1000)));
  sender->Stop();
  EXPECT_TRUE(Saw(sender->TakeEvents(), DbState::kRefused, "schema version 99 is not known"));
  EXPECT_EQ(db_.Query("SELECT to_regclass('production_record') IS NULL"), "t");
  record::RecordSet set;
  EXPECT_NE(ReadStoredRecords(db_.ConnInfo(), set).find("not known"), std::string::npos);
}

// A database of the version before the job columns: the first login that may alter it adds
// them, keeps the rows it holds and stores the new lines under every column.
TEST_F(RecordSenderTest, AVersionTwoDatabaseGainsTheJobColumnsAndKeepsItsRows) {
  Station station(dir_.path());
  ASSERT_EQ(station.Produce(3), "");
  {
    auto first = Sender(dir_.path());
    ASSERT_TRUE(first->Drain(kDrain));
  }
  ASSERT_EQ(db_.Exec("ALTER TABLE production_record DROP COLUMN job_name, DROP COLUMN job_id; "
                     "UPDATE velmir_schema SET version = 2"),
            "");
  ASSERT_EQ(station.Produce(2), "");
  auto sender = Sender(dir_.path());
  ASSERT_TRUE(sender->Drain(kDrain));
  sender->Stop();
  EXPECT_EQ(db_.Query("SELECT version FROM velmir_schema"), "3");
  EXPECT_EQ(db_.Query("SELECT count(*) FROM production_record"), "5");
  EXPECT_EQ(db_.Query("SELECT count(*) FROM information_schema.columns WHERE table_name = "
                      "'production_record' AND column_name IN ('job_name', 'job_id')"),
            "2");
}

// A login without the rights the sender needs beyond INSERT: refused with the server's reason
// and the right it lacks, said once however often it is tried again, nothing written.
TEST_F(RecordSenderTest, AMissingRightIsToldOnceWithItsReason) {
  Station station(dir_.path());
  ASSERT_EQ(station.Produce(3), "");
  {
    auto owner = Sender(dir_.path(), "B");
    ASSERT_TRUE(owner->Drain(kDrain));
  }
  ASSERT_EQ(db_.Exec("CREATE ROLE clerk LOGIN; GRANT INSERT ON production_record TO clerk"), "");
  auto sender = Sender(dir_.path(), "A", db_.ConnInfo("clerk"));
  EXPECT_FALSE(sender->Drain(milliseconds(1200)));
  sender->Stop();
  int refusals = 0;
  for (const DbEvent& event : sender->TakeEvents()) {
    EXPECT_NE(event.state, DbState::kUp) << event.text;
    if (event.state != DbState::kRefused) continue;
    ++refusals;
    EXPECT_NE(event.text.find("cannot read the schema version: ERROR:"), std::string::npos)
        << event.text;
    EXPECT_NE(event.text.find("needs SELECT on velmir_schema"), std::string::npos) << event.text;
  }
  EXPECT_EQ(refusals, 1);
  EXPECT_EQ(Rows("station = 'A'"), 0);
}

// The station's disk fills up: the lines its record holds still go, their position cannot
// be kept (said once), and sending them again later stores nothing twice.
TEST_F(RecordSenderTest, AFullDiskOnTheStationStillShipsWhatTheRecordHolds) {
  testing_support::ScratchMount disk(dir_ / "disk", "256k");
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
  Station station(disk.path());
  ASSERT_EQ(station.Produce(50), "");
  disk.Fill();
  // The file's last block may still take a line or two; then the record cannot grow.
  int written = 50;
  while (written < 1000 && station.Produce(1).empty()) ++written;
  ASSERT_LT(written, 1000) << "the disk never filled";
  auto sender = Sender(disk.path());
  ASSERT_TRUE(sender->Drain(kDrain));
  sender->Stop();
  EXPECT_EQ(Rows(), written);
  EXPECT_TRUE(Saw(sender->TakeEvents(), DbState::kUp, "position not kept"));
  auto again = Sender(disk.path());
  ASSERT_TRUE(again->Drain(kDrain));
  EXPECT_EQ(Rows(), written);
}

// Two stations meet an empty database at once: the tables are made once, and every line of
// both arrives under its station; the report across stations counts them all.
TEST_F(RecordSenderTest, TwoStationsWriteToOneDatabaseAtOnce) {
  Station a(dir_ / "a"), b(dir_ / "b");
  fs::create_directories(a.Folder());
  fs::create_directories(b.Folder());
  ASSERT_EQ(a.Produce(120), "");
  ASSERT_EQ(b.Produce(80), "");
  auto senderA = Sender(a.Folder(), "A");
  auto senderB = Sender(b.Folder(), "B");
  std::thread more([&] { EXPECT_EQ(a.Produce(40), ""); });
  more.join();
  ASSERT_TRUE(senderA->Drain(kDrain));
  ASSERT_TRUE(senderB->Drain(kDrain));
  EXPECT_EQ(Rows("station = 'A'"), 160);
  EXPECT_EQ(Rows("station = 'B'"), 80);
  ExpectSameAsCsv(a, "A");
  ExpectSameAsCsv(b, "B");
  EXPECT_EQ(db_.Query("SELECT count(*) FROM velmir_schema"), "1");

  record::RecordSet set;
  ASSERT_EQ(ReadStoredRecords(db_.ConnInfo(), set), "");
  EXPECT_EQ(set.rows.size(), 240U);
  EXPECT_TRUE(set.problems.empty());
}

// Record files the sender cannot store whole: each problem is a record event naming the file
// and line, the pass is not clean (Drain false, at once rather than after the limit), and what
// can be stored is stored under its own columns.
struct HistoryCase {
  const char* name;
  // Writes the folder's files; may skip (GTEST_SKIP) when the machine cannot make the case.
  std::function<void(const fs::path&)> make;
  int rows = 0;              // stored lines
  bool drained = false;      // Drain() is true
  int problemLine = -1;      // the line the record event names; -1: none
  const char* problem = "";  // part of its text
};

// The header of a version that wrote the first columns of today's.
std::string Header(std::size_t columns) {
  std::string header;
  for (std::size_t i = 0; i < columns; ++i) {
    header += (i == 0 ? "" : ",") + std::string(record::kColumnNames[i]);
  }
  return header;
}

void WriteFile(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
}

std::string Line(int total) {
  return record::ProductionRecordLine(Chip(2, total)) + "\r\n";
}

std::vector<HistoryCase> Histories() {
  const std::string day = "Production_2026-12-15.csv";
  return {
      {"OlderHeader",
       [day](const fs::path& dir) {
         // Begun by a version that wrote the first fifteen columns; today's lines appended.
         WriteFile(dir / day, Header(15) + "\r\n" + Line(1) + Line(2));
       },
       2, true, -1, ""},
      {"DamagedLineInTheMiddle",
       [day](const fs::path& dir) {
         WriteFile(dir / day, Header(22) + "\r\n" + Line(1) + "0x0001,0x0002,st,op\r\n" + Line(3));
       },
       2, false, 3, "does not match the header's columns"},
      {"UnendedLastLine",
       [day](const fs::path& dir) {
         WriteFile(dir / day, Header(22) + "\r\n" + Line(1) + "2026-12-15T10:00:00+01:00,2,si");
       },
       1, false, 3, "is not ended"},
      {"UnendedQuoteAtTheEnd",
       [day](const fs::path& dir) {
         WriteFile(dir / day, Header(22) + "\r\n" + Line(1) + "2026-12-15T10:00:00+01:00,\"2\r\n");
       },
       1, false, 3, "is not ended"},
      {"LineEndsInsideQuotedFields",
       [day](const fs::path& dir) {
         // Five lines, then a unit name holding a bare LF and one holding a CR LF: the sender's
         // batch of seven ends after them, so the next batch starts from its own count of the
         // lines inside quotes. The damaged line after them is line 11 of the file.
         std::string text = Header(22) + "\r\n";
         for (int total = 20; total < 25; ++total) {
           text += record::ProductionRecordLine(Chip(2, total)) + "\r\n";
         }
         text += record::ProductionRecordLine(Chip(2, 11, "Unit\nA")) + "\r\n" +
                 record::ProductionRecordLine(Chip(2, 12, "Unit\r\nB")) + "\r\n" +
                 "0x0001,0x0002,st,op\r\n" + Line(1);
         WriteFile(dir / day, text);
       },
       8, false, 11, "does not match the header's columns"},
      {"DamagedHeader", [day](const fs::path& dir) { WriteFile(dir / day, "time,chan"); }, 0, false,
       1, "header line is damaged"},
      {"HeaderOfSomethingElse",
       [day](const fs::path& dir) { WriteFile(dir / day, "a,b,c\r\n1,2,3\r\n"); }, 0, false, 1,
       "no column 'time'"},
      {"Fifo", [day](const fs::path& dir) { ASSERT_EQ(::mkfifo((dir / day).c_str(), 0600), 0); }, 0,
       false, 0, "is not a regular file"},
      {"Folder", [day](const fs::path& dir) { fs::create_directory(dir / day); }, 0, false, 0,
       "is a folder"},
      {"AnotherUsersFile",
       [day](const fs::path& dir) {
         static testing_support::OtherUser other;
         if (!other.Made()) GTEST_SKIP() << other.Why();
         WriteFile(dir / day, Header(22) + "\r\n" + Line(1));
         ASSERT_EQ(::chown((dir / day).c_str(), other.Uid(), other.Gid()), 0);
       },
       0, false, 0, "belongs to another user"},
      {"Unreadable",
       [day](const fs::path& dir) {
         if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
         WriteFile(dir / day, Header(22) + "\r\n" + Line(1));
         fs::permissions(dir / day, fs::perms::none);
       },
       0, false, 0, "cannot be read (Permission denied)"},
  };
}

class RecordHistory : public RecordSenderTest, public ::testing::WithParamInterface<HistoryCase> {};

TEST_P(RecordHistory, EveryProblemIsToldAndTheRestStoredUnderItsColumns) {
  const HistoryCase& c = GetParam();
  c.make(dir_.path());
  if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
  auto sender = Sender(dir_.path());
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(sender->Drain(kDrain), c.drained);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10))
      << "a pass that meets a problem answers at once";
  sender->Stop();
  EXPECT_EQ(Rows(), c.rows);

  // Field by field: every stored line is its CSV line under today's column names.
  for (int total = 1; total <= 3; ++total) {
    const std::string where = "total_ok = '" + std::to_string(total) + "'";
    if (Rows(where) == 0) continue;
    EXPECT_EQ(
        db_.Query("SELECT concat_ws('|', channel, port, unit, chip, line_station, "
                  "operator, work_order, job_sha256, sn_start, sn_increment) FROM "
                  "production_record WHERE " +
                  where),
        "2|sim2|Velmir200-MT V14|MT5725xx|line-1|Anna|WO-1|" + std::string(64, 'f') + "|1000|8");
  }

  std::vector<DbEvent> problems;
  for (DbEvent& event : sender->TakeEvents()) {
    if (!event.file.empty()) problems.push_back(std::move(event));
  }
  if (c.problemLine < 0) {
    EXPECT_TRUE(problems.empty()) << problems.front().text;
    return;
  }
  ASSERT_EQ(problems.size(), 1U) << "told once";
  EXPECT_EQ(problems[0].file, (dir_ / "Production_2026-12-15.csv").string());
  EXPECT_EQ(problems[0].line, c.problemLine);
  EXPECT_NE(problems[0].text.find(c.problem), std::string::npos) << problems[0].text;

  // A later sender (the next run) still finds what was never stored.
  auto later = Sender(dir_.path());
  EXPECT_FALSE(later->Drain(kDrain));
  later->Stop();
  EXPECT_EQ(Rows(), c.rows) << "nothing stored twice";
}

INSTANTIATE_TEST_SUITE_P(Histories, RecordHistory, ::testing::ValuesIn(Histories()),
                         [](const ::testing::TestParamInfo<HistoryCase>& info) {
                           return std::string(info.param.name);
                         });

// TLS with the server's certificate checked in full (its authority and its host name): with
// the test's own authority the lines arrive; with another authority, or under a host name
// the certificate does not name, the connection is refused with the reason and the lines
// wait.
TEST_F(RecordSenderTest, VerifiesTheServersCertificateInFull) {
  const fs::path pki = dir_ / "pki";
  fs::create_directories(pki);
  const std::string p = pki.string();
  auto run = [](const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
  };
  std::ofstream(pki / "server.ext") << "subjectAltName=DNS:localhost\n";
  for (const char* ca : {"ca", "other"}) {
    ASSERT_TRUE(run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=velmir-test-" +
                    std::string(ca) + " -keyout " + p + "/" + ca + ".key -out " + p + "/" + ca +
                    ".crt"))
        << "openssl could not make the authority";
  }
  ASSERT_TRUE(run("openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout " + p +
                  "/server.key -out " + p + "/server.csr"));
  ASSERT_TRUE(run("openssl x509 -req -days 2 -in " + p + "/server.csr -CA " + p +
                  "/ca.crt -CAkey " + p + "/ca.key -CAcreateserial -extfile " + p +
                  "/server.ext -out " + p + "/server.crt"));
  db_.Stop();
  ASSERT_EQ(db_.UseTls(pki / "server.crt", pki / "server.key"), "");
  ASSERT_TRUE(db_.Start());

  const fs::path folder = dir_ / "station";
  fs::create_directories(folder);
  Station station(folder);
  ASSERT_EQ(station.Produce(12), "");
  const std::string verify = " sslmode=verify-full sslrootcert=";
  struct Refusal {
    std::string conninfo;
    const char* reason;
  };
  for (const Refusal& refusal : {Refusal{db_.TcpConnInfo("localhost") + verify + p + "/other.crt",
                                         "certificate verify failed"},
                                 Refusal{db_.TcpConnInfo("db.example") + verify + p + "/ca.crt",
                                         "does not match host name"}}) {
    auto sender = Sender(folder, "A", refusal.conninfo);
    EXPECT_FALSE(sender->Drain(milliseconds(1500)));
    sender->Stop();
    const std::vector<DbEvent> events = sender->TakeEvents();
    EXPECT_TRUE(Saw(events, DbState::kDown, refusal.reason))
        << (events.empty() ? std::string("no event") : events.back().text);
    EXPECT_EQ(db_.Query("SELECT to_regclass('production_record') IS NULL"), "t");
  }
  auto sender = Sender(folder, "A", db_.TcpConnInfo("localhost") + verify + p + "/ca.crt");
  ASSERT_TRUE(sender->Drain(kDrain));
  EXPECT_EQ(Rows(), 12);
  EXPECT_EQ(db_.Query("SELECT ssl FROM pg_stat_ssl WHERE pid <> pg_backend_pid() AND ssl LIMIT 1"),
            "t")
      << "the sender's connection is encrypted";
}

// A server that takes the connection and never answers (a hung host): Stop() gives the
// connect up at once rather than after the connect time, here a minute.
TEST(RecordSenderStop, EndsAConnectUnderWayAtOnce) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const image::testing_files::TempDir dir;
  SenderConfig config;
  config.conninfo = "host=127.0.0.1 port=" + std::to_string(ntohs(address.sin_port)) +
                    " dbname=line user=velmir connect_timeout=60";
  config.folder = dir.path();
  config.station = "A";
  RecordSender sender(std::move(config));
  sender.Start();
  // The connection is taken by the kernel; the server's answer never comes.
  std::this_thread::sleep_for(milliseconds(300));
  const auto before = std::chrono::steady_clock::now();
  sender.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
  ::close(listener);
}

TEST(ConnInfo, IsShownWithoutSecrets) {
  EXPECT_EQ(ShownDatabase("host=db.example port=5433 dbname=line user=velmir password=s3cret"),
            "velmir@db.example:5433/line");
  EXPECT_EQ(ShownDatabase("postgresql://velmir:s3cret@db.example/line"), "velmir@db.example/line");
  EXPECT_EQ(CheckConnInfo("host=db.example"), "");
  const std::string error = CheckConnInfo("host='s3cret");
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(error.find("s3cret"), std::string::npos);
}

}  // namespace
}  // namespace velmir::store
