// The sender that carries the production record to PostgreSQL, against a private server:
// every line arrives once and in order whatever the server does meanwhile, a refused login
// or an unknown schema is told and nothing is written, a station without disk space still
// ships what its record holds, and two stations share one database.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gang/production/production_record.h"
#include "store/conninfo.h"
#include "store/db_report.h"
#include "store/record_sender.h"
#include "tests/image/temp_dir.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/scratch_mount.h"

namespace velmir::store {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing_support::PgCluster;

constexpr milliseconds kDrain{30000};

gang::ProductionEntry Chip(int channel, int total, const std::string& unit = "Velmir200-MT V14") {
  gang::ProductionEntry entry;
  entry.isoTime = "2026-12-15T10:00:00+01:00";
  entry.channel = channel;
  entry.port = "sim" + std::to_string(channel);
  entry.unitName = unit;
  entry.resultCode = total % 7 == 0 ? 0x31 : 6;
  entry.resultText = entry.resultCode == 6 ? "Successed!" : "Failed : Error=0x31!";
  entry.totalOk = total;
  entry.identity = {"line-1", "Anna", "WO-1"};
  entry.job = gang::JobFingerprint{"MT5725xx",           16000, 0x1234, 0x5678, 0x9ABC,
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
  gang::ProductionRecordFile record_;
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
  ASSERT_TRUE(db_.Start());
  ASSERT_TRUE(sender->Drain(kDrain));
  EXPECT_EQ(Rows(), 100);
  EXPECT_EQ(db_.Query("SELECT count(DISTINCT line) FROM production_record"), "100");
  ExpectSameAsCsv(station, "A");
  const std::vector<DbEvent> events = sender->TakeEvents();
  EXPECT_TRUE(Saw(events, DbState::kDown, ""));
  EXPECT_EQ(events.back().state, DbState::kUp);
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
  gang::RecordSet set;
  EXPECT_NE(ReadStoredRecords(db_.ConnInfo(), set).find("not known"), std::string::npos);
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

  gang::RecordSet set;
  ASSERT_EQ(ReadStoredRecords(db_.ConnInfo(), set), "");
  EXPECT_EQ(set.rows.size(), 240U);
  EXPECT_TRUE(set.problems.empty());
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
