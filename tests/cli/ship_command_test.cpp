// velmir-cli ship against a private PostgreSQL server: the lines a run left in its records
// (it ended while the database was down) are stored by ship, once; ship says 5 while the
// database is away or a line cannot be stored, and 0 only when every line is stored.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "cli/console.h"
#include "cli/db_command.h"
#include "cli/exit_codes.h"
#include "cli/options.h"
#include "cli/ship_command.h"
#include "record/production_record.h"
#include "tests/image/temp_dir.h"
#include "tests/support/pg_cluster.h"

namespace velmir::cli {
namespace {

using testing_support::PgCluster;

std::string Drain(std::FILE* file) {
  std::rewind(file);
  std::string text;
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
    text.push_back(static_cast<char>(c));
  }
  std::fclose(file);
  return text;
}

struct Shipped {
  int code = -1;
  std::string out, err;
};

class Ship : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!db_.Available()) GTEST_SKIP() << db_.Why();
    ASSERT_TRUE(db_.Start());
  }

  // A run's record lines, written as the run writes them.
  void Produce(int count, const char* day = "2026-12-15") {
    for (int i = 0; i < count; ++i) {
      record::ProductionEntry entry;
      entry.isoTime = std::string(day) + "T10:00:00+01:00";
      entry.channel = 1 + made_ % 8;
      entry.port = "sim1";
      entry.unitName = "Velmir200-MT V14";
      entry.resultCode = 6;
      entry.resultText = "Successed!";
      entry.totalOk = ++made_;
      entry.identity.station = "line-3";
      ASSERT_EQ(record_.Append(dir_.path(), entry), "");
    }
    record_.Close();
  }

  Shipped Run(int drainS, bool json = false, const std::string& login = "velmir") {
    CliOptions options = ParseCommandLine({"ship", "--workdir", dir_.path().string(), "--station",
                                           "line-3", "--db-drain", std::to_string(drainS)});
    options.db = db_.ConnInfo(login);
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    Shipped shipped;
    {
      Console console(out, err, json, false);
      shipped.code = RunShip(options, console, nullptr, [] { return false; });
    }
    shipped.out = Drain(out);
    shipped.err = Drain(err);
    return shipped;
  }

  int Rows() { return std::stoi(db_.Query("SELECT count(*) FROM production_record")); }

  PgCluster db_;
  image::testing_files::TempDir dir_;
  record::ProductionRecordFile record_;
  int made_ = 0;
};

TEST_F(Ship, StoresWhatARunLeftBehindOnceAndSaysWhenItCannot) {
  Produce(40);
  Produce(5, "2026-12-16");
  db_.Stop();
  // The database is away: the lines wait, and ship says so.
  const auto before = std::chrono::steady_clock::now();
  const Shipped away = Run(1);
  EXPECT_EQ(away.code, kExitFileError) << away.err;
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(8));
  EXPECT_NE(away.err.find("not every record line is stored"), std::string::npos) << away.err;

  ASSERT_TRUE(db_.Start());
  const Shipped shipped = Run(30);
  EXPECT_EQ(shipped.code, kExitSuccess) << shipped.err;
  EXPECT_NE(shipped.out.find("Every record line is stored"), std::string::npos) << shipped.out;
  EXPECT_EQ(Rows(), 45);
  EXPECT_EQ(db_.Query("SELECT count(DISTINCT station) || ' ' || min(station) FROM "
                      "production_record"),
            "1 line-3");
  // Again: nothing is left, nothing is stored twice.
  EXPECT_EQ(Run(30).code, kExitSuccess);
  EXPECT_EQ(Rows(), 45);

  // A line that can never be stored: named, and ship ends at once with 5.
  {
    std::FILE* file = std::fopen((dir_ / "Production_2026-12-16.csv").c_str(), "ab");
    ASSERT_NE(file, nullptr);
    std::fputs("2026-12-16T11:00:00+01:00,3,torn\r\n", file);
    std::fclose(file);
  }
  Produce(1, "2026-12-16");
  const Shipped damaged = Run(30, true);
  EXPECT_EQ(damaged.code, kExitFileError);
  EXPECT_NE(damaged.out.find("\"what\":\"unsent\""), std::string::npos) << damaged.out;
  EXPECT_NE(damaged.out.find("\"line\":7"), std::string::npos) << damaged.out;
  EXPECT_EQ(Rows(), 46) << "the line after the damaged one is stored";
}

// The owner prepares the database with db init; a station's login that is not mapped to the
// station is refused (status 5, the reason told, nothing stored) until db add-station maps it.
TEST_F(Ship, AStationLoginShipsOnlyOnceTheOwnerMapsItsStation) {
  auto db = [&](std::vector<std::string> words) {
    words.insert(words.begin(), "db");
    CliOptions options = ParseCommandLine(words);
    options.db = db_.ConnInfo();
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    Shipped done;
    {
      Console console(out, err, false, false);
      done.code = RunDb(options, console);
    }
    done.out = Drain(out);
    done.err = Drain(err);
    return done;
  };
  const Shipped init = db({"init"});
  ASSERT_EQ(init.code, kExitSuccess) << init.err;
  EXPECT_NE(init.out.find("velmir_station"), std::string::npos) << init.out;
  const Shipped unknown = db({"add-station", "line-3", "--login", "line_3"});
  EXPECT_EQ(unknown.code, kExitFileError);
  EXPECT_NE(unknown.err.find("CREATE ROLE line_3 LOGIN"), std::string::npos) << unknown.err;
  ASSERT_EQ(db_.Exec("CREATE ROLE line_3 LOGIN; GRANT velmir_station TO line_3"), "");

  Produce(6);
  const Shipped refused = Run(2, true, "line_3");
  EXPECT_EQ(refused.code, kExitFileError);
  EXPECT_NE(refused.out.find("\"state\":\"refused\""), std::string::npos) << refused.out;
  EXPECT_NE(refused.out.find("may not store lines of station line-3"), std::string::npos)
      << refused.out;
  EXPECT_EQ(Rows(), 0);

  const Shipped mapped = db({"add-station", "line-3", "--login", "line_3"});
  ASSERT_EQ(mapped.code, kExitSuccess) << mapped.err;
  const Shipped shipped = Run(30, false, "line_3");
  EXPECT_EQ(shipped.code, kExitSuccess) << shipped.err;
  EXPECT_EQ(Rows(), 6);
}

}  // namespace
}  // namespace velmir::cli
