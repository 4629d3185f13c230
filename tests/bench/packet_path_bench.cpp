// The whole packet path inside one process, 1,280-byte packets (the tunnel MTU): an adapter
// stand-in's receive ring -> the reader thread -> the node's routing -> QUIC -> loopback -> QUIC
// -> the other node's delivery -> write_packet into the other adapter stand-in's send ring.
// The stand-in answers the adapter library's entry points from memory, so no adapter and no
// namespace is needed; everything else is the program's own code.
//
// The bench thread lets at most kWindow packets into the ring ahead of those delivered; when
// nothing arrives for 2 ms the outstanding ones count as lost. The figure is packets delivered
// per second of wall time until the last one arrived.
#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <shared_mutex>
#include <thread>

#include "node/lifecycle.h"
#include "node/node.h"
#include "node/packet_routing.h"
#include "p2p/endpoint.h"
#include "p2p/rendezvous/lookup.h"
#include "runtime/runtime.h"
#include "tun/adapter.h"
#include "tun/reader.h"
#include "tun/wintun_device.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPacketSize = 1280;
constexpr std::uint64_t kWindow = 512;

// One session of the stand-in, reached through its handle: the packets the bench lets out on
// the receive side, and a count of those written on the send side.
struct StandinSession {
  std::uint8_t packet[kPacketSize] = {};
  std::atomic<std::uint64_t> credits{0};
  std::optional<os::Event> read_wait;
  std::atomic<std::uint64_t> written{0};
  std::atomic<Clock::rep> last_written_ns{0};
};

StandinSession* standin(WintunSessionHandle h) {
  return reinterpret_cast<StandinSession*>(h);
}

std::uint8_t* receive(WintunSessionHandle h, std::uint32_t* size) {
  StandinSession* s = standin(h);
  std::uint64_t c = s->credits.load(std::memory_order_relaxed);
  while (c > 0 && !s->credits.compare_exchange_weak(c, c - 1, std::memory_order_relaxed)) {
  }
  if (c == 0) {
    errno = int(wintun::kErrorNoMoreItems);
    return nullptr;
  }
  *size = kPacketSize;
  return s->packet;
}
void release(WintunSessionHandle, const std::uint8_t*) {}
WintunWaitHandle read_wait_event(WintunSessionHandle h) {
  return reinterpret_cast<WintunWaitHandle>(standin(h)->read_wait->handle());
}
std::uint8_t* allocate_send(WintunSessionHandle, std::uint32_t size) {
  thread_local std::uint8_t space[65536];
  return size <= sizeof space ? space : nullptr;
}
void send(WintunSessionHandle h, const std::uint8_t*) {
  StandinSession* s = standin(h);
  s->written.fetch_add(1, std::memory_order_relaxed);
  s->last_written_ns.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
}
void close_adapter(WintunAdapterHandle) {}
void end_session(WintunSessionHandle) {}

std::shared_ptr<const WintunLibrary> standin_library() {
  auto module = os::Library::load("libc.so.6");
  if (!module) {
    std::fprintf(stderr, "libc: %s\n", module.error().to_string().c_str());
    std::abort();
  }
  return std::make_shared<WintunLibrary>(WintunLibrary{
      .WintunCloseAdapter = &close_adapter,
      .WintunEndSession = &end_session,
      .WintunGetReadWaitEvent = &read_wait_event,
      .WintunReceivePacket = &receive,
      .WintunReleaseReceivePacket = &release,
      .WintunAllocateSendPacket = &allocate_send,
      .WintunSendPacket = &send,
      .module = std::move(*module),
  });
}

// The program's own write_packet; the address is not set anywhere, since no adapter exists.
class StandinDevice final : public TunDevice {
 public:
  explicit StandinDevice(std::shared_ptr<WintunSession> session) : writer_(std::move(session), 0) {}
  void write_packet(std::span<const std::uint8_t> packet) override { writer_.write_packet(packet); }
  Result<void> set_ip(Ipv4) override { return {}; }

