// Feeds arbitrary text to the job file's reader. Checked: no memory fault and no exception;
// a refusal always says why; a job that is taken writes back to a text that reads as the same
// job with the same identity (so what a station shows is what the file holds).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "gang/job_file/job_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmir::gang;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const JobFileRead read = ParseJobFile(text);
  if (!read.job) {
    FUZZ_CHECK(!read.error.text.empty());
    return 0;
  }
  const JobFileRead again = ParseJobFile(JobFileText(*read.job));
  FUZZ_CHECK(again.job.has_value());
  FUZZ_CHECK(*again.job == *read.job);
  FUZZ_CHECK(JobId(*again.job) == JobId(*read.job));
  return 0;
}
