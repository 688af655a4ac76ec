// velmir-cli report over a large production record beside awk doing the per-channel counts of
// the same file: wall time of each and the report's peak resident memory (wait4's rusage of
// the child). The record is generated here, as the writer writes it (ProductionRecordLine),
// eight channels taking turns at one chip a second, a failure now and then, two jobs.
//
// Exits 1 when the report's figures are not the generated ones (total cycles and OK, and
// each channel's cycles): a fast report that counts wrong is no result.
//
//   report_bench [--lines N] [--cli PATH] [--dir FOLDER] [--keep]
//
// --dir: where the record is written (default: a folder under /tmp); --keep leaves it there.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "record/production_record.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "report_bench: %s\n", why.c_str());
  std::exit(1);
}

struct Run {
  double seconds = 0;
  long maxResidentKb = 0;
  std::string out;
};

// Runs argv with its standard output into a file; the wall time and the child's peak memory.
Run RunChild(const std::vector<std::string>& argv, const fs::path& out) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) Fail("cannot fork");
  if (pid == 0) {
    if (std::freopen(out.c_str(), "w", stdout) == nullptr) _exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) Fail("wait4 failed");
  Run run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.maxResidentKb = usage.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    Fail(argv[0] + " failed with status " + std::to_string(status));
  }
  std::ifstream in(out);
  run.out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return run;
}

struct Expected {
  long long cycles = 0, ok = 0;
  std::array<long long, 9> channel{};
};

// The record: one file per day, as the writer names them.
Expected Generate(const fs::path& dir, long long lines) {
  Expected expected;
  const std::array<velmir::record::JobFingerprint, 2> jobs = {
      {{"MT5725xx", 16384, 0x1A2B, 0x3C4D, 0x5E6F}, {"MT5815", 32768, 0xBEEF, 0x0102, 0xFFFF}}};
  std::ofstream out;
  std::string day;
  const long long start = 1797062400;  // 2026-12-12T00:00:00Z
  unsigned seed = 1;
  for (long long i = 0; i < lines; ++i) {
    const long long epoch = start + i / 8;
    const std::time_t t = static_cast<std::time_t>(epoch);
    std::tm parts{};
    gmtime_r(&t, &parts);
    std::array<char, 40> iso{};
    std::strftime(iso.data(), iso.size(), "%Y-%m-%dT%H:%M:%S+00:00", &parts);
    if (day != std::string(iso.data(), 10)) {
      day.assign(iso.data(), 10);
      out.close();
      out.open(dir / velmir::record::ProductionRecordFileName(iso.data()), std::ios::binary);
      out << velmir::record::ProductionRecordHeader() << "\r\n";
    }
    seed = seed * 1103515245U + 12345U;
    const int result = (seed >> 16) % 20 < 18 ? 6 : 0x31;
    velmir::record::ProductionEntry entry;
    entry.isoTime = iso.data();
    entry.channel = static_cast<int>(i % 8) + 1;
    entry.port = "/dev/ttyUSB" + std::to_string(entry.channel - 1);
    entry.unitName = "Velmir200-MT V14";
    entry.resultCode = static_cast<std::uint8_t>(result);
    entry.resultText = result == 6 ? "Successed!" : "Failed : Error=0x31!";
    entry.job = jobs[static_cast<std::size_t>(i / 100000 % 2)];
    out << velmir::record::ProductionRecordLine(entry) << "\r\n";
    ++expected.cycles;
    if (result == 6) ++expected.ok;
    ++expected.channel[static_cast<std::size_t>(entry.channel)];
  }
  return expected;
}

void Check(const std::string& report, const Expected& expected) {
  // "Production report: 4 file(s), 5000000 cycle(s), 0 problem(s)", then a row per channel
  // and the total: channel, port, unit, cycles, OK, ...
  const std::regex total("Total +([0-9]+) +([0-9]+) ");
  std::smatch m;
  if (!std::regex_search(report, m, total)) Fail("no total in the report:\n" + report);
  if (std::stoll(m[1]) != expected.cycles || std::stoll(m[2]) != expected.ok) {
    Fail("the total is " + m[1].str() + " cycles, " + m[2].str() + " OK; expected " +
         std::to_string(expected.cycles) + ", " + std::to_string(expected.ok));
  }
  for (int channel = 1; channel <= 8; ++channel) {
    const std::regex row("\n +" + std::to_string(channel) +
                         " +/dev/ttyUSB[0-9] +Velmir200-MT V14 +([0-9]+) ");
    if (!std::regex_search(report, m, row)) Fail("no row of channel " + std::to_string(channel));
    if (std::stoll(m[1]) != expected.channel[static_cast<std::size_t>(channel)]) {
      Fail("channel " + std::to_string(channel) + " has " + m[1].str() + " cycles");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  long long lines = 5000000;
  std::string cli = (fs::path(argv[0]).parent_path() / "velmir-cli").string();
  fs::path dir = fs::temp_directory_path() / ("report_bench_" + std::to_string(getpid()));
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--lines" && i + 1 < argc) {
      lines = std::atoll(argv[++i]);
    } else if (arg == "--cli" && i + 1 < argc) {
      cli = argv[++i];
    } else if (arg == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (arg == "--keep") {
      keep = true;
    } else {
      Fail("usage: report_bench [--lines N] [--cli PATH] [--dir FOLDER] [--keep]");
    }
  }
  fs::create_directories(dir);
  const Expected expected = Generate(dir, lines);
  std::uintmax_t bytes = 0;
  std::string files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".csv") continue;
    bytes += entry.file_size();
    files += " " + entry.path().string();
  }
  // Read once beforehand, so that both runs find the files in the page cache.
  RunChild({"/bin/sh", "-c", "cat" + files + " > /dev/null"}, dir / "cat.out");

  const Run report = RunChild({cli, "report", "--workdir", dir.string()}, dir / "report.out");
  Check(report.out, expected);
  const Run awk = RunChild({"/bin/sh", "-c",
                            "awk -F, 'FNR > 1 { n[$2]++; if ($5 == 6) ok[$2]++ } END { for (c in "
                            "n) print c, n[c], ok[c] }'" +
                                files},
                           dir / "awk.out");
  std::printf("lines            %lld (%.0f MB)\n", lines, static_cast<double>(bytes) / 1e6);
  std::printf("report           %.2f s, %.1f MB resident at the peak\n", report.seconds,
              static_cast<double>(report.maxResidentKb) / 1024.0);
  std::printf("awk (per channel) %.2f s, %.1f MB\n", awk.seconds,
              static_cast<double>(awk.maxResidentKb) / 1024.0);
  std::printf("report / awk     %.2f x\n", report.seconds / awk.seconds);
  if (!keep) fs::remove_all(dir);
  return 0;
}
