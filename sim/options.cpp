/*
 * Turns the command line into a SimOptions with one complete UnitConfig per unit, or into an error
 * text. ParseOptions works in two passes: the first reads the arguments and only collects the
 * --unit settings, the second builds the unit configs from the common values and then applies
 * those settings in the order given. It has to be so because the number of units is known only
 * after the last argument. Each helper refuses a value as a whole instead of using the part it
 * could read, and the first refusal ends the parse.
 */
#include "sim/options.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "files/input_file.h"
#include "link/identify.h"

namespace velmir::sim {

namespace {

// Decimal, or hexadecimal with a 0x prefix.
std::optional<std::uint64_t> ParseNumber(const std::string& text, std::uint64_t max) {
  int base = 10;
  std::size_t from = 0;
  // from_chars does not know the 0x prefix, so it is skipped here. A bare "0x" is too short for
  // this branch and fails below as decimal, because reading stops at the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    from = 2;
  }
  std::uint64_t value = 0;
  const char* first = text.data() + from;
  const char* last = text.data() + text.size();
  const auto [end, ec] = std::from_chars(first, last, value, base);
  // The whole text must be used up: "0x1F" gives 31, but "12a", "-1", "+1" and " 1" are refused,
  // and so is a number too big for 64 bits or above max.
  if (first == last || ec != std::errc() || end != last || value > max) return std::nullopt;
  return value;
}

std::optional<double> ParseRate(const std::string& text) {
  // For an empty text strtod stops where it began, which is also the end, so without this check it
  // would pass as 0.
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // The range test is written as a negation so that NaN, for which both comparisons are false, is
  // refused too.
  if (end != text.c_str() + text.size() || !(value >= 0.0 && value <= 1.0)) return std::nullopt;
  return value;
}

bool ValidName(const std::string& name) {
  if (name.empty() || name.size() > link::kMaxDeviceName + 1) return false;
  for (char c : name) {
    // Only printable ASCII passes. A byte from 0x80 up is refused whether char is signed or not:
    // it is then either below 0x20 or above 0x7E.
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// Applies one per-unit setting ("silent", "slow-ms=50", ...) to config.
bool ApplyUnitSetting(const std::string& setting, UnitConfig& config, std::string& error) {
  // Only the first equals sign divides, so a file name or a unit name may hold more of them.
  // Without one, find gives npos and the key is the whole setting.
  const std::size_t eq = setting.find('=');
  const std::string key = setting.substr(0, eq);
  const std::string value = eq == std::string::npos ? std::string() : setting.substr(eq + 1);
  const bool hasValue = eq != std::string::npos;
  FaultConfig& f = config.faults;
  // Returns false so that callers can set the message and leave in one statement.
  auto bad = [&] {
    error = "bad unit setting \"" + setting + "\"";
    return false;
  };

  // The flags are taken only without a value: "silent=1" goes on to the number table at the end
  // and is refused there, while "slow-ms" without a value is refused here.
  if (!hasValue) {
    bool* flag = key == "silent"     ? &f.silent
                 : key == "noise"    ? &f.noise
                 : key == "split"    ? &f.split
                 : key == "stray-c0" ? &f.strayC0
                                     : nullptr;
    if (flag == nullptr) return bad();
    *flag = true;
    return true;
  }
  if (key == "name") {
    if (!ValidName(value)) return bad();
    config.name = value;
    return true;
  }
  if (key == "fail-rate") {
    const auto rate = ParseRate(value);
    if (!rate) return bad();
    config.failRate = *rate;
    return true;
  }
  if (key == "status") {
    const std::size_t colon = value.find(':');
    if (colon == std::string::npos) return bad();
    // The search starts at the colon, so an @ can only follow the code.
    const std::size_t at = value.find('@', colon);
    const auto command = ParseNumber(value.substr(0, colon), 0xFF);
    // Without an @, at is npos and the length becomes huge, which substr cuts to the end of the
    // text. For "0x53:0x31@2" the colon is at 4 and the @ at 9, so the four characters "0x31" are
    // read.
    const auto status = ParseNumber(value.substr(colon + 1, at - colon - 1), 0xFF);
    std::optional<std::uint64_t> nth = 0;
    if (at != std::string::npos) nth = ParseNumber(value.substr(at + 1), 0xFFFFFFFF);
    // An nth of 0 stands for every request of the command, so it may come only from a missing @
    // part, not from a written "@0".
    if (!command || !status || !nth || (at != std::string::npos && *nth == 0)) return bad();
    // Overrides add up, one entry per setting, whereas most other settings replace the value given
    // before.
    f.statusOverrides.push_back({static_cast<std::uint8_t>(*command),
                                 static_cast<std::uint8_t>(*status),
                                 static_cast<std::uint32_t>(*nth)});
    return true;
  }
  if (key == "chip") {
    // The chip's content at start: a file of at most the chip's 64 KB, measured before it
    // is read (a device such as /dev/zero is read no further than one byte past it).
    files::InputFile in;
    std::vector<std::uint8_t> bytes(kChipMemorySize + 1);
    std::size_t count = 0;
    bool read = in.Open(value, kChipMemorySize);
    // A read may bring fewer bytes than asked for, so the loop goes on until a read returns 0,
    // fails, or the buffer is full.
    while (read && count < bytes.size()) {
      const long long n = in.Read(bytes.data() + count, bytes.size() - count);
      if (n == 0) break;
      if (n < 0) read = false;
      if (n > 0) count += static_cast<std::size_t>(n);
    }
    // Tested ahead of the general failure so that a file over the limit gets a message naming the
    // limit.
    if (!read && in.TooLarge()) {
      error =
          "chip file " + value + " holds more than " + std::to_string(kChipMemorySize) + " bytes";
      return false;
    }
    if (!read) {
      // The file name is already in the message, so only the reason is taken over: from the last "
      // (" on when there is a system error number, otherwise what follows the first ": ".
      const std::size_t colon = in.Error().rfind(" (");
      error = "cannot read chip file " + value +
              (in.ErrorNumber() != 0 && colon != std::string::npos
                   ? in.Error().substr(colon)
                   : ": " + in.Error().substr(in.Error().find(": ") + 2));
      return false;
    }
    // The buffer was sized for the limit plus one byte; only the bytes really read may become chip
    // content.
    bytes.resize(count);
    config.chipContent = std::move(bytes);
    return true;
  }
  if (key == "verify-sum1") {
    const auto sum = ParseNumber(value, 0xFFFF);
    if (!sum) return bad();
    // The field is optional, so a sum of 0 is a real value and differs from no setting at all.
    f.verifySum1 = static_cast<std::uint16_t>(*sum);
    return true;
  }
  if (key == "replug-after" || key == "replug-after-cycles") {
    // N[:down-ms]
    const std::size_t colon = value.find(':');
    // "5:200" means after 5, down for 200 ms. Without a colon the count is the whole value and
    // replugDownMs keeps what it had. Both keys share that one time, so the last one given holds
    // for both.
    const auto count = ParseNumber(value.substr(0, colon), 0xFFFFFFFF);
    if (!count || *count == 0) return bad();
    (key == "replug-after" ? f.replugAfterFrames : f.replugAfterCycles) =
        static_cast<std::uint32_t>(*count);
    if (colon != std::string::npos) {
      const auto down = ParseNumber(value.substr(colon + 1), 3600000);
      if (!down) return bad();
      f.replugDownMs = static_cast<std::uint32_t>(*down);
    }
    return true;
  }
  // The remaining keys all take a plain number, so it is parsed once before the key is looked up.
  const auto n = ParseNumber(value, 0xFFFFFFFF);
  if (!n) return bad();
  const auto n32 = static_cast<std::uint32_t>(*n);
  if (key == "twice") {
    // 0 means no command in answerTwice, so command 0 cannot be chosen.
    if (n32 == 0 || n32 > 0xFF) return bad();
    f.answerTwice = static_cast<std::uint8_t>(n32);
    return true;
  }
  // A new plain 32-bit setting needs only a line in this table, if 0 is not a value it has to
  // accept.
  std::uint32_t* field = key == "unplug-after"          ? &f.unplugAfterFrames
                         : key == "unplug-after-cycles" ? &f.unplugAfterCycles
                         : key == "faults-after"        ? &f.faultsAfter
                         : key == "corrupt-every"       ? &f.corruptEvery
                         : key == "slow-ms"             ? &f.slowMs
                         : key == "read-len"            ? &f.readDataLen
                         : key == "quantity"            ? &config.quantityLimit
                                                        : nullptr;
  // In these fields 0 means that the setting is off or a default applies, so it is refused as a
  // value. For slow-ms it is an ordinary delay, which lets "2:slow-ms=0" undo an earlier
  // "all:slow-ms=50" for one unit.
  if (field == nullptr || (n32 == 0 && field != &f.slowMs)) return bad();
  *field = n32;
  return true;
}

}  // namespace

std::optional<SimOptions> ParseOptions(std::span<const std::string> args, std::string& error) {
  SimOptions options;
  // These values wait in locals because the unit configs they go into do not exist until the loop
  // is done.
  std::string name = kDefaultUnitName;
  std::uint64_t seed = 1;
  std::uint32_t cycleMs = kDefaultCycleMs;
  double failRate = 0.0;
  std::vector<std::string> unitSettings;

  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::string value;
    bool hasValue = false;
    // Accepts "--name=TEXT" beside "--name TEXT". Only the first equals sign divides, so
    // "--unit=2:slow-ms=50" keeps "2:slow-ms=50" as its value.
    if (const std::size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      hasValue = true;
    }
    auto takeValue = [&]() -> bool {
      if (hasValue) return true;
      if (i + 1 >= args.size()) {
        error = arg + " needs a value";
        return false;
      }
      // Moves the loop's own index on, so the value is not read as an option afterwards. The next
      // argument is taken whatever it looks like, even with leading dashes.
      value = args[++i];
      return true;
    };
    auto badValue = [&] {
      error = "bad value \"" + value + "\" for " + arg;
      return std::nullopt;
    };

    if (arg == "--help" || arg == "-h") {
      // Parsing goes on after this, so a wrong argument elsewhere on the line still gives an error
      // instead of the help text.
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--pace") {
      options.pace = true;
    } else if (arg == "--units") {
      if (!takeValue()) return std::nullopt;
      const auto n = ParseNumber(value, kMaxUnits);
      if (!n || *n == 0) return badValue();
      options.units = static_cast<int>(*n);
      options.unitsGiven = true;
    } else if (arg == "--name") {
      if (!takeValue()) return std::nullopt;
      if (!ValidName(value)) return badValue();
      name = value;
    } else if (arg == "--seed") {
      if (!takeValue()) return std::nullopt;
      const auto n = ParseNumber(value, UINT64_MAX);
      if (!n) return badValue();
      seed = *n;
    } else if (arg == "--cycle-ms") {
      if (!takeValue()) return std::nullopt;
      const auto n = ParseNumber(value, 3'600'000);
      // A cycle time of 0 would leave no gap between the off-line packets, so the range is 1 ms to
      // one hour.
      if (!n || *n == 0) return badValue();
      cycleMs = static_cast<std::uint32_t>(*n);
    } else if (arg == "--fail-rate") {
      if (!takeValue()) return std::nullopt;
      const auto rate = ParseRate(value);
      if (!rate) return badValue();
      failRate = *rate;
    } else if (arg == "--dump") {
      if (!takeValue()) return std::nullopt;
      if (value.empty()) return badValue();
      options.dumpDir = value;
    } else if (arg == "--capture") {
      if (!takeValue()) return std::nullopt;
      if (value.empty()) return badValue();
      options.captureDir = value;
    } else if (arg == "--write-samples") {
      if (!takeValue()) return std::nullopt;
      // An empty samplesDir is how main knows that no samples were asked for, so an empty value
      // cannot be let through.
      if (value.empty()) return badValue();
      options.samplesDir = value;
    } else if (arg == "--unit") {
      if (!takeValue()) return std::nullopt;
      // Kept as text for now: a --units further along the line may still change which unit numbers
      // exist.
      unitSettings.push_back(value);
    } else {
      error = "unknown argument \"" + args[i] + "\"";
      return std::nullopt;
    }
  }

  options.unitConfigs.resize(static_cast<std::size_t>(options.units));
  for (std::size_t k = 0; k < options.unitConfigs.size(); ++k) {
    UnitConfig& config = options.unitConfigs[k];
    config.name = name;
    // Each unit gets a seed of its own, so units do not fail in step: with the default of 1, unit
    // 1 starts from 2 and unit 2 from 3.
    config.seed = seed + k + 1;
    config.cycleMs = cycleMs;
    config.failRate = failRate;
  }
  // Later settings override earlier ones, so an "all" setting should come before the exceptions
  // for single units.
  for (const std::string& unitArg : unitSettings) {
    // Only the first colon divides; "1:status=0x53:0x31" leaves "status=0x53:0x31" as the setting.
    const std::size_t colon = unitArg.find(':');
    if (colon == std::string::npos) {
      error = "bad --unit \"" + unitArg + "\": expected K:setting";
      return std::nullopt;
    }
    const std::string which = unitArg.substr(0, colon);
    const std::string setting = unitArg.substr(colon + 1);
    std::size_t first = 0;
    std::size_t last = options.unitConfigs.size();
    if (which != "all") {
      const auto k = ParseNumber(which, kMaxUnits);
      if (!k || *k == 0 || *k > options.unitConfigs.size()) {
        error = "bad --unit \"" + unitArg + "\": no unit " + which;
        return std::nullopt;
      }
      // Units count from 1 on the command line and from 0 in the vector: "3" covers just index 2.
      first = static_cast<std::size_t>(*k - 1);
      last = first + 1;
    }
    for (std::size_t k = first; k < last; ++k) {
      // With "all" the setting is parsed anew for each unit, so a chip file is opened and read
      // once per unit.
      if (!ApplyUnitSetting(setting, options.unitConfigs[k], error)) return std::nullopt;
    }
  }
  return options;
}

// The text is fixed, defaults and limits included, so a change to an option, a setting or a
// constant such as kDefaultCycleMs has to be repeated here by hand.
std::string UsageText() {
  return R"(Usage: velmir-sim [options]
Plays programmer units, each on its own pseudo-terminal, registered in the port table
folder as sim1..simN. Prints "unit K: <device>" per unit, then "ready", and runs until
SIGINT or SIGTERM, then removes its entries. SIGUSR1 writes the dump (see --dump).

  --units N           number of units, 1 to 64 (default 8)
  --name TEXT         name in the identify reply (default "Velmir200-MT V14")
  --seed N            seed of the fault and off-line randomness (default 1)
  --pace              carry bytes at 1,000,000 baud 8N2 (90,909 bytes/s) each way,
                      delivered in chunks of at most 2048 bytes
  --cycle-ms N        off-line programming cycle in ms (default 800); the unit waits
                      with its reports while the line has not taken the earlier ones
  --fail-rate X       share 0..1 of off-line cycles that fail, and of PC-driven runs
                      turned away at the bootloader (default 0)
  --dump DIR          on exit and on SIGUSR1 write DIR/unitK/: job.bin, chip.bin,
                      chip_boot.bin, fw.bin, settings.bin, settings.txt, counters.txt
  --capture DIR       append every byte unit K reads from its line to DIR/unitK.bin
                      (made if missing, mode 0600, added to when present), as the
                      unit read it: what a program really put on the line
  --write-samples DIR
                      write bootloader files and sample application images into DIR;
                      without --units the program exits after writing them
  --unit K:SETTING    a setting for unit K (1..N) or for all units (K = all);
                      may be given many times:
      faults-after=N    the line faults below (silent to twice) start after the
                        Nth received frame (1: the unit is found, then misbehaves)
      silent            answers nothing
      noise             random bytes (never 0xC0) before every reply
      split             every reply in 2 to 4 pieces, 3 ms apart
      stray-c0          an extra 0xC0 before every reply's frame
      corrupt-every=N   every Nth reply that has a check word gets a wrong one
      status=CMD:CODE   answer command CMD with status CODE (0x.. or decimal)
      status=CMD:CODE@N the same for the Nth request of command CMD only
      verify-sum1=N     report N as CheckSum 1 in the firmware verify reply
      unplug-after=N    hang up once the Nth received frame is answered
      unplug-after-cycles=N
                        hang up once the Nth off-line cycle has finished
      replug-after=N[:MS]
                        unplugged once the Nth received frame is answered, plugged
                        in again MS later (default 1000) under the same name
      replug-after-cycles=N[:MS]
                        the same once the Nth off-line cycle has finished
      slow-ms=N         every reply N ms late
      twice=CMD         answer command CMD twice
      read-len=N        chip read replies carry N data bytes instead of 4096
      chip=FILE         the chip holds FILE's bytes (at most 64 KB) from address 0
      name=TEXT         this unit's identify name
      fail-rate=X       this unit's failure share
      quantity=N        stop off-line runs after N good chips of the job, in place
                        of the job's own quantity limit
  --help              this text
  --version           the program's version
)";
}

}  // namespace velmir::sim
