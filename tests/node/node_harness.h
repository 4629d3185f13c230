// Test harness: nodes on real endpoints on loopback with an in-memory adapter and recording hooks.
#pragma once

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "../runtime/manual_clock.h"
#include "base/log.h"
#include "node/lifecycle.h"
#include "node/node.h"
#include "p2p/endpoint.h"
#include "p2p/rendezvous/lookup.h"
#include "runtime/runtime.h"

namespace corvane::test {

using namespace std::chrono_literals;

// Builds nodes, hand-driven peers and a log capture for tests that use real connections over
// loopback while packets and hook calls land in memory. A test asks the fixture for a host, then
// for members that are given the host's id; addresses are found through a lookup that bind fills.
// Node work runs on the fixture's runtime and the test thread waits for it through run, start or
// eventually, so the recorded packets and updates are read under a mutex. The fixture holds its
// nodes weakly, which lets stop_all check that their memory goes once they have stopped.
class MemoryTun final : public TunDevice {
 public:
  void write_packet(std::span<const std::uint8_t> packet) override {
    std::lock_guard lock(mu_);
    packets_.emplace_back(packet.begin(), packet.end());
  }
  Result<void> set_ip(Ipv4 address) override {
    std::lock_guard lock(mu_);
    // Recorded before the error check, so a test sees refused addresses as well.
    set_ips_.push_back(address);
    if (set_ip_error_) return fail(*set_ip_error_);
    return {};
  }
  // Returns a copy made under the lock, so a test can compare it while node tasks go on writing.
  std::vector<std::vector<std::uint8_t>> packets() const {
    std::lock_guard lock(mu_);
    return packets_;
  }
  std::size_t packet_count() const {
    std::lock_guard lock(mu_);
    return packets_.size();
  }
  void clear() {
    std::lock_guard lock(mu_);
    packets_.clear();
  }
  std::vector<Ipv4> set_ips() const {
    std::lock_guard lock(mu_);
    return set_ips_;
  }
  // Stays in force from this call on: a later set_ip is still recorded and then fails with this
  // text.
  void fail_set_ip(std::string text) {
    std::lock_guard lock(mu_);
    set_ip_error_ = std::move(text);
  }

 private:
  mutable std::mutex mu_;  // guards: packets_, set_ips_, set_ip_error_
  std::vector<std::vector<std::uint8_t>> packets_;
  std::vector<Ipv4> set_ips_;
  std::optional<std::string> set_ip_error_;
};

class RecordingHooks final : public NodeHooks {
 public:
  void notify_changed() override {
    // Counted before the callback, so on_notify already finds its own notification in the number.
    // It is atomic because tests read it without taking mu_.
    ++notified;
    if (on_notify) on_notify();
  }
  void update_saved_network(SavedNetworkUpdate update) override {
    std::lock_guard lock(mu_);
    updates_.push_back(std::move(update));
  }
  std::vector<SavedNetworkUpdate> updates() const {
    std::lock_guard lock(mu_);
    return updates_;
  }
  std::atomic<int> notified = 0;
  // Runs at every notification; set it before the node's tasks start.
  std::function<void()> on_notify;

