// The production record's per-chip path alone: ProductionRecordFile::Append of chip after chip
// into a folder where another file comes and goes now and then (as the production logs do),
// with the syncs left to the end. Measured: CPU time per line and operator new calls per line.
//
// Exits 1 when anything was allocated while appending, or when the record does not hold
// every line whole and in order.
//
//   record_append_bench [--lines N] [--dir FOLDER]
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "bench/allocation_count.h"
#include "record/production_record.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "record_append_bench: %s\n", why.c_str());
  std::exit(1);
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  long long lines = 200000;
  fs::path dir = fs::temp_directory_path() / ("record_append_bench_" + std::to_string(getpid()));
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--lines" && i + 1 < argc) {
      lines = std::atoll(argv[++i]);
    } else if (arg == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else {
      Fail("usage: record_append_bench [--lines N] [--dir FOLDER]");
    }
  }
  fs::create_directories(dir);
  velmir::record::ProductionEntry entry;
  entry.isoTime = "2026-12-15T10:31:12+01:00";
  entry.port = "/dev/ttyUSB0";
  entry.unitName = "Velmir200-MT V14";
  entry.resultCode = 6;
  entry.resultText = "Successed!";
  entry.job = velmir::record::JobFingerprint{"MT5725xx",           16384, 0x1A2B, 0x3C4D, 0x5E6F,
                                             std::string(64, 'a'), 1000,  1};
  entry.identity = {"station-7", "Anna", "WO-2026-0042"};
  entry.usbSerial = "A10KX3ZP";

  velmir::record::ProductionRecordFile record;
  // The first line opens the file and fills the buffers.
  entry.channel = 1;
  if (const std::string error = record.Append(dir, entry); !error.empty()) Fail(error);

  const std::string beside = (dir / "DURo_beside.log").string();
  const std::size_t allocationsBefore = velmir::bench::Allocations();
  const double cpuBefore = CpuSeconds();
  for (long long i = 1; i < lines; ++i) {
    entry.channel = static_cast<int>(i % 8) + 1;
    entry.totalOk = static_cast<std::int32_t>(i);
    if (const std::string error = record.Append(dir, entry); !error.empty()) Fail(error);
    if (i % 1000 == 0) {
      // A production log written beside the record: the watch sees it and passes over it.
      std::FILE* log = std::fopen(beside.c_str(), "w");
      if (log != nullptr) std::fclose(log);
    }
  }
  const double cpu = CpuSeconds() - cpuBefore;
  const std::size_t allocations = velmir::bench::Allocations() - allocationsBefore;
  record.Close();

  std::ifstream in(dir / velmir::record::ProductionRecordFileName(entry.isoTime));
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string expected = std::string(velmir::record::ProductionRecordHeader()) + "\r\n";
  for (long long i = 0; i < lines; ++i) {
    entry.channel = static_cast<int>(i % 8) + 1;
    entry.totalOk = static_cast<std::int32_t>(i);
    expected += velmir::record::ProductionRecordLine(entry) + "\r\n";
  }
  fs::remove_all(dir);
  if (text != expected) Fail("the record does not hold every line whole and in order");

  const double per = static_cast<double>(lines - 1);
  std::printf("lines             %lld\n", lines);
  std::printf("cpu per line      %.2f us\n", cpu * 1e6 / per);
  std::printf("allocs per line   %.3f\n", static_cast<double>(allocations) / per);
  if (allocations != 0) Fail("the record's per-chip path allocated memory");
  return 0;
}
