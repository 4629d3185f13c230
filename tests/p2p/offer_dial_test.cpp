// Dialling by id alone: the offer goes through a DHT node on loopback and ICE
// finds the loopback path. No LAN discovery (it would multicast off the host).
#include <gtest/gtest.h>
#include <opendht/dhtrunner.h>

#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "p2p_harness.h"

namespace corvane::p2p::test {
namespace {

using namespace std::chrono_literals;

class DhtOnly final : public Lookup {
 public:
  explicit DhtOnly(DiscoveryConfig c) : c_(std::move(c)) {}
  std::optional<asio::ip::udp::endpoint> resolve(const EndpointId&) override {
    return std::nullopt;
  }
  std::optional<DiscoveryConfig> discovery() const override { return c_; }

 private:
  DiscoveryConfig c_;
};

struct Node {
  SecretKey key = SecretKey::generate();
  // Empty until bind has succeeded; the bound endpoint is then moved in.
  std::optional<Endpoint> ep;
};

// A DHT bootstrap node on loopback, and endpoints that find each other through it.
class DhtNet {
 public:
  DhtNet() {
    dht::DhtRunner::Config cfg;
    cfg.threaded = true;
    cfg.bind4 = dht::SockAddr::resolve("127.0.0.1", "0").front();
    cfg.dht_config.node_config.max_peer_req_per_sec = -1;
    boot_.run(cfg, {});
    DiscoveryConfig dc;
    dc.bootstrap.push_back({"127.0.0.1", boot_.getBoundPort()});
    dc.lan = false;
    lookup_ = std::make_shared<DhtOnly>(dc);
  }
  ~DhtNet() { boot_.join(); }

  // Binds `n` on loopback and waits until the DHT knows it.
  void bind(Runtime& rt, Node& n, BindOptions o = {}) {
    o.bind_address = "127.0.0.1:0";
    auto e = Endpoint::bind(rt.ex(), n.key, {}, lookup_, {kMesh}, o);
    ASSERT_TRUE(e) << e.error().to_string();
    n.ep.emplace(std::move(*e));
    rt.run(n.ep->online());
  }

 private:
  dht::DhtRunner boot_;
  std::shared_ptr<DhtOnly> lookup_;
};

// Accepts each attempt on its own, as the node's accept loop does: a dial over a
// kept path and its offer may each leave an attempt that the dialler ended.
class Acceptor {
 public:
  Acceptor(Runtime& rt, Endpoint ep) {
    asio::co_spawn(rt.ex(), loop(std::move(ep), q_), asio::detached);
  }

  // The next connection that completed its handshake, if one does within `limit`.
  std::optional<Connection> next(std::chrono::seconds limit) {
    std::unique_lock lock(q_->mu);
    if (!q_->cv.wait_for(lock, limit, [&] { return !q_->done.empty(); })) return std::nullopt;
    Connection c = std::move(q_->done.front());
    q_->done.pop_front();
    return c;
  }

