#include "ethernet_frame.h"

#include <vector>

#include <gtest/gtest.h>

namespace corvane::tunlib {
namespace {

constexpr Mac kOwn = {0x52, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr Mac kBroadcast = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

std::vector<std::uint8_t> packet_to(std::uint8_t a, std::uint8_t b, std::uint8_t c,
                                    std::uint8_t d) {
  std::vector<std::uint8_t> p(28, 0);
  p[0] = 0x45;
  p[16] = a;
  p[17] = b;
  p[18] = c;
  p[19] = d;
  return p;
}

Mac destination_of(const EthernetHeader& h) {
  return {h[0], h[1], h[2], h[3], h[4], h[5]};
}

TEST(EthernetFrame, DestinationFollowsTheKindOfAddress) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> packet;
    Mac want;
  };
  const Case cases[] = {
      {"unicast peer", packet_to(10, 77, 0, 5), kOwn},
      {"limited broadcast", packet_to(255, 255, 255, 255), kBroadcast},
      {"network broadcast", packet_to(10, 77, 0, 255), kBroadcast},
      {"x.255 outside the network", packet_to(192, 168, 1, 255), kOwn},
      {"mDNS", packet_to(224, 0, 0, 251), {0x01, 0x00, 0x5e, 0x00, 0x00, 0xfb}},
      {"high bit of the group dropped",
       packet_to(239, 255, 255, 250),
       {0x01, 0x00, 0x5e, 0x7f, 0xff, 0xfa}},
      {"too short to tell", std::vector<std::uint8_t>(19, 0xff), kOwn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EthernetHeader h = header_for_packet(c.packet, kOwn);
    EXPECT_EQ(destination_of(h), c.want);
    EXPECT_TRUE(std::equal(kPeerMac.begin(), kPeerMac.end(), h.begin() + 6));
    EXPECT_EQ(h[12], 0x08);
    EXPECT_EQ(h[13], 0x00);
    EXPECT_EQ(frame_kind(h), FrameKind::ipv4);
  }
}

TEST(EthernetFrame, KindByEtherType) {
  EthernetHeader h{};
  h[12] = 0x08;
  h[13] = 0x06;
  EXPECT_EQ(frame_kind(h), FrameKind::arp);
  h[12] = 0x86;
  h[13] = 0xdd;
  EXPECT_EQ(frame_kind(h), FrameKind::other);
  h[12] = 0x81;  // VLAN tag
  h[13] = 0x00;
  EXPECT_EQ(frame_kind(h), FrameKind::other);
}

// An ARP request from 10.77.0.5 at kOwn.
std::vector<std::uint8_t> arp_request(std::vector<std::uint8_t> target_ip, std::uint8_t op = 1) {
  std::vector<std::uint8_t> a = {0, 1, 8, 0, 6, 4, 0, op};
  a.insert(a.end(), kOwn.begin(), kOwn.end());
  a.insert(a.end(), {10, 77, 0, 5});
  a.insert(a.end(), 6, 0);
  a.insert(a.end(), target_ip.begin(), target_ip.end());
  return a;
}

TEST(EthernetFrame, ArpRequestForAnotherMemberIsAnsweredWithThePeerAddress) {
  auto reply = arp_reply(arp_request({10, 77, 0, 9}));
  ASSERT_TRUE(reply);
  const std::vector<std::uint8_t> want = {
      // Ethernet: to the asker, from the peers' address, ARP
      0x52, 0x11, 0x22, 0x33, 0x44, 0x55, 0x02, 0x43, 0x56, 0x00, 0x00, 0x01, 0x08, 0x06,
      // Ethernet/IPv4, reply
      0, 1, 8, 0, 6, 4, 0, 2,
      // 10.77.0.9 is at the peers' address
      0x02, 0x43, 0x56, 0x00, 0x00, 0x01, 10, 77, 0, 9,
      // to 10.77.0.5 at kOwn
      0x52, 0x11, 0x22, 0x33, 0x44, 0x55, 10, 77, 0, 5};
  EXPECT_EQ(std::vector<std::uint8_t>(reply->begin(), reply->end()), want);
}

TEST(EthernetFrame, ArpLeftUnanswered) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> body;
  };
  auto wrong_hardware = arp_request({10, 77, 0, 9});
  wrong_hardware[1] = 6;
  const Case cases[] = {
      {"outside the network", arp_request({192, 168, 1, 1})},
      {"network address", arp_request({10, 77, 0, 0})},
      {"broadcast address", arp_request({10, 77, 0, 255})},
      {"own address (gratuitous)", arp_request({10, 77, 0, 5})},
      {"a reply", arp_request({10, 77, 0, 9}, 2)},
      {"not Ethernet", wrong_hardware},
      {"truncated", std::vector<std::uint8_t>(27, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(arp_reply(c.body));
  }
}

}  // namespace
}  // namespace corvane::tunlib
