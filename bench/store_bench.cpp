// The central store's throughput, on a private PostgreSQL server (tests/support/pg_cluster):
//
//  1. Catching up: a record of N lines (default 200,000) stored by the sender, from its start
//     to the end of the pass that stores the last line: lines per second. Beside it, in the
//     same run, the baseline: psql's \copy of the very same rows (every column as the sender
//     stores it, made by the server from the sender's rows, not timed) into the same table,
//     emptied first. The sender must reach half the baseline's rate.
//     Then the same lines as a station's login in a database prepared by db init (printed
//     beside it; row-level security makes every batch go through a staging table).
//  2. Keeping up: eight units at the line's limit (48,000 info packets a second, ten a chip:
//     4,800 record lines a second) modelled as lines appended to the day's record in 10 ms
//     steps for S seconds (default 20) while the sender runs as velmir-cli runs it; the lag
//     is how long after its append each line is in the database (looked at every 20 ms).
//     It must stay under 2 s.
//
// Exits 1 when a result is wrong (rows missing or twice, a line under wrong columns, a figure
// off its target), 2 when the server cannot be run.
//
//   store_bench [--lines N] [--seconds S]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "record/production_record.h"
#include "record/record_columns.h"
#include "store/db_admin.h"
#include "store/db_schema.h"
#include "store/record_sender.h"
#include "tests/support/pg_cluster.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using velmir::testing_support::PgCluster;

bool failed = false;

void Check(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "store_bench: WRONG: %s\n", what.c_str());
  failed = true;
}

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

std::string Header() {
  std::string header;
  for (std::string_view column : velmir::record::kColumnNames) {
    header += (header.empty() ? "" : ",") + std::string(column);
  }
  return header + "\r\n";
}

// Line n of a day of eight units.
std::string Line(long n) {
  velmir::record::ProductionEntry entry;
  char time[96];
  std::snprintf(time, sizeof time, "2026-12-15T%02ld:%02ld:%02ld.%03ld+01:00", 6 + n / 3600000,
                n / 60000 % 60, n / 1000 % 60, n % 1000);
  entry.isoTime = time;
  entry.channel = 1 + static_cast<int>(n % 8);
  entry.port = "/dev/ttyUSB" + std::to_string(entry.channel - 1);
  entry.unitName = "Velmir200-MT V14";
  entry.resultCode = n % 50 == 0 ? 0x31 : 6;
  entry.resultText = entry.resultCode == 6 ? "Successed!" : "Failed : Error=0x31!";
  entry.channelOk = static_cast<int>(n / 8);
  entry.totalOk = static_cast<int>(n);
  entry.identity = {"line-1", "Anna", "WO-4711"};
  entry.job = velmir::record::JobFingerprint{"MT5725xx",           16000, 0x1234, 0x5678, 0x9ABC,
                                             std::string(64, 'f'), 1000,  8};
  entry.usbSerial = "A10K" + std::to_string(entry.channel);
  return velmir::record::ProductionRecordLine(entry) + "\r\n";
}

velmir::store::SenderConfig Config(const PgCluster& db, const fs::path& folder) {
  // As velmir-cli and the window set it: the rest as the program's defaults.
  velmir::store::SenderConfig config;
  config.conninfo = db.ConnInfo();
  config.folder = folder;
  config.station = "line-1";
  return config;
}

std::string Psql() {
  for (const char* candidate : {"/usr/bin/psql", "/usr/lib/postgresql/15/bin/psql"}) {
    if (fs::exists(candidate)) return candidate;
  }
  return "psql";
}

int Rows(const PgCluster& db) {
  const std::string n = db.Query("SELECT count(*) FROM production_record");
  return n.empty() ? -1 : std::atoi(n.c_str());
}

// Every stored line once, each field under its own column (sampled by columns whose values
// differ from line to line).
void CheckRows(const PgCluster& db, long lines, const char* what) {
  Check(Rows(db) == lines, std::string(what) + ": " + std::to_string(Rows(db)) + " rows for " +
                               std::to_string(lines) + " lines");
  Check(db.Query("SELECT count(DISTINCT line) FROM production_record") == std::to_string(lines),
        std::string(what) + ": a line stored twice");
  Check(db.Query("SELECT count(*) FROM production_record WHERE total_ok::bigint <> line - 2 OR "
                 "channel <> (1 + (line - 2) % 8)::text OR usb_serial <> "
                 "'A10K' || (1 + (line - 2) % 8) OR work_order <> 'WO-4711' OR "
                 "record NOT LIKE '%,' || total_ok || ',%'") == "0",
        std::string(what) + ": fields under wrong columns");
}

}  // namespace

