/*
 * Seeds the default-constructed generator with one draw from std::random_device.
 */
#include "gang/job/random_source.h"

namespace velmir::gang {

PseudoRandom::PseudoRandom() : engine_(std::random_device{}()) {}

}  // namespace velmir::gang