 private:
  struct Queue {
    std::mutex mu;  // guards: done
    std::condition_variable cv;
    std::deque<Connection> done;
  };
  static task<void> loop(Endpoint ep, std::shared_ptr<Queue> q) {
    while (auto in = co_await ep.accept()) {
      auto one = [](Incoming in, std::shared_ptr<Queue> q) -> task<void> {
        auto c = co_await in.accept();
        if (!c) co_return;
        std::lock_guard lock(q->mu);
        q->done.push_back(std::move(*c));
        q->cv.notify_all();
      };
      asio::co_spawn(co_await asio::this_coro::executor, one(std::move(*in), q), asio::detached);
    }
  }
  std::shared_ptr<Queue> q_ = std::make_shared<Queue>();
};

// True when a datagram from `from` reaches `to` within a few tries.
bool datagram_passes(Runtime& rt, Connection from, Connection to) {
  std::vector<std::uint8_t> hello{1, 2, 3};
  for (int i = 0; i < 20; ++i) {
    if (!from.send_datagram(hello)) return false;
    auto read = [](Connection c) -> task<std::optional<std::vector<std::uint8_t>>> {
      using namespace asio::experimental::awaitable_operators;
      auto r = co_await (c.read_datagram() || sleep_for(200ms));
      if (r.index() != 0) co_return std::nullopt;
      auto& d = std::get<0>(r);
      if (!d) co_return std::nullopt;
      co_return *d;
    };
    auto d = rt.run(read(to));
    if (d && *d == hello) return true;
  }
  return false;
}

// Dials `to`, whose attempts `accepting` takes, from `from` by id: both ends, the
// accepted one being the connection that the dialled one's datagrams reach (an
// attempt that the dialler ended may have completed on the peer's side first).
Result<std::pair<Connection, Connection>> dial(Runtime& rt, Node& from, Node& to,
                                               Acceptor& accepting) {
  auto dialled = rt.run(from.ep->connect(to.ep->id(), kMesh));
  if (!dialled) return fail(dialled.error());
  while (auto a = accepting.next(15s)) {
    if (datagram_passes(rt, *dialled, *a)) return std::pair{std::move(*dialled), std::move(*a)};
  }
  return fail("no accepted connection carries the dialled one's datagrams");
}

// Keep-alives far apart from a short dead time: an idle connection ends as one
// whose path went silent does, on a path that still carries.
BindOptions dies_when_idle() {
  BindOptions o;
  o.dead_after = 1s;
  o.keep_alive = 60s;
  return o;
}

TEST(OfferDial, ConnectsByIdThroughTheDhtAndIce) {
  DhtNet net;
  Runtime rt;
  Node host, member;
  net.bind(rt, host);
  net.bind(rt, member);
  Acceptor accepting(rt, *host.ep);

  auto pair = dial(rt, member, host, accepting);
  ASSERT_TRUE(pair) << pair.error().to_string();
  auto& [dialled, accepted] = *pair;
  EXPECT_EQ(accepted.remote_id(), member.ep->id());
  EXPECT_EQ(dialled.path().kind, PathKind::direct);
  auto size = dialled.max_datagram_size();
  ASSERT_TRUE(size);
  EXPECT_GE(*size, 1000u);

  // An id that nobody listens for: the dial ends with a clear error in bounded time.
  auto nobody = rt.run(member.ep->connect(SecretKey::generate().public_id(), kMesh));
  EXPECT_FALSE(nobody);

  rt.run(member.ep->close());
  rt.run(host.ep->close());
}

TEST(OfferDial, DialsAgainAfterThePathWentSilentAndFindsAPeerThatCameBackAnew) {
  DhtNet net;
  Runtime rt;
  Node host, member;
  net.bind(rt, host, dies_when_idle());
  net.bind(rt, member, dies_when_idle());
  std::optional<Acceptor> accepting;
  accepting.emplace(rt, *host.ep);

  // After the first, each dial finds the ICE session that the one before left.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto pair = dial(rt, member, host, *accepting);
    ASSERT_TRUE(pair) << pair.error().to_string();
    auto& [dialled, accepted] = *pair;
    auto ended = rt.run(dialled.closed());
    EXPECT_FALSE(ended.application) << ended.to_string();
    (void)rt.run(accepted.closed());
  }

  // Gone without a word, as a killed process is, and its ICE session with it: the
  // offer finds the new process while the old session leads nowhere.
  rt.run(host.ep->close());
  host.ep.reset();
  net.bind(rt, host, dies_when_idle());
  accepting.emplace(rt, *host.ep);
  auto pair = dial(rt, member, host, *accepting);
  ASSERT_TRUE(pair) << pair.error().to_string();

  rt.run(member.ep->close());
  rt.run(host.ep->close());
}

}  // namespace
}  // namespace corvane::p2p::test
