// Packet rate through a control connection on loopback, into the receiving node's in-memory
// adapter: member -> host, and member -> member relayed by the host.
//
// The sender is the bench thread, as the adapter reader thread would be. It keeps at most
// kWindow packets in flight; when nothing arrives for 2 ms the outstanding ones count as lost.
// The figure is packets delivered per second of wall time until the last one arrived.
#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "node/lifecycle.h"
#include "node/node.h"
#include "node/packet_routing.h"
#include "p2p/endpoint.h"
#include "p2p/rendezvous/lookup.h"
#include "runtime/runtime.h"
#include "wire/datagram.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Builds one network of a host and two members on first use and shares it between both benchmarks.
// Each of them calls pump, which hands the same packet again and again to dispatch_outgoing of the
// sending node and watches the receiving node's CountingTun. That adapter's atomics link the
// runtime's threads with the bench thread: the count drives the window and the loss figure, the
// time stamp ends the measured span. The network's constructor blocks until both members are
// ready, so start-up is not part of the measurement.
constexpr std::size_t kPacketSize = 1280;
constexpr std::uint64_t kWindow = 512;

class CountingTun final : public TunDevice {
 public:
  void write_packet(std::span<const std::uint8_t>) override {
    // Relaxed order is enough, because the number stands for itself and no other data is read on
    // the strength of it.
    count.fetch_add(1, std::memory_order_relaxed);
    last_ns.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  }
  Result<void> set_ip(Ipv4) override { return {}; }
  std::atomic<std::uint64_t> count{0};
  std::atomic<Clock::rep> last_ns{0};
};

class QuietHooks final : public NodeHooks {
 public:
  void notify_changed() override {}
  void update_saved_network(SavedNetworkUpdate) override {}
};

struct BenchNode {
  std::shared_ptr<Node> node;
  std::shared_ptr<CountingTun> tun;
};

// A host and two members that reach the host but not each other, so that member traffic goes
// through the host.
class Network {
 public:
  Network() {
    // The host comes first: its make call enters its address in both members' lookups, and its id
    // is needed to build them.
    host_ = make(false, SecretKey::generate(), std::nullopt, host_lookup_);
    a_ = make(true, SecretKey::generate(), host_->node->host_id(), a_lookup_);
    b_ = make(true, SecretKey::generate(), host_->node->host_id(), b_lookup_);
    for (auto* m : {&*a_, &*b_}) {
      const auto until = Clock::now() + 10s;
      while (Clock::now() < until && !ready(*m)) std::this_thread::sleep_for(5ms);
      if (!ready(*m)) {
        std::fputs("member did not come online\n", stderr);
        std::abort();
      }
    }
  }
  ~Network() {
    // Members stop before the host, one at a time, as get() waits for each shutdown. The runtime
    // has to be still running for that.
    for (auto* n : {&*a_, &*b_, &*host_})
      asio::co_spawn(asio::make_strand(rt_.executor()), shutdown_node(n->node), asio::use_future)
          .get();
  }

  BenchNode& host() { return *host_; }
  BenchNode& a() { return *a_; }
  BenchNode& b() { return *b_; }

 private:
  // Declared first and so destroyed last, after the nodes and lookups that use it.
  runtime::Runtime rt_{4, 2};
  std::shared_ptr<p2p::StaticLookup> host_lookup_ = std::make_shared<p2p::StaticLookup>();
  std::shared_ptr<p2p::StaticLookup> a_lookup_ = std::make_shared<p2p::StaticLookup>();
  std::shared_ptr<p2p::StaticLookup> b_lookup_ = std::make_shared<p2p::StaticLookup>();
  std::optional<BenchNode> host_, a_, b_;

  // Online, the whole table known, and path MTU discovery done: a 1,280-byte packet fits one
  // datagram on the control connection.
  static bool ready(const BenchNode& m) {
    if (m.node->current_status().first != NodeStatus::online) return false;
    return m.node->read_peers([&](const PeerTable& peers) {
      if (peers.size() < 2) return false;  // the host and the other member
      const Peer& host = peers.at(m.node->host_id());
      // No known datagram size counts as 0 and thus as not ready. Strictly greater leaves one byte
      // beyond prefix and packet, the room for the kind byte in front of a whole packet.
      return host.conn &&
             host.conn->max_datagram_size().value_or(0) > kPacketSize + wire::kRelayPrefixSize;
    });
  }

  BenchNode make(bool member, const SecretKey& key, std::optional<EndpointId> host,
                 std::shared_ptr<p2p::StaticLookup> lookup) {
    p2p::BindOptions o;
    o.bind_address = "127.0.0.1:0";
    auto ep = p2p::Endpoint::bind(rt_.executor(), key, {}, lookup,
                                  {std::string(kCtrlAlpn), std::string(kMeshAlpn)}, o);
    if (!ep) {
      std::fprintf(stderr, "bind: %s\n", ep.error().to_string().c_str());
      std::abort();
    }
    if (!member) {
      // Just the host's address is handed out. Members are entered in no lookup, so they cannot
      // find each other and their traffic has to take the relay.
      for (auto* l : {&a_lookup_, &b_lookup_}) (*l)->add(ep->id(), ep->local_address());
    }
    BenchNode n{nullptr, std::make_shared<CountingTun>()};
    const EndpointId id = ep->id();
    n.node = std::make_shared<Node>(NodeInit{
        .name = member ? "Mitglied" : "Host",
        .endpoint = std::move(*ep),
        .tun = n.tun,
        .hooks = std::make_shared<QuietHooks>(),
        .host_id = host ? *host : id,
        .network_name = "Bank",
        .my_ip = member ? std::nullopt : std::optional<Ipv4>(kHostIp),
        .is_member = member,
        .executor = rt_.executor(),
        .blocking = &rt_.blocking(),
    });
    spawn_node_tasks(n.node);
    return n;
  }
};