 private:
  WintunDevice writer_;
};

class QuietHooks final : public NodeHooks {
 public:
  void notify_changed() override {}
  void update_saved_network(SavedNetworkUpdate) override {}
};

// One machine: its adapter stand-in with the reader thread, and its node.
class Machine {
 public:
  Machine(std::shared_ptr<Node> node, std::unique_ptr<StandinSession> standin,
          std::shared_ptr<WintunSession> session)
      : node(std::move(node)), standin(std::move(standin)), session_(std::move(session)) {
    reader_ = std::thread([session = session_, weak = std::weak_ptr<Node>(this->node)] {
      adapter_reader_loop(session, [weak](std::span<const std::uint8_t> packet) {
        std::shared_ptr<Node> n = weak.lock();
        if (!n) return false;
        dispatch_outgoing(*n, packet);
        return true;
      });
    });
  }
  ~Machine() {
    (void)session_->shutdown_event().set();
    reader_.join();
  }

  std::shared_ptr<Node> node;
  std::unique_ptr<StandinSession> standin;

 private:
  std::shared_ptr<WintunSession> session_;
  std::thread reader_;
};

// A host and one member on loopback, each behind an adapter stand-in.
class Network {
 public:
  Network() {
    host_ = make(false, std::nullopt);
    member_ = make(true, host_->node->host_id());
    const auto until = Clock::now() + 10s;
    while (Clock::now() < until && !ready()) std::this_thread::sleep_for(5ms);
    if (!ready()) {
      std::fputs("member did not come online\n", stderr);
      std::abort();
    }
  }
  ~Network() {
    for (auto* m : {&member_, &host_}) {
      asio::co_spawn(asio::make_strand(rt_.executor()), shutdown_node((*m)->node), asio::use_future)
          .get();
      m->reset();
    }
  }

  Machine& host() { return *host_; }
  Machine& member() { return *member_; }

 private:
  // Online, and path MTU discovery done: a 1,280-byte packet fits one datagram.
  bool ready() const {
    const Node& m = *member_->node;
    if (m.current_status().first != NodeStatus::online || !m.current_my_ip()) return false;
    return m.read_peers([&](const PeerTable& peers) {
      auto host = peers.find(m.host_id());
      return host != peers.end() && host->second.conn &&
             host->second.conn->max_datagram_size().value_or(0) > kPacketSize;
    });
  }

  std::unique_ptr<Machine> make(bool member, std::optional<EndpointId> host) {
    p2p::BindOptions o;
    o.bind_address = "127.0.0.1:0";
    auto ep = p2p::Endpoint::bind(rt_.executor(), SecretKey::generate(), {}, lookup_,
                                  {std::string(kCtrlAlpn), std::string(kMeshAlpn)}, o);
    auto shutdown = os::Event::create();
    auto read_wait = os::Event::create();
    if (!ep || !shutdown || !read_wait) {
      std::fputs("setting up a machine failed\n", stderr);
      std::abort();
    }
    if (!member) lookup_->add(ep->id(), ep->local_address());
    auto s = std::make_unique<StandinSession>();
    s->read_wait.emplace(std::move(*read_wait));
    auto handle = reinterpret_cast<WintunSessionHandle>(s.get());
    auto adapter = std::make_shared<WintunAdapter>(kAdapterGuid, nullptr, 0, library_, 0);
    auto session = std::make_shared<WintunSession>(library_, adapter, handle, std::move(*shutdown));
    const EndpointId id = ep->id();
    auto node = std::make_shared<Node>(NodeInit{
        .name = member ? "Mitglied" : "Host",
        .endpoint = std::move(*ep),
        .tun = std::make_shared<StandinDevice>(session),
        .hooks = std::make_shared<QuietHooks>(),
        .host_id = host ? *host : id,
        .network_name = "Bank",
        .my_ip = member ? std::nullopt : std::optional<Ipv4>(kHostIp),
        .is_member = member,
        .executor = rt_.executor(),
        .blocking = &rt_.blocking(),
    });
    spawn_node_tasks(node);
    return std::make_unique<Machine>(std::move(node), std::move(s), std::move(session));
  }

