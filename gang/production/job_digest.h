// The job's fingerprint for the record: SHA-256 over exactly what decides a chip's content
// and how it is programmed, so that two stations (or two runs) that gave a chip the same job
// show the same value, and any change of image, bootloader or option shows a new one.
#pragma once

#include <string>
#include <string_view>

#include "gang/job/job.h"
#include "record/production_entry.h"

namespace velmir::gang {

// SHA-256, as 64 lower-case hexadecimal digits, over in this order:
//  - the image bytes of the range, RangeStart to RangeEnd inclusive;
//  - the bootloader's 4096 bytes that travel to the units;
//  - the 96-byte settings block as the requests carry it, with its random filler (offsets 4
//    and 6 to 9) as zeros: the filler differs on every request and decides nothing.
// Throws std::runtime_error when the crypto library fails.
std::string JobSha256(const Job& job);

// What the record names as the job of the channel's unit (1..8): the chip, the size and
// check values, the digest over the unit's own settings, and its serial-number start and
// increment when the feature is on.
record::JobFingerprint FingerprintOf(const Job& job, int channel);

// The same over plain bytes: for tests and for anything else that needs a digest.
std::string Sha256Hex(std::string_view bytes);

}  // namespace velmir::gang
