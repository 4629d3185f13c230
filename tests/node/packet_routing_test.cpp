// What a node does with datagrams and frames that a peer makes up.
#include <gtest/gtest.h>

#include "node_harness.h"
#include "wire/datagram.h"
#include "wire/routing.h"

namespace corvane::test {
namespace {

class BadInputTest : public NodeHarness {};

// Puts the one-byte kind in front of an unsplit IPv4 packet, the form in which it travels as a
// single datagram.
std::vector<std::uint8_t> whole(std::vector<std::uint8_t> p) {
  p.insert(p.begin(), wire::kKindWhole);
  return p;
}

// Wraps a complete datagram, kind byte included, in a five-byte prefix: the relay kind and the
// four octets of the member it is meant for.
std::vector<std::uint8_t> relayed_to(Ipv4 d, std::vector<std::uint8_t> datagram) {
  datagram.insert(datagram.begin(),
                  {wire::kKindRelay, d.octet(0), d.octet(1), d.octet(2), d.octet(3)});
  return datagram;
}

// The two fragment datagrams of `p`, split after 30 bytes.
std::vector<std::vector<std::uint8_t>> fragments(std::uint16_t id, std::vector<std::uint8_t> p) {
  std::vector<std::vector<std::uint8_t>> out;
  for (std::uint8_t i = 0; i < 2; ++i) {
    // Header of five bytes: kind, id with the high byte first, index, count. Id 100 gives 0x00,
    // 0x64, then index 0 or 1 and count 2.
    std::vector<std::uint8_t> d{wire::kKindFragment, std::uint8_t(id >> 8), std::uint8_t(id), i, 2};
    // A 64-byte packet is cut into 30 and 34 bytes. The IPv4 addresses, bytes 12 to 19, are all in
    // the first piece, so the second one alone does not tell its source.
    d.insert(d.end(), p.begin() + (i ? 30 : 0), i ? p.end() : p.begin() + 30);
    out.push_back(std::move(d));
  }
  return out;
}

TEST_F(BadInputTest, MalformedDatagramsAreDroppedAndGoodOnesStillPass) {
  TestNode host = start_host();
  RawPeer raw = raw_peer();
  ASSERT_TRUE(run(raw_hello(raw, host.id(), Hello{1, "Roh", std::nullopt})));  // 10.77.0.2
  TestNode member = start_member("Anna", host.id());                           // 10.77.0.3
  ASSERT_TRUE(eventually([&] { return status(member) == NodeStatus::online; }));
  const Ipv4 raw_ip(10, 77, 0, 2), member_ip(10, 77, 0, 3);

  auto whole = [](std::vector<std::uint8_t> p) {
    p.insert(p.begin(), wire::kKindWhole);
    return p;
  };
  auto to_host = ipv4_packet(raw_ip, kHostIp, 80);
  std::vector<std::vector<std::uint8_t>> junk = {
      {0x07, 1, 2, 3},
      {wire::kKindRelay, 10, 77, 0, 3},                // relay without a datagram
      {wire::kKindFragment, 0, 1, 0, 0, 0xff},         // count 0
      {wire::kKindFragment, 0, 1, 0, 9, 0xff},         // count 9
      {wire::kKindFragment, 0, 1, 2, 2, 0xff},         // index equal to the count
      {wire::kKindFragment, 0, 1},                     // header cut short
      whole(std::vector<std::uint8_t>(40, 0x60)),      // IPv6
      whole(ipv4_packet(raw_ip, Ipv4(10, 77, 0, 9))),  // for somebody else
      whole({0x45, 0, 0}),                             // too short for IPv4
  };
  // A well-formed relay request for an address that no node in this test holds.
  auto relay_unknown = whole(ipv4_packet(raw_ip, Ipv4(10, 77, 0, 77)));
  relay_unknown.insert(relay_unknown.begin(), {wire::kKindRelay, 10, 77, 0, 77});
  junk.push_back(relay_unknown);
  // The send result is ignored: what counts is that none of these reaches an adapter.
  for (const auto& d : junk) (void)raw.conn->send_datagram(d);

  // A relayed packet for the member, and one for the host itself.
  auto for_member = ipv4_packet(raw_ip, member_ip, 90);
  auto relayed = whole(for_member);
  relayed.insert(relayed.begin(), {wire::kKindRelay, 10, 77, 0, 3});
  ASSERT_TRUE(raw.conn->send_datagram(relayed));
  ASSERT_TRUE(raw.conn->send_datagram(whole(to_host)));

  ASSERT_TRUE(
      eventually([&] { return host.tun->packet_count() == 1 && member.tun->packet_count() == 1; }));
  // Leaves time for a wrongly accepted packet to turn up before the exact comparison.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(host.tun->packets(), std::vector<std::vector<std::uint8_t>>{to_host});
  EXPECT_EQ(member.tun->packets(), std::vector<std::vector<std::uint8_t>>{for_member});
  stop_all({&host, &member});
}

// A member speaks only from its own address: to the host, through the host's relay, as unicast,
// broadcast or fragments. Its own packets still pass, sent after the forged ones.
TEST_F(BadInputTest, PacketsWithAnotherSourceAreNeitherDeliveredNorRelayed) {
  // Made before the nodes, so it is also destroyed after them; the log line is counted once both
  // have stopped.
  LogCapture log;
  TestNode host = start_host();
  RawPeer raw = raw_peer();
  ASSERT_TRUE(run(raw_hello(raw, host.id(), Hello{1, "Roh", std::nullopt})));  // 10.77.0.2
  TestNode member = start_member("Anna", host.id());                           // 10.77.0.3
  ASSERT_TRUE(eventually([&] { return status(member) == NodeStatus::online; }));
  const Ipv4 raw_ip(10, 77, 0, 2), member_ip(10, 77, 0, 3);

  struct Case {
    const char* name;
    Ipv4 source;
  };
  const Case forged[] = {
      {"another member", member_ip},
      {"the host", kHostIp},
      {"an unassigned address", Ipv4(10, 77, 0, 9)},
      {"outside the network", Ipv4(192, 168, 1, 5)},
      {"no address", Ipv4()},
  };
  // Counted up for each fragmented packet, so fragments of different packets do not share an id
  // and cannot be joined with each other.
  std::uint16_t id = 100;
  // One call sends eight datagrams: two directly to the host, two through its relay, two fragments
  // for the host and two relayed fragments for the member. The fill byte tells forged packets,
  // 0xee, from genuine ones, 0x11.
  auto send_all = [&](Ipv4 src, std::uint8_t fill) {
    std::vector<std::vector<std::uint8_t>> d = {
        whole(ipv4_packet(src, kHostIp, 64, 17, 9999, fill)),
        whole(ipv4_packet(src, kLanBroadcast, 64, 17, 9999, fill)),
        relayed_to(member_ip, whole(ipv4_packet(src, member_ip, 64, 17, 9999, fill))),
        relayed_to(member_ip, whole(ipv4_packet(src, kLanBroadcast, 64, 17, 9999, fill))),
    };
    for (auto& f : fragments(id++, ipv4_packet(src, kHostIp, 64, 17, 9999, fill))) d.push_back(f);
    // Each fragment gets its own relay prefix, so the host has to judge the pieces of a packet
    // that is not meant for itself.
    for (auto& f : fragments(id++, ipv4_packet(src, member_ip, 64, 17, 9999, fill)))
      d.push_back(relayed_to(member_ip, f));
    for (const auto& x : d) ASSERT_TRUE(raw.conn->send_datagram(x));
  };
  for (const Case& c : forged) {
    SCOPED_TRACE(c.name);
    send_all(c.source, 0xee);
  }
  send_all(raw_ip, 0x11);

  const auto own = [&](Ipv4 dst) { return ipv4_packet(raw_ip, dst, 64, 17, 9999, 0x11); };
  ASSERT_TRUE(
      eventually([&] { return host.tun->packet_count() >= 3 && member.tun->packet_count() >= 3; }));
  // Three packets each, in sending order: unicast, broadcast, and the unicast joined from its
  // fragments. The broadcast sent directly to the host is not passed on; the member's single copy
  // is the one relayed to it.
  EXPECT_EQ(host.tun->packets(), (std::vector<std::vector<std::uint8_t>>{
                                     own(kHostIp), own(kLanBroadcast), own(kHostIp)}));
  EXPECT_EQ(member.tun->packets(), (std::vector<std::vector<std::uint8_t>>{
                                       own(member_ip), own(kLanBroadcast), own(member_ip)}));
  stop_all({&host, &member});
  EXPECT_GE(log.count("debug Paket von "), 1u);
}

TEST_F(BadInputTest, OversizedFrameEndsTheMembersSession) {
  TestNode host = start_host();
  RawPeer raw = raw_peer();
  ASSERT_TRUE(run(raw_hello(raw, host.id(), Hello{1, "Roh", std::nullopt})));
  // Read with the high byte first, 0x00040001 is 4 × 65,536 + 1. No body follows, so the session
  // has to end on the length alone.
  const std::array<std::uint8_t, 4> too_long{0x00, 0x04, 0x00, 0x01};  // 262,145
  auto sent = run([&]() -> asio::awaitable<Result<void>> {
    Result<void> r = co_await raw.bi->send.write_all(too_long);
    co_return r;
  }());
  ASSERT_TRUE(sent);
  auto info = run(raw.conn->closed());
  EXPECT_EQ(info.reason, "bye");
  // The entry stays in the host's table and is just marked offline, which is why it can still be
  // dereferenced here.
  EXPECT_TRUE(eventually([&] { return !host.node->peer(raw.ep->id())->online; }));
  stop_all({&host});
}

TEST_F(BadInputTest, MeshAcceptorRegistersListedPeersAndDropsRelayDatagrams) {
  TestNode host = start_host();
  const SecretKey member_key = SecretKey::generate();
  RawPeer raw;
  // Redraws the key until the raw peer's id is the smaller one; a draw succeeds about every second
  // time.
  while (!(raw.key.public_id() < member_key.public_id()))
    raw.key = SecretKey::generate();  // the member never dials
  raw.ep.emplace(bind(raw.key));
  ASSERT_TRUE(run(raw_hello(raw, host.id(), Hello{1, "Roh", std::nullopt})));  // 10.77.0.2
  // Given to the member alone, so its waits move on when the test advances the clock, while the
  // host keeps its default.
  auto clock = std::make_shared<ManualClock>();
  TestNode member = start_member("Anna", host.id(), std::nullopt, nullptr, member_key, clock);
  ASSERT_TRUE(eventually(
      [&] { return status(member) == NodeStatus::online && member.node->peer(raw.ep->id()); }));
  const Ipv4 member_ip(10, 77, 0, 3);
  // Needs the raw peer to be listed, which the wait above has made sure of.
  auto mesh_of_raw = [&] { return member.node->peer(raw.ep->id())->conn; };

  auto first = run(raw.ep->connect(member.id(), std::string(kMeshAlpn)));
  ASSERT_TRUE(first) << first.error().to_string();
  ASSERT_TRUE(eventually([&] { return mesh_of_raw().has_value(); }));

  auto packet = ipv4_packet(Ipv4(10, 77, 0, 2), member_ip, 70);
  std::vector<std::uint8_t> whole{wire::kKindWhole};
  whole.insert(whole.end(), packet.begin(), packet.end());
  std::vector<std::uint8_t> relay{wire::kKindRelay, 10, 77, 0, 3};
  relay.insert(relay.end(), whole.begin(), whole.end());
  // Carries the same packet as the next datagram. Had the relay form been accepted on a mesh
  // connection, the adapter would hold the packet twice.
  ASSERT_TRUE(first->send_datagram(relay));
  ASSERT_TRUE(first->send_datagram(whole));
  ASSERT_TRUE(eventually([&] { return member.tun->packet_count() == 1; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(member.tun->packets(), std::vector<std::vector<std::uint8_t>>{packet});

  // A second mesh connection from the same peer replaces the first.
  auto second = run(raw.ep->connect(member.id(), std::string(kMeshAlpn)));
  ASSERT_TRUE(second);
  auto replaced = run(first->closed());
  EXPECT_EQ(replaced.code, 0u);
  EXPECT_EQ(replaced.reason, "replaced");
  ASSERT_TRUE(eventually([&] {
    auto c = mesh_of_raw();
    // A connection being present proves nothing here, since the first one may still be in the
    // entry; it has to be a different one.
    return c && *c != *first;
  }));

  // A peer that no table lists is refused once the wait for its entry (50 checks, 100 ms
  // apart) is over, and not before.
  RawPeer stranger = raw_peer();
  auto unknown = run(stranger.ep->connect(member.id(), std::string(kMeshAlpn)));
  // The connection itself succeeds; the refusal comes later, as a close by the member.
  ASSERT_TRUE(unknown);
  auto closed = start(unknown->closed());
  // At check n the clock has moved on by (n - 1) × 100 ms and the connection must still be open.
  // The fiftieth advance reaches 5 s, and then the close is due.
  for (int check = 1; check <= 50; ++check) {
    ASSERT_TRUE(clock->wait_for_sleepers(2)) << check;  // the tick, and the next check
    EXPECT_EQ(closed.wait_for(0s), std::future_status::timeout) << check;
    clock->advance(100ms);
  }
  auto refused = closed.get();
  EXPECT_EQ(refused.code, 1u);
  EXPECT_EQ(refused.reason, "unknown");
  stop_all({&host, &member});
}

// On a mesh connection only the peer's own address is a valid source.
TEST_F(BadInputTest, MeshPacketsWithAnotherSourceAreDropped) {
  TestNode host = start_host();
  const SecretKey member_key = SecretKey::generate();
  RawPeer raw;
  while (!(raw.key.public_id() < member_key.public_id())) raw.key = SecretKey::generate();
  raw.ep.emplace(bind(raw.key));
  ASSERT_TRUE(run(raw_hello(raw, host.id(), Hello{1, "Roh", std::nullopt})));  // 10.77.0.2
  TestNode member = start_member("Anna", host.id(), std::nullopt, nullptr, member_key);
  ASSERT_TRUE(eventually(
      [&] { return status(member) == NodeStatus::online && member.node->peer(raw.ep->id()); }));
  auto mesh = run(raw.ep->connect(member.id(), std::string(kMeshAlpn)));
  ASSERT_TRUE(mesh) << mesh.error().to_string();
  ASSERT_TRUE(eventually([&] { return member.node->peer(raw.ep->id())->conn.has_value(); }));
  const Ipv4 member_ip(10, 77, 0, 3);
  // The host, the receiver itself, an address nobody holds, and one outside the network. Even the
  // host's address is not valid here, as the connection belongs to the raw peer.
  const Ipv4 forged[] = {kHostIp, member_ip, Ipv4(10, 77, 0, 9), Ipv4(172, 16, 0, 1)};
  for (const Ipv4 src : forged) {
    SCOPED_TRACE(src.to_string());
    ASSERT_TRUE(mesh->send_datagram(whole(ipv4_packet(src, member_ip, 64, 17, 9999, 0xee))));
    ASSERT_TRUE(mesh->send_datagram(whole(ipv4_packet(src, kLanBroadcast, 64, 17, 9999, 0xee))));
  }
  // Sent after the eight forged datagrams and filled differently, so the final comparison accepts
  // this packet alone.
  const auto own = ipv4_packet(Ipv4(10, 77, 0, 2), member_ip, 64, 17, 9999, 0x11);
  ASSERT_TRUE(mesh->send_datagram(whole(own)));
  ASSERT_TRUE(eventually([&] { return member.tun->packet_count() >= 1; }));
  EXPECT_EQ(member.tun->packets(), std::vector<std::vector<std::uint8_t>>{own});
  stop_all({&host, &member});
}

}  // namespace
}  // namespace corvane::test
