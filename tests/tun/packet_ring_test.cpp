#include "packet_ring.h"

#include <vector>

#include <gtest/gtest.h>

namespace corvane::tunlib {
namespace {

TEST(PacketRing, ReservesUntilFullAndReusesReleasedSpace) {
  PacketRing ring(64);
  std::uint8_t* a = ring.reserve(16);
  std::uint8_t* b = ring.reserve(16);
  std::uint8_t* c = ring.reserve(32);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(ring.reserve(1), nullptr);
  // Space comes back only when the oldest slot goes: releasing b first frees nothing yet.
  ring.release(b);
  EXPECT_EQ(ring.reserve(8), nullptr);
  ring.release(a);
  std::uint8_t* d = ring.reserve(32);
  EXPECT_EQ(d, a);  // wrapped to the start
  EXPECT_EQ(ring.reserve(1), nullptr);
  ring.release(c);
  ring.release(d);
  EXPECT_EQ(ring.reserve(64), a);
}

TEST(PacketRing, ShrinkGivesBackTheUnusedEndOfTheNewest) {
  PacketRing ring(128);
  std::uint8_t* a = ring.reserve(100);
  ASSERT_TRUE(a);
  EXPECT_EQ(ring.reserve(64), nullptr);
  ring.shrink(a, 20);
  EXPECT_EQ(ring.size_of(a), 20u);
  std::uint8_t* b = ring.reserve(64);
  ASSERT_TRUE(b);
  EXPECT_EQ(b, a + 24);  // 20 rounded up to the 8-byte alignment
}

TEST(PacketRing, UnknownPointersAreIgnored) {
  PacketRing ring(64);
  std::uint8_t outside = 0;
  EXPECT_EQ(ring.size_of(&outside), 0u);
  ring.release(&outside);
  std::uint8_t* a = ring.reserve(8);
  ring.release(a);
  ring.release(a);  // twice
  EXPECT_EQ(ring.size_of(a), 0u);
  EXPECT_NE(ring.reserve(64), nullptr);
}

}  // namespace
}  // namespace corvane::tunlib
