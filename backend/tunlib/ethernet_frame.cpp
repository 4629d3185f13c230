#include "ethernet_frame.h"

#include <algorithm>

#include "base/virtual_lan.h"

namespace corvane::tunlib {

namespace {

constexpr std::uint16_t kTypeIpv4 = 0x0800;
constexpr std::uint16_t kTypeArp = 0x0806;
constexpr std::uint16_t kHardwareEthernet = 1;
constexpr std::uint16_t kOpRequest = 1;
constexpr std::uint16_t kOpReply = 2;

constexpr Mac kBroadcastMac = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

std::uint16_t read16(const std::uint8_t* p) {
  return std::uint16_t(p[0] << 8 | p[1]);
}
void write16(std::uint8_t* p, std::uint16_t v) {
  p[0] = std::uint8_t(v >> 8);
  p[1] = std::uint8_t(v);
}

Ipv4 ipv4_at(const std::uint8_t* p) {
  return Ipv4(p[0], p[1], p[2], p[3]);
}

}  // namespace

FrameKind frame_kind(const EthernetHeader& header) {
  switch (read16(header.data() + 12)) {
    case kTypeIpv4:
      return FrameKind::ipv4;
    case kTypeArp:
      return FrameKind::arp;
    default:
      return FrameKind::other;
  }
}

EthernetHeader header_for_packet(std::span<const std::uint8_t> packet, const Mac& own) {
  EthernetHeader h;
  Mac destination = own;
  if (packet.size() >= 20) {
    const std::uint8_t* d = packet.data() + 16;
    const bool limited = d[0] == 255 && d[1] == 255 && d[2] == 255 && d[3] == 255;
    if (limited || ipv4_at(d) == kLanBroadcast) {
      destination = kBroadcastMac;
    } else if ((d[0] & 0xf0) == 0xe0) {
      destination = {0x01, 0x00, 0x5e, std::uint8_t(d[1] & 0x7f), d[2], d[3]};
    }
  }
  std::copy(destination.begin(), destination.end(), h.begin());
  std::copy(kPeerMac.begin(), kPeerMac.end(), h.begin() + 6);
  write16(h.data() + 12, kTypeIpv4);
  return h;
}

std::optional<std::array<std::uint8_t, kArpFrameSize>> arp_reply(
    std::span<const std::uint8_t> arp_body) {
  // htype, ptype, hlen, plen, op, sender MAC, sender IP, target MAC, target IP (RFC 826)
  if (arp_body.size() < 28) return std::nullopt;
  const std::uint8_t* a = arp_body.data();
  if (read16(a) != kHardwareEthernet || read16(a + 2) != kTypeIpv4 || a[4] != 6 || a[5] != 4 ||
      read16(a + 6) != kOpRequest) {
    return std::nullopt;
  }
  const std::uint8_t* sender_mac = a + 8;
  const std::uint8_t* sender_ip = a + 14;
  const std::uint8_t* target_ip = a + 24;
  const Ipv4 target = ipv4_at(target_ip);
  if (!in_lan(target) || target == kLanNetwork || target == kLanBroadcast ||
      std::equal(sender_ip, sender_ip + 4, target_ip)) {
    return std::nullopt;
  }
  std::array<std::uint8_t, kArpFrameSize> f{};
  std::uint8_t* p = f.data();
  std::copy(sender_mac, sender_mac + 6, p);
  std::copy(kPeerMac.begin(), kPeerMac.end(), p + 6);
  write16(p + 12, kTypeArp);
  std::uint8_t* r = p + kEthernetHeaderSize;
  write16(r, kHardwareEthernet);
  write16(r + 2, kTypeIpv4);
  r[4] = 6;
  r[5] = 4;
  write16(r + 6, kOpReply);
  std::copy(kPeerMac.begin(), kPeerMac.end(), r + 8);
  std::copy(target_ip, target_ip + 4, r + 14);
  std::copy(sender_mac, sender_mac + 6, r + 18);
  std::copy(sender_ip, sender_ip + 4, r + 24);
  return f;
}

}  // namespace corvane::tunlib
