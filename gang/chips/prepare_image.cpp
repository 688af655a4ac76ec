/*
 * Works in place on the caller's structs: the job size is settled first, then an oversized image
 * is cleared past the limit before its checksums are taken.
 */
#include "gang/chips/prepare_image.h"

#include <algorithm>

namespace velmir::gang {
namespace {

constexpr std::uint32_t kLargestJobKb = 64;

void MatchJobToRange(TChipParams& chip, const RangeFields& range) {
  // Whole KB only: 0 to 0x3FFF gives 16, and a range under 1 KB gives 0, which leaves MemSizeKB
  // alone.
  const std::uint32_t rangeKb = (range.RangeEnd - range.RangeStart + 1) / 1024;
  if (range.RangeStart != 0 || rangeKb == 0) return;
  chip.MemSizeKB = static_cast<std::uint16_t>(std::min(rangeKb, kLargestJobKb));
}

}  // namespace

void PrepareImage(AppImage& image, TChipParams& chip, RangeFields& range, Reporter& reporter) {
  MatchJobToRange(chip, range);
  if (chip.AppSizeLimit >= range.RangeEnd) return;
  const auto top = static_cast<std::uint16_t>((range.RangeEnd & 0xFFFF) + 128);
  if (top >= chip.AppSizeLimit) {
    // With a limit of 16000 and RangeEnd 0x3FFF, top is 16511 and bytes 16000 to 16511 are
    // cleared, top itself included.
    std::fill(image.AppBuffer.begin() + chip.AppSizeLimit, image.AppBuffer.begin() + top + 1,
              std::uint8_t{0});
  }
  ComputeImageChecksums(image, range, reporter);
  if (range.DataSize > chip.AppSizeLimit) range.DataSize = chip.AppSizeLimit;
}

}  // namespace velmir::gang
