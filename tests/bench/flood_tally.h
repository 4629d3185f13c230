// What the flood benchmarks measure over their iterations: the drain after each one, the time
// until its last packet arrived, and the totals they report.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace corvane::bench {

using FloodClock = std::chrono::steady_clock;

// Waits until `count` stands still for 20 ms; returns how much it grew past `base`.
inline std::uint64_t drain(const std::atomic<std::uint64_t>& count, std::uint64_t base) {
  using namespace std::chrono_literals;
  std::uint64_t seen = count.load() - base;
  for (auto quiet_from = FloodClock::now(); FloodClock::now() - quiet_from < 20ms;) {
    std::this_thread::sleep_for(1ms);
    const std::uint64_t now = count.load() - base;
    if (now != seen) {
      seen = now;
      quiet_from = FloodClock::now();
    }
  }
  return seen;
}

class FloodTally {
 public:
  // One iteration that began at `t0` and whose last packet arrived at `last_ns` (the clock's
  // count).
  void add(benchmark::State& state, FloodClock::time_point t0, FloodClock::rep last_ns,
           std::uint64_t delivered, std::uint64_t sent) {
    const auto last = FloodClock::time_point(FloodClock::duration(last_ns));
    const double secs = std::chrono::duration<double>(std::max(last, t0) - t0).count();
    state.SetIterationTime(secs > 0 ? secs : 1e-9);
    delivered_ += delivered;
    sent_ += sent;
    seconds_ += secs;
  }
  // `packet_size` 0 leaves the bit rate out.
  void report(benchmark::State& state, std::size_t packet_size = 0) const {
    state.counters["delivered_per_s"] = benchmark::Counter(double(delivered_) / seconds_);
    if (packet_size)
      state.counters["mbit_per_s"] =
          benchmark::Counter(double(delivered_) * double(packet_size) * 8 / 1e6 / seconds_);
    state.counters["loss_pct"] =
        benchmark::Counter(100.0 * double(sent_ - delivered_) / double(sent_));
    state.SetItemsProcessed(std::int64_t(delivered_));
  }

 private:
  std::uint64_t delivered_ = 0, sent_ = 0;
  double seconds_ = 0;
};

}  // namespace corvane::bench
