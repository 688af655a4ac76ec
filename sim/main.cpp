// velmir-sim: programmer units on pseudo-terminals, for running and testing the programs
// without hardware. See --help.
#include <cstdio>
#include <string>
#include <vector>

#include "sim/options.h"
#include "sim/pty_host.h"
#include "sim/samples.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  const auto options = velmir::sim::ParseOptions(args, error);
  // Bad arguments end with exit code 2; a failure in writing the samples or starting the host ends
  // with 1.
  if (!options) {
    std::fprintf(stderr, "velmir-sim: %s\nTry velmir-sim --help.\n", error.c_str());
    return 2;
  }
  if (options->help) {
    std::fputs(velmir::sim::UsageText().c_str(), stdout);
    return 0;
  }
  if (options->version) {
    std::printf("velmir-sim %s\n", VELMIR_VERSION);
    return 0;
  }
  if (!options->samplesDir.empty()) {
    if (!velmir::sim::WriteSamples(options->samplesDir, error)) {
      std::fprintf(stderr, "velmir-sim: %s\n", error.c_str());
      return 1;
    }
    std::printf("samples written to %s\n", options->samplesDir.c_str());
    // Run keeps the process alive, so without the flush a reader behind a pipe might not see this
    // line until the program ends.
    std::fflush(stdout);
    // The number of units has a default, so only this flag tells whether units were asked for as
    // well.
    if (!options->unitsGiven) return 0;
  }
  velmir::sim::PtyHost host(*options);
  if (!host.Start(error)) {
    std::fprintf(stderr, "velmir-sim: %s\n", error.c_str());
    return 1;
  }
  return host.Run();
}
