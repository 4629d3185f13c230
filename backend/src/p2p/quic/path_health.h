// How the path under one QUIC connection is doing, judged from what the
// connection reports: whether it still carries, which round-trip time to show
// for it, and how large a packet it takes.
//
// Pure and single-threaded: the connection feeds it events with the time
// (nanoseconds of one steady clock) and asks it afterwards.
//  - Dead: nothing received for dead_after. Keep-alives make an idle peer send
//    at least every keep-alive interval, so silence means the path is gone.
//  - Stalled: probe timeouts are running (nothing we sent was acknowledged
//    since); the shown round-trip time then grows with the stall.
//  - Packet size: paths whose MTU shrinks drop large packets without a word
//    (no ICMP through tunnels and many routers). Large datagrams lost in a row,
//    or repeated probe timeouts, fall back to the size every QUIC path carries;
//    a larger size is tried again later, after 5 s, then twice as long after
//    every try that failed, up to 10 min.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace corvane::p2p {

class PathHealth {
 public:
  using Time = std::uint64_t;  // ns
  static constexpr Time kNever = UINT64_MAX;

  struct Config {
    std::chrono::nanoseconds dead_after = std::chrono::milliseconds(2500);
    std::size_t max_packet = 1452;   // UDP payload while the path takes it
    std::size_t base_packet = 1200;  // what every QUIC path must carry
    // Large datagrams lost in a row: a black hole. Few, so that a game's or a
    // ping's sparse large packets find it fast; a false alarm from random loss
    // costs only a few seconds of smaller packets.
    std::size_t lost_large_run = 3;
    // Probe timeouts in a row: maybe one too (for packets of stream data, which have
    // no loss report of their own). Enough that a loaded machine's stall of a few
    // hundred milliseconds does not look like one.
    std::size_t probe_timeouts = 5;
    std::chrono::nanoseconds first_retry = std::chrono::seconds(5);
    std::chrono::nanoseconds max_retry = std::chrono::minutes(10);
  };

  // What the connection reports after it wrote or handled its timer.
  struct Stats {
    std::chrono::nanoseconds smoothed_rtt{0};
    std::chrono::nanoseconds pto{0};  // one probe timeout, without backoff
    std::size_t pto_count = 0;        // probe timeouts since the last acknowledgement
  };

  PathHealth(Config config, Time now) : config_(config), last_receive_(now) {}

  void on_receive(Time now) { last_receive_ = now; }
  void on_stats(Time now, const Stats& s);
  // A datagram that was larger than the base packet holds (`large`) was
  // acknowledged or declared lost.
  void on_datagram_acked(bool large, Time now);
  void on_datagram_lost(bool large, Time now);
  // Raises the packet size again when its retry is due.
  void on_time(Time now);

  bool dead(Time now) const { return now - last_receive_ >= ns(config_.dead_after); }
  // The smoothed round-trip time, or while stalled the time since the stall began.
  std::chrono::nanoseconds shown_rtt(Time now) const;
  // The UDP payload that packets may fill now.
  std::size_t packet_limit() const { return limit_; }
  // What the next packet written may fill while `pto_count` probe timeouts run.
  // Probes go out at the base size: on a path that shrank, a probe carrying the
  // large datagram at the head of the queue is dropped like the packets before
  // it, while a small one is answered, and its acknowledgement shows those
  // packets lost within one probe timeout.
  std::size_t write_limit(std::size_t pto_count) const {
    return pto_count > 0 ? std::min(limit_, config_.base_packet) : limit_;
  }
  bool fell_back() const { return limit_ < config_.max_packet; }
  // When on_time or dead() may answer differently.
  Time next_deadline() const;

 private:
  static Time ns(std::chrono::nanoseconds d) { return static_cast<Time>(d.count()); }
  void fall_back(Time now);

  Config config_;
  Time last_receive_;
  std::chrono::nanoseconds srtt_{0};
  Time stall_since_ = kNever;
  std::size_t limit_ = config_.max_packet;
  std::size_t lost_large_ = 0;
  std::chrono::nanoseconds retry_after_ = config_.first_retry;
  Time retry_at_ = kNever;
  bool trying_larger_ = false;  // raised again, no large datagram acknowledged yet
};

}  // namespace corvane::p2p
