// Dialling by id alone: the offer goes through a DHT node on loopback and ICE
// finds the loopback path. No LAN discovery (it would multicast off the host).
#include <gtest/gtest.h>
#include <opendht/dhtrunner.h>

#include <asio/experimental/awaitable_operators.hpp>

#include "p2p_harness.h"

namespace corvane::p2p::test {
namespace {

using namespace std::chrono_literals;

// Has no address for any id, which leaves the discovery settings as the only way to reach a peer.
class DhtOnly final : public Lookup {
 public:
  explicit DhtOnly(DiscoveryConfig c) : c_(std::move(c)) {}
  std::optional<std::string> resolve(const EndpointId&) override { return std::nullopt; }
  std::optional<DiscoveryConfig> discovery() const override { return c_; }

 private:
  DiscoveryConfig c_;
};

struct Node {
  SecretKey key = SecretKey::generate();
  // Empty until bind has succeeded; the bound endpoint is then moved in.
  std::optional<Endpoint> ep;
};

TEST(OfferDial, ConnectsByIdThroughTheDhtAndIce) {
  dht::DhtRunner boot;
  dht::DhtRunner::Config cfg;
  cfg.threaded = true;
  cfg.bind4 = dht::SockAddr::resolve("127.0.0.1", "0").front();
  // Every node here shares the loopback address, so a request limit per peer would count them all
  // together. A negative value turns the limit off.
  cfg.dht_config.node_config.max_peer_req_per_sec = -1;
  boot.run(cfg, {});
  DiscoveryConfig dc;
  // The node asked for port 0, so its real port is known only after run.
  dc.bootstrap.push_back({"127.0.0.1", boot.getBoundPort()});
  dc.lan = false;
  auto lookup = std::make_shared<DhtOnly>(dc);

  Runtime rt;
  Node host, member;
  BindOptions o;
  o.bind_address = "127.0.0.1:0";
  for (Node* n : {&host, &member}) {
    auto e = Endpoint::bind(rt.ex(), n->key, {}, lookup, {kMesh}, o);
    ASSERT_TRUE(e) << e.error().to_string();
    n->ep.emplace(std::move(*e));
  }
  // Both sides must be online before the dial, since neither has an address for the other.
  rt.run(host.ep->online());
  rt.run(member.ep->online());

  auto accept = [](Endpoint ep) -> task<Result<Connection>> {
    auto in = co_await ep.accept();
    if (!in) co_return fail("no attempt");
    co_return co_await in->accept();
  };
  // Accepting has to be under way during the dial: run blocks this thread until connect ends,
  // while start returns a future at once.
  auto accepted = rt.start(accept(*host.ep));
  auto dialled = rt.run(member.ep->connect(host.ep->id(), kMesh));
  ASSERT_TRUE(dialled) << dialled.error().to_string();
  ASSERT_EQ(accepted.wait_for(15s), std::future_status::ready);
  auto a = accepted.get();
  ASSERT_TRUE(a) << a.error().to_string();
  EXPECT_EQ(a->remote_id(), member.ep->id());
  EXPECT_EQ(dialled->path().kind, PathKind::direct);

  std::vector<std::uint8_t> hello{1, 2, 3};
  auto size = dialled->max_datagram_size();
  ASSERT_TRUE(size);
  EXPECT_GE(*size, 1000u);
  bool got = false;
  // A datagram may be lost, so each round sends another one and waits up to 200 ms for it. Twenty
  // rounds limit the waiting to about 4 s.
  for (int i = 0; i < 20 && !got; ++i) {
    ASSERT_TRUE(dialled->send_datagram(hello));
    auto read = [](Connection c) -> task<std::optional<std::vector<std::uint8_t>>> {
      using namespace asio::experimental::awaitable_operators;
      // The first side to finish cancels the other. Index 0 is the read and index 1 the timer, so
      // any other index than 0 means nothing came in this round.
      auto r = co_await (c.read_datagram() || sleep_for(200ms));
      if (r.index() != 0) co_return std::nullopt;
      auto& d = std::get<0>(r);
      if (!d) co_return std::nullopt;
      co_return *d;
    };
    auto d = rt.run(read(*a));
    got = d && *d == hello;
  }
  EXPECT_TRUE(got);

  // An id that nobody listens for: the dial ends with a clear error in bounded time.
  auto nobody = rt.run(member.ep->connect(SecretKey::generate().public_id(), kMesh));
  EXPECT_FALSE(nobody);

  // Both endpoints close before the DHT node they bootstrapped from is stopped.
  rt.run(member.ep->close());
  rt.run(host.ep->close());
  boot.join();
}

}  // namespace
}  // namespace corvane::p2p::test
