#include "wire/routing.h"

#include "base/virtual_lan.h"
#include "wire/datagram.h"

namespace corvane::wire {
namespace {

constexpr std::size_t kMinIpv4Header = 20;
constexpr std::uint8_t kProtoIgmp = 2;
constexpr std::uint8_t kProtoUdp = 17;

bool is_ipv4(std::span<const std::uint8_t> p) {
  return p.size() >= kMinIpv4Header && (p[0] >> 4) == 4;
}

Ipv4 source_address(std::span<const std::uint8_t> p) {
  return Ipv4(p[12], p[13], p[14], p[15]);
}

Ipv4 destination_of(std::span<const std::uint8_t> p) {
  return Ipv4(p[16], p[17], p[18], p[19]);
}

bool is_broadcast_or_multicast(Ipv4 d) {
  const std::uint8_t first = d.octet(0);
  return d == Ipv4(255, 255, 255, 255) || (first >= 224 && first <= 239) || d == kLanBroadcast;
}

// Traffic that only makes sense on the local link and would flood every member.
bool is_local_only(std::span<const std::uint8_t> p, Ipv4 d) {
  const std::uint8_t proto = p[9];
  if (proto == kProtoIgmp) return true;
  if (d == Ipv4(224, 0, 0, 251) || d == Ipv4(224, 0, 0, 252)) return true;  // mDNS, LLMNR
  if (d == Ipv4(239, 255, 255, 250)) return true;                           // SSDP
  if (proto == kProtoUdp) {
    // The low four bits give the header length in 32-bit words: 0x45 means 20 bytes, so the
    // destination port sits at bytes 22 and 23.
    const std::size_t h = 4u * (p[0] & 0x0F);
    // The header may claim up to 60 bytes, more than the packet holds, so the port is read only if
    // it lies inside.
    if (h + 4 <= p.size()) {
      const unsigned port = unsigned(p[h + 2]) << 8 | p[h + 3];
      if (port == 137 || port == 138) return true;  // NetBIOS name and datagram services
    }
  }
  return false;
}

}  // namespace

OutgoingRoute classify_outgoing(std::span<const std::uint8_t> packet) {
  OutgoingRoute r;
  if (!is_ipv4(packet)) return r;
  r.destination = destination_of(packet);
  if (is_broadcast_or_multicast(r.destination)) {
    if (!is_local_only(packet, r.destination)) r.kind = OutgoingRoute::Kind::broadcast;
    return r;
  }
  if (in_lan(r.destination)) r.kind = OutgoingRoute::Kind::unicast;
  return r;
}

bool should_deliver(std::span<const std::uint8_t> packet, std::optional<Ipv4> my_ip) {
  if (!is_ipv4(packet)) return false;
  const Ipv4 d = destination_of(packet);
  const std::uint8_t first = d.octet(0);
  return (my_ip && *my_ip == d) || (first >= 224 && first <= 239) ||
         d == Ipv4(255, 255, 255, 255) || d == kLanBroadcast;
}

std::optional<Ipv4> source_of(std::span<const std::uint8_t> packet) {
  if (!is_ipv4(packet)) return std::nullopt;
  return source_address(packet);
}

bool relayed_source_is(std::span<const std::uint8_t> datagram, Ipv4 sender) {
  const ParsedDatagram d = parse_datagram(datagram);
  switch (d.kind) {
    case ParsedDatagram::Kind::whole:
      return source_of(d.payload) == sender;
    case ParsedDatagram::Kind::fragment:
      return d.index != 0 || source_of(d.payload) == sender;
    default:
      return false;
  }
}

}  // namespace corvane::wire
