#include <gtest/gtest.h>

#include <vector>

#include "link/frame.h"
#include "link/packet.h"

namespace velmir::link {
namespace {

std::vector<std::uint8_t> Bytes(const char* text) {
  std::vector<std::uint8_t> out;
  for (const char* p = text; *p; ++p) out.push_back(static_cast<std::uint8_t>(*p));
  return out;
}

TEST(PacketChecks, KnownCheckValues) {
  EXPECT_EQ(PacketCrc16(Bytes("abc")), 0x2543);
  EXPECT_EQ(PacketCrc16(Bytes("123456789")), 0x1D8F);
  EXPECT_EQ(PacketSum16(Bytes("abc")), 0xFEDA);
  EXPECT_EQ(PacketCrc16({}), 0);
  EXPECT_EQ(PacketSum16({}), 0);
}

}  // namespace
}  // namespace velmir::link
