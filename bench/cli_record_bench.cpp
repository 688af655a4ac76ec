// velmir-cli at the line's limit: eight units of velmir-sim --pace --cycle-ms 1 produce while
// velmir-cli follows them with --cycles N, its standard output going to a file. Measured: the
// command line's CPU time (wait4's rusage of the child) per info packet it took. The packets
// are the finished chips times the units' own info packets per chip (their dumps). A second,
// short run of the same command tells what one more info packet costs, apart from the search,
// the Download, the start and the end, which the whole run's figure includes.
//
// Exits 1 when the production record misses a line or holds a torn one: its lines must be
// every chip the run finished (the "Total: OK=, NG=" line), whole and in order.
//
// --json runs velmir-cli with --json, so that every pane line and chip is a JSON event: what
// a line integration's run costs.
//
//   cli_record_bench [--cycles N] [--sim PATH] [--cli PATH] [--json]
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "cli_record_bench: %s\n", why.c_str());
  std::exit(1);
}

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

pid_t Spawn(const std::vector<std::string>& args, int outFd, const fs::path& workdir) {
  const pid_t pid = ::fork();
  if (pid < 0) Fail("fork: " + std::string(std::strerror(errno)));
  if (pid == 0) {
    if (outFd >= 0) ::dup2(outFd, STDOUT_FILENO);
    if (!workdir.empty() && ::chdir(workdir.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    std::fprintf(stderr, "cli_record_bench: cannot run %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
  }
  return pid;
}

std::uint64_t Counter(const std::string& text, const std::string& key) {
  const std::size_t at = text.find("\n" + key + "=");
  if (at == std::string::npos) Fail("no " + key + " in the dump");
  return std::stoull(text.substr(at + key.size() + 2));
}

}  // namespace

// One run of velmir-cli following eight units of a fresh simulator for the given cycles.
struct RunFigures {
  long long finished = 0;
  double taken = 0;  // info packets
  double perChip = 0;
  double cpu = 0, user = 0, system = 0;
  double elapsed = 0;
};

RunFigures Measure(const std::string& sim, const std::string& cli, int cycles, bool json) {
  char runTemplate[] = "/tmp/cli_record_bench_run_XXXXXX";
  char workTemplate[] = "/tmp/cli_record_bench_work_XXXXXX";
  if (::mkdtemp(runTemplate) == nullptr || ::mkdtemp(workTemplate) == nullptr) Fail("mkdtemp");
  const fs::path work = workTemplate;
  ::setenv("XDG_RUNTIME_DIR", runTemplate, 1);

  int status = 0;
  const pid_t samples = Spawn({sim, "--write-samples", work.string()}, -1, {});
  if (::waitpid(samples, &status, 0) != samples || status != 0) Fail("--write-samples failed");

  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) Fail("pipe");
  const fs::path dump = work / "dump";
  const pid_t simPid = Spawn(
      {sim, "--units", "8", "--pace", "--cycle-ms", "1", "--dump", dump.string()}, pipeFds[1], {});
  ::close(pipeFds[1]);
  std::string said;
  while (said.find("ready\n") == std::string::npos) {
    char buffer[256];
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n <= 0) Fail("velmir-sim ended before it was ready: " + said);
    said.append(buffer, static_cast<std::size_t>(n));
  }

  const fs::path outFile = work / "out.txt";
  const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) Fail("cannot create " + outFile.string());
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::string> args = {cli,         "download", "--chip",
                                   "MT5725xx",  "--image",  "sample_app_16k.hex",
                                   "--monitor", "--cycles", std::to_string(cycles),
                                   "--log",     "none"};
  if (json) args.push_back("--json");
  const pid_t cliPid = Spawn(args, out, work);
  ::close(out);
  rusage usage{};
  if (::wait4(cliPid, &status, 0, &usage) != cliPid) Fail("wait4");
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ::kill(simPid, SIGTERM);
  ::waitpid(simPid, nullptr, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    Fail("velmir-cli ended with status " + std::to_string(WEXITSTATUS(status)));
  }

  const std::string text = ReadText(outFile);
  std::smatch total;
  const std::regex totals(
      json ? R"re("event":"counts","time":"[^"]*","channel":0,"ok":(\d+),"ng":(\d+))re"
           : R"re(Total: OK=(\d+), NG=(\d+))re");
  // The totals close the run; the whole output of a long JSON run is tens of megabytes.
  const std::string tail = text.substr(text.size() - std::min<std::size_t>(text.size(), 65536));
  if (!std::regex_search(tail, total, totals)) {
    Fail("no totals in velmir-cli's output");
  }
  const long long finished = std::stoll(total[1]) + std::stoll(total[2]);
  if (finished < cycles) {
    Fail("velmir-cli ended after " + std::to_string(finished) + " chips of " +
         std::to_string(cycles));
  }

  // The record: every finished chip, whole lines, totals counting up by one.
  long long lines = 0;
  for (const auto& entry : fs::directory_iterator(work)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("Production_")) continue;
    const std::string record = ReadText(entry.path());
    if (!record.ends_with("\r\n")) Fail(name + ": a torn last line");
    const std::size_t headerEnd = record.find("\r\n");
    // Every line has the header's columns (the record's layout grows only at its end).
    const auto columns = static_cast<std::size_t>(
        std::count(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(headerEnd), ',') +
        1);
    std::size_t at = headerEnd + 2;
    while (at < record.size()) {
      const std::size_t end = record.find("\r\n", at);
      if (end == std::string::npos) Fail(name + ": a line without its end");
      std::vector<std::string> fields;
      std::size_t from = at;
      for (std::size_t comma; (comma = record.find(',', from)) < end; from = comma + 1) {
        fields.push_back(record.substr(from, comma - from));
      }
      fields.push_back(record.substr(from, end - from));
      ++lines;
      if (fields.size() != columns || std::stoll(fields[8]) + std::stoll(fields[9]) != lines) {
        Fail(name + ": line " + std::to_string(lines) +
             " out of order or broken: " + record.substr(at, end - at));
      }
      at = end + 2;
    }
  }
  if (lines != finished) {
    Fail("the record holds " + std::to_string(lines) + " lines for " + std::to_string(finished) +
         " finished chips");
  }

  std::uint64_t packets = 0;
  std::uint64_t chips = 0;
  for (int unit = 1; unit <= 8; ++unit) {
    const std::string counters =
        "\n" + ReadText(dump / ("unit" + std::to_string(unit)) / "counters.txt");
    packets += Counter(counters, "info_packets");
    chips += Counter(counters, "job_chips_ok") + Counter(counters, "job_chips_failed");
  }
  if (chips == 0) Fail("the units finished no chip");
  const double perChip = static_cast<double>(packets) / static_cast<double>(chips);
  const double taken = perChip * static_cast<double>(finished);
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  RunFigures figures;
  figures.finished = finished;
  figures.taken = taken;
  figures.perChip = perChip;
  figures.cpu = cpu;
  figures.user = static_cast<double>(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6;
  figures.system = static_cast<double>(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec / 1e6;
  figures.elapsed = elapsed;
  std::printf("%d cycles: finished chips %lld, record lines %lld (complete)\n", cycles, finished,
              lines);
  fs::remove_all(work);
  fs::remove_all(runTemplate);
  return figures;
}

constexpr int kShortCycles = 400;

int main(int argc, char** argv) {
  const fs::path here = fs::canonical("/proc/self/exe").parent_path();
  std::string sim = (here / "velmir-sim").string();
  std::string cli = (here / "velmir-cli").string();
  int cycles = 20000;
  bool json = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--json") {
      json = true;
      continue;
    }
    if (i + 1 >= argc)
      Fail("usage: cli_record_bench [--cycles N] [--sim PATH] [--cli PATH] [--json]");
    const std::string value = argv[++i];
    if (arg == "--cycles") {
      cycles = std::stoi(value);
    } else if (arg == "--sim") {
      sim = fs::absolute(value).string();
    } else if (arg == "--cli") {
      cli = fs::absolute(value).string();
    } else {
      Fail("unknown option " + arg);
    }
  }

  // The same command for a few hundred cycles: what the search, the Download, the start and the
  // end cost, so that what one more info packet costs can be told apart from them.
  const RunFigures setup = Measure(sim, cli, kShortCycles, json);
  const RunFigures run = Measure(sim, cli, cycles, json);
  double load[3] = {};
  ::getloadavg(load, 3);
  std::printf("info packets taken ~%.0f (%.1f per chip), %.0f per second\n", run.taken, run.perChip,
              run.taken / run.elapsed);
  std::printf("velmir-cli CPU %.3f s (user %.3f, system %.3f) in %.2f s: %.2f us per info packet\n",
              run.cpu, run.user, run.system, run.elapsed, run.cpu / run.taken * 1e6);
  if (run.taken > setup.taken) {
    std::printf("each further info packet (the run less a %d-cycle run, %.3f s of CPU): %.2f us\n",
                kShortCycles, setup.cpu, (run.cpu - setup.cpu) / (run.taken - setup.taken) * 1e6);
  }
  std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  return 0;
}