Network& network() {
  // Built on the first call, before pump starts its loop, and destroyed at program exit.
  static Network n;
  return n;
}

std::vector<std::uint8_t> packet(Ipv4 src, Ipv4 dst) {
  std::vector<std::uint8_t> p(kPacketSize, 0x42);
  p[0] = 0x45;
  // Total length with the high byte first: 1280 is 0x0500, so the bytes are 0x05 and 0x00.
  p[2] = std::uint8_t(kPacketSize >> 8);
  p[3] = std::uint8_t(kPacketSize);
  p[9] = 17;
  for (int i = 0; i < 4; ++i) {
    p[12 + i] = src.octet(i);
    p[16 + i] = dst.octet(i);
  }
  return p;
}

void pump(benchmark::State& state, BenchNode& from, BenchNode& to, Ipv4 dst) {
  const std::uint64_t n = std::uint64_t(state.range(0));
  const auto pkt = packet(*from.node->current_my_ip(), dst);
  std::uint64_t delivered_total = 0, sent_total = 0;
  double seconds_total = 0;
  for (auto _ : state) {
    // The adapter's counter runs on across iterations and benchmarks, so arrivals are counted from
    // this base.
    const std::uint64_t base = to.tun->count.load();
    const auto t0 = Clock::now();
    std::uint64_t sent = 0, written_off = 0;
    while (sent < n) {
      const std::uint64_t got = to.tun->count.load(std::memory_order_relaxed) - base;
      // Sent minus arrived minus written off is what is still in flight. After 512 packets with no
      // arrival the difference is 512, the test fails, and the sender has to wait.
      if (sent - got - written_off < kWindow) {
        dispatch_outgoing(*from.node, pkt);
        ++sent;
        continue;
      }
      const auto wait_from = Clock::now();
      // Ends at the first new arrival or after 2 ms, whichever comes sooner.
      while (to.tun->count.load(std::memory_order_relaxed) - base == got &&
             Clock::now() - wait_from < 2ms)
        std::this_thread::yield();
      // Writes off whatever is outstanding: with 1,012 sent and 500 arrived that is 512, which
      // brings the number in flight to 0 and opens the window again.
      if (to.tun->count.load(std::memory_order_relaxed) - base == got) written_off = sent - got;
    }
    // Drain: wait until nothing more arrives for 20 ms.
    std::uint64_t seen = to.tun->count.load() - base;
    // Each arrival restarts the 20 ms. Late packets thus count for this iteration and do not leak
    // into the next one's base.
    for (auto quiet_from = Clock::now(); Clock::now() - quiet_from < 20ms;) {
      std::this_thread::sleep_for(1ms);
      const std::uint64_t now = to.tun->count.load() - base;
      if (now != seen) {
        seen = now;
        quiet_from = Clock::now();
      }
    }
    const auto last = Clock::time_point(Clock::duration(to.tun->last_ns.load()));
    // Measured to the last arrival, so the quiet wait above is left out. If nothing arrived,
    // last_ns is older than t0 and max turns the span into 0.
    const double secs = std::chrono::duration<double>(std::max(last, t0) - t0).count();
    // A tiny positive time stands in for a span of zero.
    state.SetIterationTime(secs > 0 ? secs : 1e-9);
    delivered_total += seen;
    sent_total += sent;
    seconds_total += secs;
  }
  state.counters["delivered_per_s"] = benchmark::Counter(double(delivered_total) / seconds_total);
  // Taken over all iterations: 600,000 sent and 594,000 delivered give 1 percent.
  state.counters["loss_pct"] =
      benchmark::Counter(100.0 * double(sent_total - delivered_total) / double(sent_total));
  state.SetItemsProcessed(std::int64_t(delivered_total));
}

void BM_MemberToHost(benchmark::State& state) {
  Network& net = network();
  pump(state, net.a(), net.host(), kHostIp);
}

void BM_MemberToMemberThroughHost(benchmark::State& state) {
  Network& net = network();
  // The destination is the address the second member was assigned, which it has by now because the
  // network is ready.
  pump(state, net.a(), net.b(), *net.b().node->current_my_ip());
}

// The argument is the packet count per iteration. Manual time makes the library use the span pump
// reports instead of its own clock, which would include the drain.
BENCHMARK(BM_MemberToHost)
    ->Arg(200'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_MemberToMemberThroughHost)
    ->Arg(200'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
}  // namespace corvane
