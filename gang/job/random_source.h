// Where the requests' filler bytes come from: pseudo-random values 0 to 254. The core owns
// one seeded from the system at start; a test or a benchmark passes a seeded one so that
// the bytes on the wire repeat.
#pragma once

#include <cstdint>
#include <random>

namespace velmir::gang {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual std::uint8_t NextByte() = 0;  // 0..254
};

class PseudoRandom final : public RandomSource {
 public:
  explicit PseudoRandom(std::uint32_t seed) : engine_(seed) {}
  // Seeded from the system's entropy source.
  PseudoRandom();

  std::uint8_t NextByte() override { return static_cast<std::uint8_t>(engine_() % 255U); }

 private:
  std::minstd_rand engine_;
};

}  // namespace velmir::gang
