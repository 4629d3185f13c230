// A host and three members on loopback: admission, peer tables, the mesh and packet routing.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "node/packet_routing.h"
#include "node_harness.h"

namespace corvane::test {
namespace {

class MeshNetworkTest : public NodeHarness {
 protected:
  static std::size_t mesh_count(const TestNode& m) {
    return m.node->read_peers([](const PeerTable& peers) {
      std::size_t n = 0;
      for (const auto& [id, p] : peers)
        if (!p.is_host && p.conn) ++n;
      return n;
    });
  }
  static bool full_table(const TestNode& m, std::size_t others) {
    return m.node->read_peers([&](const PeerTable& peers) {
      if (peers.size() != others + 1) return false;
      return std::all_of(peers.begin(), peers.end(), [](const auto& p) { return p.second.online; });
    });
  }
  static std::optional<p2p::Connection> conn_of(const TestNode& m, const EndpointId& peer) {
    auto p = m.node->peer(peer);
    if (!p) return std::nullopt;
    return p->conn;
  }
};

TEST_F(MeshNetworkTest, HostAndThreeMembersBuildTablesAndOneMeshConnectionPerPair) {
  // Hand-moved clocks: the host's list broadcasts come when the test moves its clock, and the
  // members' own ticks never come, so that each notification of a member is an event.
  auto host_clock = std::make_shared<ManualClock>();
  TestNode host = start_host("Hanna", {}, SecretKey::generate(), host_clock);
  std::vector<TestNode> members;
  for (const char* name : {"Anna", "Bert", "Cleo"})
    members.push_back(start_member(name, host.id(), std::nullopt, nullptr, SecretKey::generate(),
                                   std::make_shared<ManualClock>()));

  for (auto& m : members) {
    ASSERT_TRUE(eventually([&] {
      return status(m) == NodeStatus::online && full_table(m, 2) && mesh_count(m) == 2;
    })) << status_text(m);
  }
  EXPECT_TRUE(eventually([&] { return status(host) == NodeStatus::online; }));
  EXPECT_EQ(status_text(host), "Bereit – Freunde können jetzt beitreten");

  // Addresses .2 to .4, each member's table lists the others under their addresses.
  std::set<Ipv4> addresses;
  for (auto& m : members) {
    ASSERT_TRUE(m.node->current_my_ip());
    addresses.insert(*m.node->current_my_ip());
    EXPECT_EQ(m.tun->set_ips(), std::vector<Ipv4>{*m.node->current_my_ip()});
    EXPECT_EQ(m.node->current_network_name(), "Spielabend");
    EXPECT_EQ(status_text(m), "Verbunden");
    const auto h = m.node->peer(host.id());
    ASSERT_TRUE(h);
    EXPECT_TRUE(h->is_host);
    EXPECT_EQ(h->ip, kHostIp);
    EXPECT_EQ(h->name, "Hanna");
    for (auto& other : members) {
      if (&other == &m) continue;
      const auto p = m.node->peer(other.id());
      ASSERT_TRUE(p);
      EXPECT_FALSE(p->is_host);
      EXPECT_EQ(p->ip, *other.node->current_my_ip());
      EXPECT_EQ(m.node->owner_of(p->ip), other.id());
    }
    EXPECT_FALSE(m.node->peer(m.id()));
    auto updates = m.hooks->updates();
    ASSERT_FALSE(updates.empty());
    EXPECT_EQ(std::get<Joined>(updates.front()), (Joined{"Spielabend", *m.node->current_my_ip()}));
  }
  EXPECT_EQ(addresses,
            (std::set<Ipv4>{Ipv4(10, 77, 0, 2), Ipv4(10, 77, 0, 3), Ipv4(10, 77, 0, 4)}));
  EXPECT_EQ(host.tun->set_ips(), std::vector<Ipv4>{kHostIp});
  auto host_updates = host.hooks->updates();
  ASSERT_EQ(host_updates.size(), 3u);
  EXPECT_EQ(std::get<Members>(host_updates.back()).list.size(), 3u);

  // The member with the larger id never dials, also when the list comes again: its dialling set
  // stays empty, and the mesh connections stay the same ones (a second dial would replace them).
  std::vector<std::optional<p2p::Connection>> before;
  for (auto& m : members)
    for (auto& o : members)
      if (&m != &o) before.push_back(conn_of(m, o.id()));
  std::vector<int> heard;
  for (auto& m : members) heard.push_back(m.hooks->notified);
  for (int tick = 0; tick < 2; ++tick) {  // the second tick of the host broadcasts the list
    ASSERT_TRUE(host_clock->wait_for_sleepers(1));
    host_clock->advance(1s);
  }
  for (std::size_t i = 0; i < members.size(); ++i)
    ASSERT_TRUE(eventually([&] { return members[i].hooks->notified > heard[i]; }));
  std::size_t k = 0;
  for (auto& m : members)
    for (auto& o : members)
      if (&m != &o) {
        auto now = conn_of(m, o.id());
        ASSERT_TRUE(now && before[k]);
        EXPECT_TRUE(*now == *before[k]);
        EXPECT_FALSE(now->is_closed());
        ++k;
      }
  for (auto& m : members)
    for (auto& o : members) EXPECT_FALSE(m.node->is_dialing(o.id()));

  // Unicast between two members.
  TestNode& a = members[0];
  TestNode& b = members[1];
  TestNode& c = members[2];
  const Ipv4 ip_a = *a.node->current_my_ip(), ip_b = *b.node->current_my_ip();
  auto unicast = ipv4_packet(ip_a, ip_b, 200);
  dispatch_outgoing(*a.node, unicast);
  ASSERT_TRUE(eventually([&] { return b.tun->packet_count() == 1; }));
  EXPECT_EQ(b.tun->packets()[0], unicast);

  // A 3,000-byte packet travels as fragments and arrives whole.
  auto big = ipv4_packet(ip_a, ip_b, 3000, 17, 9999, 0x5a);
  dispatch_outgoing(*a.node, big);
  ASSERT_TRUE(eventually([&] { return b.tun->packet_count() == 2; }));
  EXPECT_EQ(b.tun->packets()[1], big);

  // A broadcast reaches every other node once; local-only traffic reaches nobody.
  dispatch_outgoing(*a.node, ipv4_packet(ip_a, Ipv4(255, 255, 255, 255), 100));
  dispatch_outgoing(*a.node, ipv4_packet(ip_a, Ipv4(10, 77, 0, 255), 100, 17, 139));
  for (auto [dst, proto, port] : {std::tuple{Ipv4(224, 0, 0, 251), 17, 5353},
                                  {Ipv4(224, 0, 0, 252), 17, 5355},
                                  {Ipv4(239, 255, 255, 250), 17, 1900},
                                  {Ipv4(224, 0, 0, 22), 2, 0},
                                  {Ipv4(10, 77, 0, 255), 17, 137},
                                  {Ipv4(255, 255, 255, 255), 17, 138}})
    dispatch_outgoing(*a.node,
                      ipv4_packet(ip_a, dst, 100, std::uint8_t(proto), std::uint16_t(port)));
  ASSERT_TRUE(eventually([&] {
    return b.tun->packet_count() == 4 && c.tun->packet_count() == 2 &&
           host.tun->packet_count() == 2;
  }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(b.tun->packet_count(), 4u);
  EXPECT_EQ(c.tun->packet_count(), 2u);
  EXPECT_EQ(host.tun->packet_count(), 2u);
  EXPECT_EQ(a.tun->packet_count(), 0u);

  // The unicast went over the mesh: with the host gone it still arrives.
  stop(host);
  ASSERT_TRUE(eventually([&] { return status(a) == NodeStatus::waiting; }));
  EXPECT_EQ(status_text(a), "Verbindung zum Host verloren – verbinde neu …");
  // Datagrams may be lost under load: try a few times.
  bool arrived = false;
  for (int attempt = 0; attempt < 5 && !arrived; ++attempt) {
    dispatch_outgoing(*a.node, unicast);
    arrived = eventually([&] { return b.tun->packet_count() >= 5; }, 1s);
  }
  if (!arrived) {
    auto ab = conn_of(a, b.id()), ba = conn_of(b, a.id());
    ADD_FAILURE() << "a->b conn " << (ab ? (ab->is_closed() ? "closed" : "open") : "none")
                  << ", b->a conn " << (ba ? (ba->is_closed() ? "closed" : "open") : "none")
                  << ", b has " << b.tun->packet_count();
  }
  ASSERT_TRUE(arrived);
  EXPECT_EQ(b.tun->packets().back(), unicast);

  stop_all({&host, &a, &b, &c});
}

TEST_F(MeshNetworkTest, WithoutMeshUnicastAndFragmentsGoThroughTheHost) {
  LogCapture log;
  TestNode host = start_host();
  // Each member can reach the host but not the other member: no mesh connection between them.
  auto lookup_a = std::make_shared<p2p::StaticLookup>();
  auto lookup_b = std::make_shared<p2p::StaticLookup>();
  lookup_a->add(host.id(), *lookup->resolve(host.id()));
  lookup_b->add(host.id(), *lookup->resolve(host.id()));
  TestNode a = start_member("Anna", host.id(), std::nullopt, lookup_a);
  TestNode b = start_member("Bert", host.id(), std::nullopt, lookup_b);
  for (auto* m : {&a, &b})
    ASSERT_TRUE(eventually([&] { return status(*m) == NodeStatus::online && full_table(*m, 1); }));
  EXPECT_EQ(mesh_count(a), 0u);
  EXPECT_EQ(mesh_count(b), 0u);

  const Ipv4 ip_a = *a.node->current_my_ip(), ip_b = *b.node->current_my_ip();
  auto small = ipv4_packet(ip_a, ip_b, 300);
  auto big = ipv4_packet(ip_a, ip_b, 3000, 6, 80, 0x77);
  dispatch_outgoing(*a.node, small);
  dispatch_outgoing(*a.node, big);
  dispatch_outgoing(*b.node, ipv4_packet(ip_b, Ipv4(255, 255, 255, 255), 120));
  ASSERT_TRUE(eventually([&] { return b.tun->packet_count() == 2 && a.tun->packet_count() == 1; }));
  EXPECT_EQ(b.tun->packets()[0], small);
  EXPECT_EQ(b.tun->packets()[1], big);
  // The host relays without delivering to its own adapter, except the broadcast meant for it too.
  EXPECT_TRUE(eventually([&] { return host.tun->packet_count() == 1; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(host.tun->packet_count(), 1u);

  // A unicast to an address nobody holds, or outside the network, goes nowhere.
  dispatch_outgoing(*a.node, ipv4_packet(ip_a, Ipv4(10, 77, 0, 99), 100));
  dispatch_outgoing(*a.node, ipv4_packet(ip_a, Ipv4(192, 168, 1, 2), 100));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(b.tun->packet_count(), 2u);
  EXPECT_EQ(host.tun->packet_count(), 1u);

  stop_all({&host, &a, &b});
  EXPECT_GE(log.count("debug Mesh-Verbindung fehlgeschlagen: "), 1u);  // the smaller id tried
}

}  // namespace
}  // namespace corvane::test
