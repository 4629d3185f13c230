// What a node does with datagrams and frames that a peer makes up.
#include <gtest/gtest.h>

#include <shared_mutex>

#include "node_harness.h"
#include "wire/datagram.h"

namespace corvane::test {
namespace {

class BadInputTest : public NodeHarness {};

TEST_F(BadInputTest, MalformedDatagramsAreDroppedAndGoodOnesStillPass) {
  TestNode host = start_host();
  RawPeer raw = raw_peer();
  ASSERT_TRUE(run(raw_hello(raw, host.id(), Hello{1, "Roh", std::nullopt})));  // 10.77.0.2
  TestNode member = start_member("Anna", host.id());                           // 10.77.0.3
  // The host can relay to the member only once it has joined.
  ASSERT_TRUE(eventually([&] { return status(member) == NodeStatus::online; }));
  const Ipv4 raw_ip(10, 77, 0, 2), member_ip(10, 77, 0, 3);

  // Puts the one-byte kind in front of a complete IP packet.
  auto whole = [](std::vector<std::uint8_t> p) {
    p.insert(p.begin(), wire::kKindWhole);
    return p;
  };
  // 80 bytes here and 90 for the member's packet, so the two cannot be mistaken for each other.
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
  auto relay_unknown = whole(ipv4_packet(raw_ip, Ipv4(10, 77, 0, 77)));
  // The relay prefix is the kind and four address bytes. The datagram inside is well formed; what
  // is wrong is that nobody holds 10.77.0.77.
  relay_unknown.insert(relay_unknown.begin(), {wire::kKindRelay, 10, 77, 0, 77});
  junk.push_back(relay_unknown);
  // The send result does not matter here: the check is on what the receivers deliver.
  for (const auto& d : junk) (void)raw.conn->send_datagram(d);

  // A relayed packet for the member, and one for the host itself.
  auto for_member = ipv4_packet(raw_ip, member_ip, 90);
  auto relayed = whole(for_member);
  // The relay prefix goes outside the whole-packet kind: 1 + 4 + 1 + 90 = 96 bytes on the wire.
  relayed.insert(relayed.begin(), {wire::kKindRelay, 10, 77, 0, 3});
  ASSERT_TRUE(raw.conn->send_datagram(relayed));
  ASSERT_TRUE(raw.conn->send_datagram(whole(to_host)));

  ASSERT_TRUE(
      eventually([&] { return host.tun->packet_count() == 1 && member.tun->packet_count() == 1; }));
  // Leaves time for junk that was wrongly let through to show up as an extra packet.
  std::this_thread::sleep_for(100ms);
  // Byte for byte the original packet, so the prefixes must have been removed on the way.
  EXPECT_EQ(host.tun->packets(), std::vector<std::vector<std::uint8_t>>{to_host});
  EXPECT_EQ(member.tun->packets(), std::vector<std::vector<std::uint8_t>>{for_member});
  stop_all({&host, &member});
}

TEST_F(BadInputTest, OversizedFrameEndsTheMembersSession) {
  TestNode host = start_host();
  RawPeer raw = raw_peer();
  ASSERT_TRUE(run(raw_hello(raw, host.id(), Hello{1, "Roh", std::nullopt})));
  // A length prefix, high byte first: 4 times 65,536 plus 1. No body follows, so the host has to
  // decide from the length alone.
  const std::array<std::uint8_t, 4> too_long{0x00, 0x04, 0x00, 0x01};  // 262,145
  // The lambda captures by reference, which holds because run blocks until the coroutine ends,
  // within the lifetime of the temporary lambda.
  auto sent = run([&]() -> asio::awaitable<Result<void>> {
    Result<void> r = co_await raw.bi->send.write_all(too_long);
    co_return r;
  }());
  ASSERT_TRUE(sent);
  auto info = run(raw.conn->closed());
  EXPECT_EQ(info.reason, "bye");
  EXPECT_TRUE(eventually([&] {
    std::shared_lock lock(host.node->peers_mu);
    // The entry stays in the table and is marked offline; at would throw if it had been removed.
    return !host.node->peers.at(raw.ep->id()).online;
  }));
  stop_all({&host});
}

TEST_F(BadInputTest, MeshAcceptorRegistersListedPeersAndDropsRelayDatagrams) {
  TestNode host = start_host();
  const SecretKey member_key = SecretKey::generate();
  RawPeer raw;
  // Which side dials depends on the order of the two ids, so keys are drawn until the raw peer has
  // the smaller one.
  while (!(raw.key.public_id() < member_key.public_id()))
    raw.key = SecretKey::generate();  // the member never dials
  // Bound after the key is settled, so that the endpoint's id matches it; raw_peer() would bind at
  // once.
  raw.ep.emplace(bind(raw.key));
  ASSERT_TRUE(run(raw_hello(raw, host.id(), Hello{1, "Roh", std::nullopt})));  // 10.77.0.2
  TestNode member = start_member("Anna", host.id(), std::nullopt, nullptr, member_key);
  // The member must list the raw peer before the mesh connection comes in, or it would be treated
  // as unknown.
  ASSERT_TRUE(eventually([&] {
    std::shared_lock lock(member.node->peers_mu);
    return status(member) == NodeStatus::online && member.node->peers.contains(raw.ep->id());
  }));
  const Ipv4 member_ip(10, 77, 0, 3);
  // Copies the connection out under the lock; empty means that none is registered.
  auto mesh_of_raw = [&] {
    std::shared_lock lock(member.node->peers_mu);
    return member.node->peers.at(raw.ep->id()).conn;
  };

  auto first = run(raw.ep->connect(member.id(), std::string(kMeshAlpn)));
  ASSERT_TRUE(first) << first.error().to_string();
  // connect can return before the member has stored the connection in its table.
  ASSERT_TRUE(eventually([&] { return mesh_of_raw().has_value(); }));

  auto packet = ipv4_packet(Ipv4(10, 77, 0, 2), member_ip, 70);
  std::vector<std::uint8_t> whole{wire::kKindWhole};
  whole.insert(whole.end(), packet.begin(), packet.end());
  // Addressed to the member itself and wrapping the same valid packet, so the relay kind is the
  // one reason to drop it.
  std::vector<std::uint8_t> relay{wire::kKindRelay, 10, 77, 0, 3};
  relay.insert(relay.end(), whole.begin(), whole.end());
  ASSERT_TRUE(first->send_datagram(relay));
  ASSERT_TRUE(first->send_datagram(whole));
  ASSERT_TRUE(eventually([&] { return member.tun->packet_count() == 1; }));
  std::this_thread::sleep_for(100ms);
  // Both datagrams carry equal bytes, so the count tells them apart: a delivered relay would make
  // two packets.
  EXPECT_EQ(member.tun->packets(), std::vector<std::vector<std::uint8_t>>{packet});

  // A second mesh connection from the same peer replaces the first.
  auto second = run(raw.ep->connect(member.id(), std::string(kMeshAlpn)));
  ASSERT_TRUE(second);
  auto replaced = run(first->closed());
  EXPECT_EQ(replaced.code, 0u);
  EXPECT_EQ(replaced.reason, "replaced");
  ASSERT_TRUE(eventually([&] {
    auto c = mesh_of_raw();
    // The entry may still hold the first connection for a moment, so wait for a different one.
    return c && *c != *first;
  }));

  // A peer that no table lists is refused once the wait for its entry is over.
  RawPeer stranger = raw_peer();
  auto unknown = run(stranger.ep->connect(member.id(), std::string(kMeshAlpn)));
  // The connection itself succeeds; the refusal comes afterwards as a close with code 1.
  ASSERT_TRUE(unknown);
  auto refused = run(unknown->closed());
  EXPECT_EQ(refused.code, 1u);
  EXPECT_EQ(refused.reason, "unknown");
  stop_all({&host, &member});
}

}  // namespace
}  // namespace corvane::test