int main(int argc, char** argv) {
  long lines = 200000;
  int seconds = 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--lines") lines = std::atol(argv[i + 1]);
    if (option == "--seconds") seconds = std::atoi(argv[i + 1]);
  }
  PgCluster db;
  if (!db.Available() || !db.Start()) {
    std::fprintf(stderr, "store_bench: no server: %s\n", db.Why().c_str());
    return 2;
  }
  const fs::path root =
      fs::temp_directory_path() / ("velmir-store-bench-" + std::to_string(getpid()));
  fs::create_directories(root / "catch-up");
  fs::create_directories(root / "live");

  // 1. Catching up, against psql's \copy.
  {
    std::string text = Header();
    for (long n = 0; n < lines; ++n) text += Line(n);
    std::ofstream(root / "catch-up" / "Production_2026-12-15.csv", std::ios::binary) << text;
    std::printf("record: %ld lines, %.1f MB\n", lines, static_cast<double>(text.size()) / 1e6);
  }
  const Clock::time_point start = Clock::now();
  {
    velmir::store::RecordSender sender(Config(db, root / "catch-up"));
    sender.Start();
    Check(sender.Drain(std::chrono::minutes(10)), "the sender did not store every line");
  }
  const double shipS = Seconds(Clock::now() - start);
  CheckRows(db, lines, "sender");

  std::string columns;
  for (const std::string& column : velmir::store::LineColumns()) {
    columns += (columns.empty() ? "\"" : ", \"") + column + "\"";
  }
  const fs::path rows = root / "rows.copy";
  const std::string psql = Psql() + " -X -q \"" + db.ConnInfo() + "\" -c ";
  Check(std::system((psql + "\"\\copy (SELECT " + columns +
                     " FROM production_record ORDER BY line) TO '" + rows.string() + "'\"")
                        .c_str()) == 0,
        "psql could not write the rows");
  Check(db.Exec("TRUNCATE production_record") == "", "cannot empty the table");
  const Clock::time_point copyStart = Clock::now();
  Check(std::system(
            (psql + "\"\\copy production_record (" + columns + ") FROM '" + rows.string() + "'\"")
                .c_str()) == 0,
        "psql \\copy failed");
  const double copyS = Seconds(Clock::now() - copyStart);
  CheckRows(db, lines, "psql \\copy");
  const double shipRate = static_cast<double>(lines) / shipS;
  const double copyRate = static_cast<double>(lines) / copyS;
  std::printf("sender:     %ld lines in %.2f s: %.0f lines/s\n", lines, shipS, shipRate);
  std::printf("psql \\copy: %ld lines in %.2f s: %.0f lines/s\n", lines, copyS, copyRate);
  std::printf("ratio: %.2f (target at least 0.5)\n", shipRate / copyRate);
  Check(shipRate >= 0.5 * copyRate, "the sender is slower than half of psql's \\copy");

  // 1b. The same as a station's login in a database prepared by db init: row-level security
  // admits no COPY into the table, so every batch goes through the connection's staging table.
  Check(db.Exec("TRUNCATE production_record, record_file") == "", "cannot empty the tables");
  Check(velmir::store::InitDatabaseAt(db.ConnInfo()).empty(), "db init failed");
  Check(db.Exec("CREATE ROLE bench_station LOGIN; GRANT velmir_station TO bench_station") == "",
        "cannot make the station's login");
  std::string notice;
  Check(velmir::store::AddStationAt(db.ConnInfo(), "line-1", "bench_station", notice).empty(),
        "db add-station failed");
  const Clock::time_point guardedStart = Clock::now();
  {
    velmir::store::SenderConfig config = Config(db, root / "catch-up");
    config.conninfo = db.ConnInfo("bench_station");
    velmir::store::RecordSender sender(config);
    sender.Start();
    Check(sender.Drain(std::chrono::minutes(10)), "the station's login did not store every line");
  }
  const double guardedS = Seconds(Clock::now() - guardedStart);
  CheckRows(db, lines, "station login");
  const double guardedRate = static_cast<double>(lines) / guardedS;
  std::printf(
      "sender as a station login (db init): %ld lines in %.2f s: %.0f lines/s, %.2f of "
      "psql \\copy\n",
      lines, guardedS, guardedRate, guardedRate / copyRate);

  // 2. Keeping up with eight units at the line's limit (as the station's login).
  Check(db.Exec("TRUNCATE production_record, record_file") == "", "cannot empty the tables");
  constexpr int kLinesPerSecond = 4800;
  constexpr int kStepMs = 10;
  const fs::path day = root / "live" / "Production_2026-12-15.csv";
  std::ofstream(day, std::ios::binary) << Header();
  std::vector<Clock::time_point> written;  // when each line was appended
  double worstLag = 0;
  {
    velmir::store::SenderConfig config = Config(db, root / "live");
    config.conninfo = db.ConnInfo("bench_station");
    velmir::store::RecordSender sender(config);
    sender.Start();
    std::ofstream out(day, std::ios::binary | std::ios::app);
    const Clock::time_point begin = Clock::now();
    Clock::time_point nextLook = begin;
    long next = 0;
    const long total = static_cast<long>(kLinesPerSecond) * seconds;
    auto look = [&] {
      const int stored = Rows(db);
      const Clock::time_point now = Clock::now();
      // The oldest line not yet stored has waited since it was written.
      if (stored >= 0 && static_cast<std::size_t>(stored) < written.size()) {
        worstLag = std::max(worstLag, Seconds(now - written[static_cast<std::size_t>(stored)]));
      }
      return stored;
    };
    for (int step = 0; next < total; ++step) {
      std::this_thread::sleep_until(begin + std::chrono::milliseconds(step * kStepMs));
      const long due =
          std::min(total, static_cast<long>(kLinesPerSecond) * (step + 1) * kStepMs / 1000);
      std::string text;
      for (; next < due; ++next) text += Line(next);
      out << text << std::flush;
      written.resize(static_cast<std::size_t>(next), Clock::now());
      if (Clock::now() >= nextLook) {
        look();
        nextLook += std::chrono::milliseconds(20);
      }
    }
    const Clock::time_point end = Clock::now() + std::chrono::seconds(30);
    while (look() < total && Clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    sender.Stop();
    CheckRows(db, total, "keeping up");
    std::printf(
        "keeping up: %ld lines at %d lines/s for %d s; largest lag %.2f s (target under 2 s)\n",
        total, kLinesPerSecond, seconds, worstLag);
  }
  Check(worstLag < 2.0, "the lag reached 2 s");
  fs::remove_all(root);
  return failed ? 1 : 0;
}