  runtime::Runtime rt_{1, 2};  // as the program runs it
  std::shared_ptr<const WintunLibrary> library_ = standin_library();
  std::shared_ptr<p2p::StaticLookup> lookup_ = std::make_shared<p2p::StaticLookup>();
  std::unique_ptr<Machine> host_, member_;
};

Network& network() {
  static Network n;
  return n;
}

void fill_packet(std::uint8_t* p, Ipv4 src, Ipv4 dst) {
  std::memset(p, 0x42, kPacketSize);
  p[0] = 0x45;
  p[1] = 0;
  p[2] = std::uint8_t(kPacketSize >> 8);
  p[3] = std::uint8_t(kPacketSize);
  p[9] = 17;
  for (int i = 0; i < 4; ++i) {
    p[12 + i] = src.octet(i);
    p[16 + i] = dst.octet(i);
  }
}

void pump(benchmark::State& state, Machine& from, Machine& to) {
  const std::uint64_t n = std::uint64_t(state.range(0));
  fill_packet(from.standin->packet, *from.node->current_my_ip(), *to.node->current_my_ip());
  std::atomic<std::uint64_t>& written = to.standin->written;
  std::uint64_t delivered_total = 0, sent_total = 0;
  double seconds_total = 0;
  for (auto _ : state) {
    const std::uint64_t base = written.load();
    const auto t0 = Clock::now();
    std::uint64_t sent = 0, written_off = 0;
    while (sent < n) {
      const std::uint64_t got = written.load(std::memory_order_relaxed) - base;
      const std::uint64_t outstanding = sent - got - written_off;
      if (outstanding < kWindow / 2) {
        const std::uint64_t more = std::min(kWindow - outstanding, n - sent);
        from.standin->credits.fetch_add(more, std::memory_order_relaxed);
        (void)from.standin->read_wait->set();
        sent += more;
        continue;
      }
      const auto wait_from = Clock::now();
      while (written.load(std::memory_order_relaxed) - base == got &&
             Clock::now() - wait_from < 2ms)
        std::this_thread::yield();
      if (written.load(std::memory_order_relaxed) - base == got) written_off = sent - got;
    }
    // Drain: wait until nothing more arrives for 20 ms.
    std::uint64_t seen = written.load() - base;
    for (auto quiet_from = Clock::now(); Clock::now() - quiet_from < 20ms;) {
      std::this_thread::sleep_for(1ms);
      const std::uint64_t now = written.load() - base;
      if (now != seen) {
        seen = now;
        quiet_from = Clock::now();
      }
    }
    from.standin->credits.store(0);
    const auto last = Clock::time_point(Clock::duration(to.standin->last_written_ns.load()));
    const double secs = std::chrono::duration<double>(std::max(last, t0) - t0).count();
    state.SetIterationTime(secs > 0 ? secs : 1e-9);
    delivered_total += seen;
    sent_total += sent;
    seconds_total += secs;
  }
  state.counters["delivered_per_s"] = benchmark::Counter(double(delivered_total) / seconds_total);
  state.counters["mbit_per_s"] =
      benchmark::Counter(double(delivered_total) * kPacketSize * 8 / 1e6 / seconds_total);
  state.counters["loss_pct"] =
      benchmark::Counter(100.0 * double(sent_total - delivered_total) / double(sent_total));
  state.SetItemsProcessed(std::int64_t(delivered_total));
}

void BM_MemberToHost(benchmark::State& state) {
  pump(state, network().member(), network().host());
}
void BM_HostToMember(benchmark::State& state) {
  pump(state, network().host(), network().member());
}

BENCHMARK(BM_MemberToHost)
    ->Arg(200000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostToMember)
    ->Arg(200000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane
