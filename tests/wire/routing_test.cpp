/*
 * Checks the routing decisions on hand-built IPv4 packets: where an outgoing packet goes, whether
 * an incoming one is delivered, and whether a relayed datagram bears its sender's address.
 * ip_packet turns a PacketFields into bytes, and tables of named cases feed these to the functions
 * under test. The relay test wraps the same packets in datagram framing first. The cases share no
 * state, so rows can be added or reordered freely.
 */
#include "wire/routing.h"

#include <gtest/gtest.h>

#include <vector>

namespace corvane::wire {
namespace {

// Rows fill this by position, so reordering the members would silently change their meaning. The
// defaults describe a UDP packet of 28 bytes: 20 of IP header and 8 of UDP header.
struct PacketFields {
  Ipv4 dst;
  std::uint8_t proto = 17;
  std::uint16_t dport = 5000;
  std::size_t length = 28;
  std::uint8_t ihl = 5;
  std::uint8_t version = 4;
};

// The fields that fit into `length` bytes; a packet cut short simply lacks the rest.
std::vector<std::uint8_t> ip_packet(const PacketFields& s) {
  std::vector<std::uint8_t> p(s.length);
  // Writes past the end are dropped, so a short `length` yields a truncated packet rather than an
  // overrun.
  auto put = [&p](std::size_t at, std::uint8_t v) {
    if (at < p.size()) p[at] = v;
  };
  // Version 4 with ihl 5 gives 0x45; version 6 gives 0x65.
  put(0, std::uint8_t(s.version << 4 | s.ihl));
  put(9, s.proto);
  const Ipv4 src(10, 77, 0, 2);
  for (int i = 0; i < 4; ++i) {
    put(12 + i, src.octet(i));
    put(16 + i, s.dst.octet(i));
  }
  // The header length counts 4-byte words, so ihl 5 puts the destination port at bytes 22 and 23,
  // and ihl 7 at 30 and 31.
  const std::size_t h = 4u * s.ihl;
  put(h + 2, std::uint8_t(s.dport >> 8));
  put(h + 3, std::uint8_t(s.dport));
  return p;
}

TEST(ClassifyOutgoing, Destinations) {
  using K = OutgoingRoute::Kind;
  struct Case {
    const char* name;
    PacketFields fields;
    K want;
  };
  // Some rows sit right on a boundary. With ihl 7 and 32 bytes, port 137 fills the last two bytes,
  // and a reader that assumed a 20-byte header would find 0 at byte 22 and let the packet through.
  // At 23 bytes the port's low byte is cut off, so the NetBIOS filter can't match and the packet
  // is broadcast. The mDNS, LLMNR and SSDP rows keep port 5000, so their address alone must cause
  // the drop.
  const Case cases[] = {
      {"unicast to a member", {Ipv4(10, 77, 0, 7)}, K::unicast},
      {"unicast to the host", {Ipv4(10, 77, 0, 1)}, K::unicast},
      {"unicast outside the network", {Ipv4(10, 77, 1, 7)}, K::drop},
      {"unicast to the Internet", {Ipv4(8, 8, 8, 8)}, K::drop},
      {"network broadcast", {Ipv4(10, 77, 0, 255)}, K::broadcast},
      {"limited broadcast", {Ipv4(255, 255, 255, 255)}, K::broadcast},
      {"multicast 224.0.0.1", {Ipv4(224, 0, 0, 1)}, K::broadcast},
      {"multicast 239.1.2.3", {Ipv4(239, 1, 2, 3)}, K::broadcast},
      {"240.0.0.1 is neither", {Ipv4(240, 0, 0, 1)}, K::drop},
      {"mDNS", {Ipv4(224, 0, 0, 251)}, K::drop},
      {"LLMNR", {Ipv4(224, 0, 0, 252)}, K::drop},
      {"SSDP", {Ipv4(239, 255, 255, 250)}, K::drop},
      {"IGMP", {Ipv4(224, 0, 0, 22), 2}, K::drop},
      {"NetBIOS name service broadcast", {Ipv4(10, 77, 0, 255), 17, 137}, K::drop},
      {"NetBIOS datagram broadcast", {Ipv4(255, 255, 255, 255), 17, 138}, K::drop},
      {"NetBIOS session port is carried", {Ipv4(255, 255, 255, 255), 17, 139}, K::broadcast},
      {"TCP to port 137 is carried", {Ipv4(255, 255, 255, 255), 6, 137}, K::broadcast},
      {"UDP port beyond the options", {Ipv4(255, 255, 255, 255), 17, 137, 32, 7}, K::drop},
      {"UDP too short for its port", {Ipv4(255, 255, 255, 255), 17, 137, 23}, K::broadcast},
      {"unicast NetBIOS is carried", {Ipv4(10, 77, 0, 7), 17, 137}, K::unicast},
      {"IPv6", {Ipv4(10, 77, 0, 7), 17, 5000, 40, 5, 6}, K::drop},
      {"19 bytes", {Ipv4(10, 77, 0, 7), 17, 5000, 19}, K::drop},
      {"20 bytes", {Ipv4(10, 77, 0, 7), 17, 5000, 20}, K::unicast},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto packet = ip_packet(c.fields);
    const OutgoingRoute r = classify_outgoing(packet);
    EXPECT_EQ(r.kind, c.want);
    // The destination is compared only for packets that are sent on; a drop promises nothing about
    // it.
    if (r.kind != K::drop) {
      EXPECT_EQ(r.destination, c.fields.dst);
    }
  }
  EXPECT_EQ(classify_outgoing({}).kind, K::drop);
}

TEST(ShouldDeliver, Destinations) {
  const std::optional<Ipv4> me = Ipv4(10, 77, 0, 3);
  struct Case {
    const char* name;
    PacketFields fields;
    std::optional<Ipv4> my_ip;
    bool want;
  };
  // Without an own address, unicast is refused while broadcast and multicast still arrive. The
  // IPv6 row carries my address at the IPv4 offset, so the version alone must reject it.
  const Case cases[] = {
      {"to me", {Ipv4(10, 77, 0, 3)}, me, true},
      {"to another member", {Ipv4(10, 77, 0, 4)}, me, false},
      {"to me before I know my address", {Ipv4(10, 77, 0, 3)}, std::nullopt, false},
      {"network broadcast without an address", {Ipv4(10, 77, 0, 255)}, std::nullopt, true},
      {"multicast without an address", {Ipv4(239, 1, 1, 1)}, std::nullopt, true},
      {"limited broadcast", {Ipv4(255, 255, 255, 255)}, me, true},
      {"outside the network", {Ipv4(192, 168, 1, 1)}, me, false},
      {"IPv6", {Ipv4(10, 77, 0, 3), 17, 0, 40, 5, 6}, me, false},
      {"too short", {Ipv4(10, 77, 0, 3), 17, 0, 19}, me, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(should_deliver(ip_packet(c.fields), c.my_ip), c.want);
  }
}

TEST(RelayedSource, OnlyTheRelayingMembersAddressPasses) {
  const Ipv4 sender(10, 77, 0, 2);
  // Kind byte 0x00, then the packet unchanged.
  auto whole = [](std::vector<std::uint8_t> p) {
    p.insert(p.begin(), 0x00);
    return p;
  };
  // Five header bytes: kind 0x01, id 0x1234 with the high byte first, the index, and a count of 2.
  auto fragment = [](std::uint8_t index, std::vector<std::uint8_t> payload) {
    payload.insert(payload.begin(), {0x01, 0x12, 0x34, index, 2});
    return payload;
  };
  auto from = [](Ipv4 src) {
    std::vector<std::uint8_t> p = ip_packet({Ipv4(10, 77, 0, 3)});
    for (int i = 0; i < 4; ++i) p[12 + i] = src.octet(i);
    return p;
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> datagram;
    bool want;
  };
  // The source address lies in the first fragment, so that is where a forged one must be caught. A
  // fragment with index 1 passes whatever its payload, having no header to compare.
  const Case cases[] = {
      {"whole packet from the sender", whole(from(sender)), true},
      {"whole packet from another member", whole(from(Ipv4(10, 77, 0, 4))), false},
      {"whole packet from the host's address", whole(from(Ipv4(10, 77, 0, 1))), false},
      {"whole packet from outside", whole(from(Ipv4(192, 168, 1, 5))), false},
      {"first fragment from the sender", fragment(0, from(sender)), true},
      {"first fragment from another member", fragment(0, from(Ipv4(10, 77, 0, 4))), false},
      {"first fragment too short for a header", fragment(0, {0x45, 0, 0}), false},
      {"later fragment carries no header", fragment(1, {0xde, 0xad}), true},
      {"IPv6", whole(std::vector<std::uint8_t>(40, 0x60)), false},
      {"a relay inside a relay", {0x02, 10, 77, 0, 3, 0x00}, false},
      {"unknown kind", {0x07, 1, 2, 3}, false},
      {"empty", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(relayed_source_is(c.datagram, sender), c.want);
  }
  EXPECT_EQ(source_of(from(sender)), sender);
  // Three bytes end before the source field, so the result is empty rather than a partial address.
  EXPECT_EQ(source_of(std::vector<std::uint8_t>{0x45, 0, 0}), std::nullopt);
}

}  // namespace
}  // namespace corvane::wire
