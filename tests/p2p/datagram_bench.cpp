// Throughput of one connection on loopback (1,200-byte datagrams, one way, sent
// from one plain thread as the adapter's reader sends) and the memory of an idle
// connection.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <thread>

#include "p2p_harness.h"

namespace corvane::p2p::test {
namespace {

using namespace std::chrono_literals;

task<Result<Connection>> accept_one(Endpoint ep) {
  auto inc = co_await ep.accept();
  if (!inc) co_return fail("no attempt");
  co_return co_await inc->accept();
}

struct Pair {
  Runtime rt{2};
  Side host, member;
  std::optional<Connection> dialled, accepted;

  Pair() {
    bind_side(rt, host, {kMesh});
    bind_side(rt, member, {kMesh});
    introduce(host, member);
    auto acc = rt.start(accept_one(*host.ep));
    auto d = rt.run(member.ep->connect(host.ep->id(), kMesh));
    auto a = acc.get();
    if (!d || !a) std::abort();
    dialled.emplace(std::move(*d));
    accepted.emplace(std::move(*a));
    rt.run(sleep_for(50ms));  // let path MTU discovery settle
  }
  ~Pair() {
    dialled.reset();
    accepted.reset();
    rt.run(host.ep->close());
    rt.run(member.ep->close());
  }
};

// Sends 1,200-byte datagrams for one second, either as fast as send_datagram
// takes them or paced at `rate` per second; counts what the peer reads.
void run_datagrams(benchmark::State& state, std::int64_t rate) {
  Pair p;
  std::atomic<std::int64_t> received{0};
  std::atomic<bool> stop{false};
  auto read_all = [&]() -> task<void> {  // named: the coroutine refers to its captures
    while (!stop.load(std::memory_order_relaxed)) {
      auto d = co_await p.accepted->read_datagram();
      if (!d) co_return;
      received.fetch_add(1, std::memory_order_relaxed);
    }
  };
  auto reader = p.rt.start(read_all());
  std::int64_t sent = 0;
  std::vector<std::uint8_t> payload(1200, 0x5a);
  for (auto _ : state) {
    received = 0;
    sent = 0;
    auto start = std::chrono::steady_clock::now();
    auto end = start + 1s;
    std::thread sender([&] {
      auto now = start;
      while ((now = std::chrono::steady_clock::now()) < end) {
        if (rate > 0) {
          auto due = (now - start) * rate / std::chrono::nanoseconds(1s);
          if (sent >= due) continue;
        }
        if (p.dialled->send_datagram(payload)) ++sent;
      }
    });
    sender.join();
    p.rt.run(sleep_for(100ms));  // what is in flight lands
    state.SetIterationTime(1.0);
  }
  state.counters["offered_per_s"] = static_cast<double>(sent);
  state.counters["received_per_s"] = static_cast<double>(received.load());
  state.counters["loss_pct"] =
      sent > 0 ? 100.0 * static_cast<double>(sent - received.load()) / static_cast<double>(sent)
               : 0.0;
  state.counters["Gbit_per_s"] = static_cast<double>(received.load()) * 1200 * 8 / 1e9;
  stop = true;
  p.dialled->close(0, "bye");
  reader.wait();
}

void BM_DatagramsFlood(benchmark::State& state) {
  run_datagrams(state, 0);
}
void BM_DatagramsPaced100k(benchmark::State& state) {
  run_datagrams(state, 100000);
}

BENCHMARK(BM_DatagramsFlood)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DatagramsPaced100k)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// Heap bytes that one idle, established connection keeps (each side counted
// separately: the figure is per connection end).
void BM_IdleConnectionMemory(benchmark::State& state) {
  constexpr int kConnections = 100;
  for (auto _ : state) {
    Runtime rt{2};
    Side host, member;
    bind_side(rt, host, {kMesh});
    bind_side(rt, member, {kMesh});
    introduce(host, member);
    rt.run(sleep_for(20ms));
    std::vector<Connection> conns;
    auto before = mallinfo2().uordblks;
    for (int i = 0; i < kConnections; ++i) {
      auto acc = rt.start(accept_one(*host.ep));
      auto d = rt.run(member.ep->connect(host.ep->id(), kMesh));
      auto a = acc.get();
      if (!d || !a) std::abort();
      conns.push_back(std::move(*d));
      conns.push_back(std::move(*a));
    }
    rt.run(sleep_for(500ms));  // handshake leftovers freed, PMTU settled, idle
    auto after = mallinfo2().uordblks;
    state.counters["bytes_per_connection_end"] =
        static_cast<double>(after - before) / (2.0 * kConnections);
    conns.clear();
    rt.run(host.ep->close());
    rt.run(member.ep->close());
  }
}
BENCHMARK(BM_IdleConnectionMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane::p2p::test
