// PrepareImage, run by Download and Program before the settings are gathered: the image
// as it will be sent, with checksums that describe exactly the bytes the blocks carry.
#pragma once

#include "gang/chips/app_image.h"
#include "gang/chips/chip_catalogue.h"
#include "gang/shell/reporter.h"

namespace velmir::gang {

// The blocks carry MemSizeKB KB from address 0 and the checksums cover [RangeStart,
// RangeEnd]: when the two have come apart (the same chip confirmed again after a load),
// MemSizeKB follows the image's range. Then, for an image whose range reaches past the
// chip's limit, the bytes from AppSizeLimit up to 128 past the range end become 0, the
// checksums are computed again and DataSize is capped at AppSizeLimit.
void PrepareImage(AppImage& image, TChipParams& chip, RangeFields& range, Reporter& reporter);

}  // namespace velmir::gang