 private:
  mutable std::mutex mu_;  // guards: updates_
  std::vector<SavedNetworkUpdate> updates_;
};

// Collects the node's log lines (message text only) at debug level while it lives. Make it before
// any node starts and let it go after they have stopped: a logger's sinks are not guarded.
class LogCapture {
 public:
  // The ring holds 512 lines; once it is full a new line pushes out the oldest, which count then
  // no longer sees.
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(512)) {
    // A line reads as level, space, message, so a prefix given to count has to begin with the
    // level, as in "debug Paket".
    sink_->set_formatter(std::make_unique<spdlog::pattern_formatter>("%l %v"));
    auto logger = log::node();
    // Kept for the destructor, because the logger goes on living after this object.
    old_level_ = logger->level();
    logger->sinks().push_back(sink_);
    logger->set_level(spdlog::level::debug);
  }
  ~LogCapture() {
    auto logger = log::node();
    std::erase(logger->sinks(), sink_);
    logger->set_level(old_level_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::size_t count(std::string_view prefix) const {
    std::size_t n = 0;
    for (const auto& line : sink_->last_formatted())
      if (line.starts_with(prefix)) ++n;
    return n;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  spdlog::level::level_enum old_level_;
};

// A node with the test's own references to its adapter and hooks, so both can still be read after
// the node is gone. id() asks the node, so it must not be called once stop_all has reset that
// pointer.
struct TestNode {
  std::shared_ptr<Node> node;
  std::shared_ptr<MemoryTun> tun;
  std::shared_ptr<RecordingHooks> hooks;
  SecretKey key;
  EndpointId id() const { return node->endpoint().id(); }
};

// Polls `pred` until it holds or `limit` passes.
inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  // One last check after the deadline, for a condition that came true during the final sleep.
  return pred();
}

// A hand-driven peer: speaks the control protocol itself, to show what a host does with it.
struct RawPeer {
  SecretKey key = SecretKey::generate();
  // Filled in this order: ep when the peer is bound, then conn and bi by raw_connect. Members are
  // destroyed in reverse, so the stream and the connection go before their endpoint.
  std::optional<p2p::Endpoint> ep;
  std::optional<p2p::Connection> conn;
  std::optional<p2p::BiStream> bi;
};

// The coroutine holds a reference to p, so the caller keeps p alive until it ends; host and alpn
// are copies in its frame. If opening the stream fails, conn is already set while bi is still
// empty.
inline asio::awaitable<Result<void>> raw_connect(RawPeer& p, EndpointId host,
                                                 std::string alpn = std::string(kCtrlAlpn)) {
  auto c = co_await p.ep->connect(host, alpn);
  if (!c) co_return fail(c.error());
  p.conn.emplace(std::move(*c));
  auto s = co_await p.conn->open_bi();
  if (!s) co_return fail(s.error());
  p.bi.emplace(std::move(*s));
  co_return Result<void>{};
}

// Precondition: raw_connect has succeeded, since the message goes out on the stream in bi.
inline asio::awaitable<Result<void>> raw_send(RawPeer& p, Msg msg) {
  StreamWriter out(p.bi->send);
  Result<void> r = co_await write_msg(out, msg);
  co_return r;
}

inline asio::awaitable<Result<Msg>> raw_read(RawPeer& p) {
  StreamReader in(p.bi->recv);
  Result<Msg> r = co_await read_msg(in);
  co_return r;
}

// Connects, sends Hello and reads the reply.
inline asio::awaitable<Result<Msg>> raw_hello(RawPeer& p, EndpointId host, Hello hello) {
  Result<void> c = co_await raw_connect(p, host);
  if (!c) co_return fail(c.error());
  Msg msg{std::move(hello)};
  Result<void> s = co_await raw_send(p, msg);
  if (!s) co_return fail(s.error());
  // Hands back whichever message comes first without looking at its kind. A true result therefore
  // shows that the host answered, not what it answered.
  Result<Msg> r = co_await raw_read(p);
  co_return r;
}

class NodeHarness : public ::testing::Test {
 private:
  // Weak, because a strong reference here would keep the nodes alive and the expiry checks in
  // stop_all would fail.
  std::vector<std::weak_ptr<Node>> made_;

 protected:
  runtime::Runtime rt{4, 2};
  std::shared_ptr<p2p::StaticLookup> lookup = std::make_shared<p2p::StaticLookup>();

  template <typename T>
  T run(asio::awaitable<T> t, std::chrono::seconds limit = 30s) {
    // The calling thread blocks until the result is there, so call this from the test thread and
    // not from a task on rt. An exception from the coroutine comes out of f.get().
    auto f = start(std::move(t));
    if (f.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << "operation did not finish";
      std::abort();  // the coroutine still refers to the caller's frame
    }
    return f.get();
  }

  // Like co_spawn with use_future, for results that are not default-constructible too.
  template <typename T>
  std::future<T> start(asio::awaitable<T> t) {
    // Shared by the coroutine, which sets the value, and the completion handler, which sets an
    // exception; just one of the two happens.
    auto p = std::make_shared<std::promise<T>>();
    auto f = p->get_future();
    // The lambda captures nothing and takes t and p as parameters, which move into the coroutine's
    // frame. Captures would live in the lambda object, a temporary that is gone while the
    // coroutine still runs.
    asio::co_spawn(
        asio::make_strand(rt.executor()),  // as runtime::spawn runs every task
        [](asio::awaitable<T> t, std::shared_ptr<std::promise<T>> p) -> asio::awaitable<void> {
          if constexpr (std::is_void_v<T>) {
            co_await std::move(t);
            p->set_value();
          } else {
            T v = co_await std::move(t);
            p->set_value(std::move(v));
          }
        }(std::move(t), p),
        [p](std::exception_ptr e) {
          // An exception means the awaited operation threw before set_value was reached, so the
          // promise is still open.
          if (e) p->set_exception(e);
        });
    return f;
  }

  p2p::Endpoint bind(const SecretKey& key, std::shared_ptr<p2p::Lookup> lk = nullptr) {
    p2p::BindOptions o;
    // Port 0 lets the system pick a free port, so several endpoints can be bound side by side.
    o.bind_address = "127.0.0.1:0";
    auto e = p2p::Endpoint::bind(rt.executor(), key, {}, lk ? lk : lookup,
                                 {std::string(kCtrlAlpn), std::string(kMeshAlpn)}, o);
    EXPECT_TRUE(e) << e.error().to_string();
    // Goes into the shared lookup even when the endpoint itself searches in lk, so nodes with the
    // shared lookup can still find it.
    lookup->add(e->id(), e->local_address());
    return std::move(*e);
  }

  // Builds a node without starting its tasks; start_host and start_member do that afterwards. With
  // no host_id the node's own id is used, which makes it its own host. A host gets kHostIp
  // whatever my_ip says, while a member keeps my_ip, which may be empty.
  TestNode make(bool member, std::string name, std::optional<EndpointId> host_id,
                PeerTable saved = {}, std::optional<Ipv4> my_ip = std::nullopt,
                SecretKey key = SecretKey::generate(),
                std::shared_ptr<p2p::StaticLookup> own_lookup = nullptr,
                std::shared_ptr<runtime::Clock> clock = nullptr) {
    TestNode t{nullptr, std::make_shared<MemoryTun>(), std::make_shared<RecordingHooks>(), key};
    p2p::Endpoint ep = bind(key, own_lookup);
    // bind has filled just the shared lookup, so a node with a private one is entered there too.
    if (own_lookup) own_lookup->add(ep.id(), ep.local_address());
    const EndpointId hid = host_id ? *host_id : ep.id();
    t.node = std::make_shared<Node>(NodeInit{
        .name = std::move(name),
        .endpoint = std::move(ep),
        .tun = t.tun,
        .hooks = t.hooks,
        .host_id = hid,
        .network_name = member ? "" : "Spielabend",
        .my_ip = member ? my_ip : std::optional<Ipv4>(kHostIp),
        .peers = std::move(saved),
        .is_member = member,
        .executor = rt.executor(),
        .blocking = &rt.blocking(),
        .clock = std::move(clock),
    });
    made_.push_back(t.node);
    return t;
  }

  // A test that failed half-way leaves nodes running: stop them before the runtime goes.
  void TearDown() override {
    // Nodes already released or already stopping are passed over.
    for (auto& w : made_)
      if (auto n = w.lock(); n && !n->stopping()) run(shutdown_node(n));
  }

  TestNode start_host(std::string name = "Hanna", PeerTable saved = {},
                      SecretKey key = SecretKey::generate(),
                      std::shared_ptr<runtime::Clock> clock = nullptr) {
    TestNode t = make(false, std::move(name), std::nullopt, std::move(saved), std::nullopt, key,
                      nullptr, std::move(clock));
    spawn_node_tasks(t.node);
    return t;
  }

  TestNode start_member(std::string name, const EndpointId& host,
                        std::optional<Ipv4> my_ip = std::nullopt,
                        std::shared_ptr<p2p::StaticLookup> own_lookup = nullptr,
                        SecretKey key = SecretKey::generate(),
                        std::shared_ptr<runtime::Clock> clock = nullptr) {
    TestNode t =
        make(true, std::move(name), host, {}, my_ip, key, std::move(own_lookup), std::move(clock));
    spawn_node_tasks(t.node);
    return t;
  }

  void stop(TestNode& t) { run(shutdown_node(t.node)); }

  RawPeer raw_peer() {
    RawPeer p;
    p.ep.emplace(bind(p.key));
    return p;
  }

  static NodeStatus status(const TestNode& t) { return t.node->current_status().first; }
  static std::string status_text(const TestNode& t) { return t.node->current_status().second; }

  // Stops every node given and checks that each node's memory is released by its tasks.
  void stop_all(std::vector<TestNode*> nodes) {
    std::vector<std::weak_ptr<Node>> weak;
    for (auto* t : nodes) {
      // Taken before the test's own reference is dropped below; from then on, expiry shows that no
      // task still holds the node.
      weak.push_back(t->node);
      stop(*t);
      EXPECT_EQ(t->node->running_tasks(), 0u);  // the stop waited for them
    }
    // After this the TestNode has no node, so id() and status() can no longer be used on it.
    for (auto* t : nodes) t->node.reset();
    for (auto& w : weak) EXPECT_TRUE(eventually([&] { return w.expired(); }, 15s));
  }
};

// An IPv4 packet of `size` bytes (at least 28) from `src` to `dst`; UDP to `port`.
inline std::vector<std::uint8_t> ipv4_packet(Ipv4 src, Ipv4 dst, std::size_t size = 64,
                                             std::uint8_t protocol = 17, std::uint16_t port = 9999,
                                             std::uint8_t fill = 0xab) {
  std::vector<std::uint8_t> p(size, fill);
  // Version 4 and a header of five 32-bit words, 20 bytes. That is why the UDP header starts at
  // index 20 and why size must be at least 28.
  p[0] = 0x45;
  // Total length, high byte first: a size of 64 gives 0x00, 0x40.
  p[2] = std::uint8_t(size >> 8);
  p[3] = std::uint8_t(size);
  p[9] = protocol;
  for (int i = 0; i < 4; ++i) {
    p[12 + i] = src.octet(i);
    p[16 + i] = dst.octet(i);
  }
  // Destination port at offset 2 of the UDP header: 9999 is 0x270f, so bytes 22 and 23 become 0x27
  // and 0x0f. Fields not set here, the checksums among them, keep the fill byte.
  p[20 + 2] = std::uint8_t(port >> 8);
  p[20 + 3] = std::uint8_t(port);
  return p;
}

}  // namespace corvane::test
