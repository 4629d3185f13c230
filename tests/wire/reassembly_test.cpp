#include "wire/reassembly.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace corvane::wire {
namespace {

using Clock = ReassemblyTable::Clock;
const Clock::time_point t0{};

std::vector<std::uint8_t> fragment(std::uint16_t id, std::uint8_t index, std::uint8_t count,
                                   std::vector<std::uint8_t> payload) {
  std::vector<std::uint8_t> d(kFragmentHeaderSize + payload.size());
  d[0] = kKindFragment;
  d[1] = std::uint8_t(id >> 8);
  d[2] = std::uint8_t(id);
  d[3] = index;
  d[4] = count;
  std::copy(payload.begin(), payload.end(), d.begin() + kFragmentHeaderSize);
  return d;
}

std::optional<std::vector<std::uint8_t>> add(ReassemblyTable& t, std::vector<std::uint8_t> d,
                                             Clock::time_point now) {
  const ParsedDatagram p = parse_datagram(d);
  EXPECT_EQ(p.kind, ParsedDatagram::Kind::fragment);
  return t.add(p, std::move(d), now);
}

TEST(Reassembly, OutOfOrderInIndexOrder) {
  ReassemblyTable t;
  EXPECT_FALSE(add(t, fragment(7, 1, 2, {3, 4}), t0));
  auto packet = add(t, fragment(7, 0, 2, {1, 2}), t0);
  ASSERT_TRUE(packet);
  EXPECT_EQ(*packet, (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(t.size(), 0u);
}

TEST(Reassembly, RepeatedFragmentReplacesAndDoesNotComplete) {
  ReassemblyTable t;
  EXPECT_FALSE(add(t, fragment(1, 0, 3, {9}), t0));
  EXPECT_FALSE(add(t, fragment(1, 0, 3, {1}), t0));
  EXPECT_FALSE(add(t, fragment(1, 0, 3, {1}), t0));
  EXPECT_FALSE(add(t, fragment(1, 2, 3, {3}), t0));
  auto packet = add(t, fragment(1, 1, 3, {2}), t0);
  ASSERT_TRUE(packet);
  EXPECT_EQ(*packet, (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(Reassembly, DifferentCountResetsTheEntry) {
  ReassemblyTable t;
  EXPECT_FALSE(add(t, fragment(5, 0, 3, {1}), t0));
  EXPECT_FALSE(add(t, fragment(5, 1, 3, {2}), t0));
  // Same id, two fragments now: the earlier slots are gone.
  EXPECT_FALSE(add(t, fragment(5, 1, 2, {8}), t0 + 1s));
  auto packet = add(t, fragment(5, 0, 2, {7}), t0 + 1s);
  ASSERT_TRUE(packet);
  EXPECT_EQ(*packet, (std::vector<std::uint8_t>{7, 8}));
}

TEST(Reassembly, ResetRestartsTheAge) {
  ReassemblyTable t;
  EXPECT_FALSE(add(t, fragment(5, 0, 3, {1}), t0));
  EXPECT_FALSE(add(t, fragment(5, 0, 2, {1}), t0 + 1500ms));
  // 2.5 s after the first fragment, 1 s after the reset: the entry lives on.
  auto packet = add(t, fragment(5, 1, 2, {2}), t0 + 2500ms);
  ASSERT_TRUE(packet);
}

TEST(Reassembly, EntriesExpireAtTwoSecondsOnTheNextFragment) {
  ReassemblyTable t;
  EXPECT_FALSE(add(t, fragment(1, 0, 2, {1}), t0));
  EXPECT_FALSE(add(t, fragment(2, 0, 2, {1}), t0 + 100ms));
  EXPECT_EQ(t.size(), 2u);
  // 1.9 s old: stays.
  EXPECT_FALSE(add(t, fragment(3, 0, 2, {1}), t0 + 1900ms));
  EXPECT_EQ(t.size(), 3u);
  // Id 1 is now 2 s old and goes; id 2 is 1.9 s old and stays.
  EXPECT_FALSE(add(t, fragment(3, 0, 2, {1}), t0 + 2s));
  EXPECT_EQ(t.size(), 2u);
  // The missing half of id 1 now starts a new entry instead of completing the old one.
  EXPECT_FALSE(add(t, fragment(1, 1, 2, {2}), t0 + 2s));
  // Completing id 2 still works.
  EXPECT_TRUE(add(t, fragment(2, 1, 2, {2}), t0 + 2s));
}

TEST(Reassembly, BoundedByEvictingTheOldest) {
  ReassemblyTable t;
  for (std::size_t id = 0; id < ReassemblyTable::kMaxEntries; ++id)
    EXPECT_FALSE(
        add(t, fragment(std::uint16_t(id), 0, 2, {1}), t0 + std::chrono::milliseconds(id)));
  EXPECT_EQ(t.size(), ReassemblyTable::kMaxEntries);
  EXPECT_FALSE(add(t, fragment(999, 0, 2, {1}), t0 + 1s));
  EXPECT_EQ(t.size(), ReassemblyTable::kMaxEntries);
  // Id 0 was the oldest and is gone: its second half starts a new entry (evicting id 1).
  EXPECT_FALSE(add(t, fragment(0, 1, 2, {2}), t0 + 1s));
  // Id 2 is still there and completes.
  EXPECT_TRUE(add(t, fragment(2, 1, 2, {2}), t0 + 1s));
}

TEST(Reassembly, SingleFragmentPacketCompletesAtOnce) {
  ReassemblyTable t;
  auto packet = add(t, fragment(9, 0, 1, {4, 5, 6}), t0);
  ASSERT_TRUE(packet);
  EXPECT_EQ(*packet, (std::vector<std::uint8_t>{4, 5, 6}));
}

}  // namespace
}  // namespace corvane::wire
