// PathHealth on a clock the test drives.
#include "p2p/quic/path_health.h"

#include <gtest/gtest.h>

namespace corvane::p2p {
namespace {

using namespace std::chrono_literals;
using Time = PathHealth::Time;

// PathHealth counts in nanoseconds, so ms(1000) is 1,000,000,000.
constexpr Time ms(std::uint64_t n) {
  return n * 1'000'000;
}

// A round trip of 1 ms, a probe timeout of 30 ms and no probes unanswered.
PathHealth::Stats healthy() {
  return {1ms, 30ms, 0};
}
PathHealth::Stats probing(std::size_t count) {
  return {1ms, 30ms, count};
}

TEST(PathHealth, DeadOnlyAfterTheWholeSilence) {
  PathHealth h({}, ms(1000));
  // The default silence is 2,500 ms: from 1,000 it ends at 3,500, and that instant already counts
  // as dead. Receiving at 3,000 moves the end to 5,500.
  EXPECT_FALSE(h.dead(ms(3499)));
  EXPECT_TRUE(h.dead(ms(3500)));
  h.on_receive(ms(3000));
  EXPECT_FALSE(h.dead(ms(5499)));
  EXPECT_TRUE(h.dead(ms(5500)));
  EXPECT_EQ(h.next_deadline(), ms(5500));
}

TEST(PathHealth, ShownRoundTripGrowsWhileStalledAndSettlesAfter) {
  PathHealth h({}, 0);
  h.on_stats(ms(100), healthy());
  EXPECT_EQ(h.shown_rtt(ms(100)), 1ms);
  // The first probe timeout at 1,000 ms: the unanswered packet left at 970 ms.
  h.on_stats(ms(1000), probing(1));
  EXPECT_EQ(h.shown_rtt(ms(1000)), 30ms);
  h.on_stats(ms(1500), probing(2));
  // Measured from the same unanswered packet: 2,970 - 970 = 2,000 ms. The second probe does not
  // restart the count.
  EXPECT_EQ(h.shown_rtt(ms(2970)), 2000ms);
  h.on_stats(ms(3000), healthy());
  EXPECT_EQ(h.shown_rtt(ms(3000)), 1ms);
}

TEST(PathHealth, LargeDatagramsLostInARowFallBackToTheBasePacket) {
  struct Case {
    const char* name;
    int lost_large, acked_large_between, lost_small;
    bool falls_back;
  };
  const Case cases[] = {
      {"three large lost in a row", 3, 0, 0, true},
      {"two large lost", 2, 0, 0, false},
      {"a large one acknowledged in between", 4, 1, 0, false},
      {"small ones lost do not count", 2, 0, 100, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PathHealth h({}, 0);
    for (int i = 0; i < c.lost_large; ++i) {
      // With four losses the acknowledgement comes before the third, leaving two runs of two, and
      // neither reaches the three that cause a fall-back.
      if (c.acked_large_between && i == c.lost_large / 2) h.on_datagram_acked(true, ms(i));
      h.on_datagram_lost(true, ms(i));
    }
    for (int i = 0; i < c.lost_small; ++i) h.on_datagram_lost(false, ms(i));
    EXPECT_EQ(h.packet_limit(), c.falls_back ? 1200u : 1452u);
  }
}

TEST(PathHealth, RepeatedProbeTimeoutsFallBack) {
  PathHealth h({}, 0);
  // Four unanswered probes keep the larger size; the fifth gives it up.
  h.on_stats(ms(10), probing(4));
  EXPECT_EQ(h.packet_limit(), 1452u);
  h.on_stats(ms(20), probing(5));
  EXPECT_EQ(h.packet_limit(), 1200u);
}

TEST(PathHealth, ProbesGoOutAtTheBaseSizeWhileTheLargerSizeHolds) {
  PathHealth h({}, 0);
  EXPECT_EQ(h.write_limit(0), 1452u);
  EXPECT_EQ(h.write_limit(1), 1200u);
  EXPECT_EQ(h.packet_limit(), 1452u);  // what datagrams may hold stays
  h.on_stats(ms(10), probing(5));
  EXPECT_EQ(h.write_limit(0), 1200u);
}

TEST(PathHealth, LargerPacketsAreTriedAgainLaterAndLessOftenWhileTheyFail) {
  PathHealth h({}, 0);
  h.on_stats(ms(0), probing(5));
  // No retry is planned while the path still stalls.
  h.on_stats(ms(1000), probing(4));
  h.on_time(ms(60'000));
  EXPECT_EQ(h.packet_limit(), 1200u);

  Time t = ms(100'000);
  // Each failed retry doubles the wait. The first healthy stats at 100,000 ms allow a retry at
  // 105,000 and not a nanosecond earlier; the next then takes 10,000 ms.
  for (std::uint64_t wait_ms : {5'000, 10'000, 20'000, 40'000}) {
    h.on_stats(t, healthy());
    h.on_time(t + ms(wait_ms) - 1);
    EXPECT_EQ(h.packet_limit(), 1200u);
    t += ms(wait_ms);
    h.on_receive(t);
    h.on_time(t);
    EXPECT_EQ(h.packet_limit(), 1452u);
    for (int i = 0; i < 10; ++i) h.on_datagram_lost(true, t);  // still a black hole
    EXPECT_EQ(h.packet_limit(), 1200u);
  }

  // A larger datagram that gets through makes the next fall-back a fresh one.
  h.on_stats(t, healthy());
  // The wait after 40,000 ms, doubled once more.
  t += ms(80'000);
  h.on_receive(t);
  h.on_time(t);
  ASSERT_EQ(h.packet_limit(), 1452u);
  // Without this acknowledgement the next wait would double again; with it, the retry below comes
  // after 5,000 ms.
  h.on_datagram_acked(true, t);
  h.on_stats(t, probing(5));
  EXPECT_EQ(h.packet_limit(), 1200u);
  h.on_stats(t, healthy());
  h.on_time(t + ms(5'000));
  EXPECT_EQ(h.packet_limit(), 1452u);
}

TEST(PathHealth, RetriesStopGrowingAtTenMinutes) {
  PathHealth::Config c;
  // next_deadline() also covers the dead-path deadline. Nothing is received here, so a short dead
  // time would hide the retry times being measured; the twelve waits add up to about an hour, well
  // within a day.
  c.dead_after = std::chrono::hours(24);
  PathHealth h(c, 0);
  Time t = 0;
  h.on_stats(t, probing(5));
  std::uint64_t last_wait = 0;
  // Doubling from 5 s gives 320 s in the seventh round. The eighth would be 640 s and is held at
  // 600 s, so the last rounds all run at the cap.
  for (int round = 0; round < 12; ++round) {
    h.on_stats(t, healthy());
    last_wait = h.next_deadline() - t;
    t = h.next_deadline();
    h.on_time(t);
    for (int i = 0; i < 10; ++i) h.on_datagram_lost(true, t);
  }
  EXPECT_EQ(last_wait, ms(600'000));
}

}  // namespace
}  // namespace corvane::p2p
