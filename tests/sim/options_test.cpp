/*
 * Checks how the simulator's command line becomes a SimOptions with one UnitConfig for each unit,
 * and how LinePacer spreads bytes over simulated time. The option tests send argument lists
 * through a small wrapper that yields an empty optional on failure and hands back the message.
 * Global settings show up in the unit configs too, where a --unit entry can replace them. The
 * pacer works on times the caller passes in: Start opens a burst, Allowance tells how many bytes
 * may go, Take uses them up and Stop ends the burst.
 */
#include <gtest/gtest.h>

#include <chrono>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "sim/line_pacer.h"
#include "sim/options.h"

namespace velmir::sim {
namespace {

// The message is copied out after each call, good or bad, so a string reused over several calls
// holds what the latest one left and no older text.
std::optional<SimOptions> Parse(std::vector<std::string> args, std::string* error = nullptr) {
  std::string e;
  auto options = ParseOptions(args, e);
  if (error) *error = e;
  return options;
}

TEST(SimOptions, Defaults) {
  const auto o = Parse({});
  ASSERT_TRUE(o);
  EXPECT_EQ(o->units, 8);
  EXPECT_FALSE(o->unitsGiven);
  EXPECT_FALSE(o->pace);
  // The loop and the reads of [0] and [1] below depend on this size, so a wrong one ends the test
  // here.
  ASSERT_EQ(o->unitConfigs.size(), 8U);
  for (const UnitConfig& c : o->unitConfigs) {
    EXPECT_EQ(c.name, "Velmir200-MT V14");
    EXPECT_EQ(c.cycleMs, 800U);
    EXPECT_EQ(c.failRate, 0.0);
    EXPECT_FALSE(c.faults.silent);
  }
  EXPECT_NE(o->unitConfigs[0].seed, o->unitConfigs[1].seed) << "units draw differently";
}

TEST(SimOptions, GlobalAndPerUnitSettings) {
  // Values follow an option after = or as the next argument, and the list mixes both. Units count
  // from 1 on the command line but from 0 in unitConfigs, so what is set with 2: is found in u[1].
  const auto o = Parse({"--units=3",        "--pace",
                        "--seed",           "0x10",
                        "--cycle-ms",       "200",
                        "--fail-rate=0.25", "--dump",
                        "/tmp/d",           "--capture=/tmp/c",
                        "--unit",           "2:silent",
                        "--unit",           "3:unplug-after=5",
                        "--unit",           "3:status=0x53:0x34",
                        "--unit",           "all:slow-ms=15",
                        "--unit",           "1:corrupt-every=4",
                        "--unit",           "1:noise",
                        "--unit",           "1:split",
                        "--unit",           "1:stray-c0",
                        "--unit",           "2:fail-rate=1",
                        "--unit",           "2:quantity=40",
                        "--unit",           "1:unplug-after-cycles=7",
                        "--unit",           "2:replug-after=9",
                        "--unit",           "3:replug-after-cycles=4:2500"});
  ASSERT_TRUE(o);
  EXPECT_EQ(o->units, 3);
  EXPECT_TRUE(o->unitsGiven);
  EXPECT_TRUE(o->pace);
  EXPECT_EQ(o->dumpDir, "/tmp/d");
  EXPECT_EQ(o->captureDir, "/tmp/c");
  const auto& u = o->unitConfigs;
  // The seed is read as hexadecimal: 0x10 is 16, and unit 1 draws from 17, one above it.
  EXPECT_EQ(u[0].seed, 17U);
  EXPECT_EQ(u[0].cycleMs, 200U);
  EXPECT_EQ(u[0].failRate, 0.25);
  // The unit's own rate of 1 replaces the global 0.25, which unit 1 above still has.
  EXPECT_EQ(u[1].failRate, 1.0);
  EXPECT_TRUE(u[0].faults.noise && u[0].faults.split && u[0].faults.strayC0);
  EXPECT_EQ(u[0].faults.corruptEvery, 4U);
  EXPECT_TRUE(u[1].faults.silent);
  EXPECT_FALSE(u[0].faults.silent);
  EXPECT_EQ(u[2].faults.unplugAfterFrames, 5U);
  EXPECT_EQ(u[0].faults.unplugAfterCycles, 7U);
  EXPECT_EQ(u[1].faults.replugAfterFrames, 9U);
  // Without a second number the time unplugged is 1000 ms; unit 3 gives 4:2500 and gets 2500 ms.
  EXPECT_EQ(u[1].faults.replugDownMs, 1000U);
  EXPECT_EQ(u[2].faults.replugAfterCycles, 4U);
  EXPECT_EQ(u[2].faults.replugDownMs, 2500U);
  EXPECT_EQ(u[1].quantityLimit, 40U);
  EXPECT_EQ(u[0].quantityLimit, 0U);
  ASSERT_EQ(u[2].faults.statusOverrides.size(), 1U);
  EXPECT_EQ(u[2].faults.statusOverrides[0].command, 0x53);
  EXPECT_EQ(u[2].faults.statusOverrides[0].status, 0x34);
  // An override without an @ part has nth 0. Typing @0 is refused, as RejectsBadArguments checks.
  EXPECT_EQ(u[2].faults.statusOverrides[0].nth, 0U);
  EXPECT_FALSE(u[2].faults.verifySum1);
  for (const UnitConfig& c : u) EXPECT_EQ(c.faults.slowMs, 15U);
}

// The chip's content comes from a file of at most 64 KB; what cannot be read says why.
TEST(SimOptions, ChipContentFromAFile) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("sim_options_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // Byte k of a file is k * 7 modulo 256, so byte 1 is 7, which is checked below. The stream
  // closes when the lambda returns, so the content is written out before Parse opens the path.
  const auto write = [&](const char* name, std::size_t size) {
    std::ofstream out(dir / name, std::ios::binary);
    for (std::size_t k = 0; k < size; ++k) out.put(static_cast<char>(k * 7));
    return (dir / name).string();
  };
  const std::string small = write("small.bin", 5000);
  // 65536 bytes is the largest size accepted, and the next file is one byte over it.
  const std::string whole = write("whole.bin", 65536);
  const std::string over = write("over.bin", 65537);

  const auto o = Parse({"--units", "2", "--unit", "2:chip=" + small, "--unit", "1:faults-after=1"});
  ASSERT_TRUE(o);
  EXPECT_TRUE(o->unitConfigs[0].chipContent.empty());
  ASSERT_EQ(o->unitConfigs[1].chipContent.size(), 5000U);
  EXPECT_EQ(o->unitConfigs[1].chipContent[1], 7);
  EXPECT_EQ(o->unitConfigs[0].faults.faultsAfter, 1U);
  ASSERT_TRUE(Parse({"--unit", "1:chip=" + whole}));

  std::string error;
  EXPECT_FALSE(Parse({"--unit", "1:chip=" + over}, &error));
  EXPECT_EQ(error, "chip file " + over + " holds more than 65536 bytes");
  EXPECT_FALSE(Parse({"--unit", "1:chip=" + (dir / "none.bin").string()}, &error));
  EXPECT_EQ(error, "cannot read chip file " + (dir / "none.bin").string() +
                       " (No such file or directory)");
  // A device is read no further than a byte past the chip, so this ends at once.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(Parse({"--unit", "1:chip=/dev/zero"}, &error));
  EXPECT_EQ(error, "chip file /dev/zero holds more than 65536 bytes");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  // An empty source is accepted: there is an upper limit on the content but no lower one.
  ASSERT_TRUE(Parse({"--unit", "1:chip=/dev/null"}));
  std::filesystem::remove_all(dir);
}

TEST(SimOptions, SamplesAloneRunNoUnits) {
  const auto o = Parse({"--write-samples", "/tmp/s"});
  ASSERT_TRUE(o);
  EXPECT_EQ(o->samplesDir, "/tmp/s");
  // units is 8 even when no count was asked for, as Defaults shows, so this flag is what tells a
  // requested count from the default one.
  EXPECT_FALSE(o->unitsGiven);
}

TEST(SimOptions, RejectsBadArguments) {
  // Each entry is a full command line with one thing wrong. Several sit just past a limit: 0 and
  // 65 units, unit 3 of 2, a command of 0x153 that does not fit a byte, a sum of 0x10000 that does
  // not fit 16 bits. A separator with nothing behind it, as in 3: or 0x31@, is an error and does
  // not count as the part being left out.
  const std::vector<std::vector<std::string>> bad = {
      {"--units", "0"},
      {"--units", "65"},
      {"--units"},
      {"--units", "two"},
      {"--name", ""},
      {"--name", "bad\tname"},
      {"--fail-rate", "1.5"},
      {"--cycle-ms", "0"},
      {"--units", "2", "--unit", "3:silent"},
      {"--unit", "1"},
      {"--unit", "1:loud"},
      {"--unit", "1:unplug-after=0"},
      {"--unit", "1:replug-after=0"},
      {"--unit", "1:replug-after=3:"},
      {"--unit", "1:replug-after=3:x"},
      {"--unit", "1:faults-after=x"},
      {"--unit", "1:status=0x153:1"},
      {"--unit", "1:status=0x53"},
      {"--unit", "1:status=0xB7:0x31@0"},
      {"--unit", "1:status=0xB7:0x31@"},
      {"--unit", "1:status=0xB7:0x31@x"},
      {"--unit", "1:verify-sum1=0x10000"},
      {"--unit", "1:verify-sum1="},
      {"--unit", "x:silent"},
      {"--capture", ""},
      {"--capture"},
      {"--frobnicate"},
  };
  for (const auto& args : bad) {
    std::string error;
    EXPECT_FALSE(Parse(args, &error)) << args.back();
    EXPECT_FALSE(error.empty()) << args.back();
  }
}

TEST(LinePacer, CarriesElevenMicrosecondsPerByteInBridgeChunks) {
  LinePacer pacer;
  EXPECT_EQ(pacer.Allowance(SimTime{5000}), 0U) << "idle line carries nothing";
  pacer.Start(SimTime{1000});
  EXPECT_EQ(pacer.Allowance(SimTime{1000}), 0U);
  // Times are in microseconds: 990 after the start, at 11 for each byte, is exactly 90 bytes.
  EXPECT_EQ(pacer.Allowance(SimTime{1000 + 11 * 90}), 90U);
  pacer.Take(90);
  EXPECT_EQ(pacer.Allowance(SimTime{1000 + 11 * 90}), 0U);
  // With 90 bytes taken the 91st is complete at 1000 + 1001 = 2001, counted from the start of the
  // burst and not from the last Take.
  EXPECT_EQ(pacer.NextByteAt(), SimTime{1000 + 11 * 91});
  EXPECT_EQ(pacer.Allowance(SimTime{1000 + 1'000'000}), kBridgeChunk) << "one chunk at a time";

  // A largest request (4170 bytes) takes 45.87 ms on the wire.
  LinePacer wire;
  wire.Start(SimTime{0});
  std::size_t carried = 0;
  SimTime t{0};
  // Each 1 ms step is worth 90.9 bytes, so the fraction has to carry over from step to step. At 45
  // ms 4090 bytes are through, and at 46 ms the last 80 follow. Rounding each step down to 90
  // would need 47 steps.
  while (carried < 4170) {
    t += SimTime{1000};
    const std::size_t n = std::min<std::size_t>(wire.Allowance(t), 4170 - carried);
    wire.Take(n);
    carried += n;
  }
  EXPECT_EQ(t, SimTime{46000});

  // After going idle no credit is kept: the next burst starts from nothing.
  wire.Stop();
  wire.Start(SimTime{500000});
  EXPECT_EQ(wire.Allowance(SimTime{500000}), 0U);
}

}  // namespace
}  // namespace velmir::sim
