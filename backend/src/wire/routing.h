// The pure decisions of packet routing: where an outgoing packet goes, and whether a received one
// may enter the local adapter.
//
//   auto r = classify_outgoing(packet);
//   switch (r.kind) {
//     case OutgoingRoute::Kind::drop: return;
//     case OutgoingRoute::Kind::broadcast: /* route_packet to every online peer */ break;
//     case OutgoingRoute::Kind::unicast:   /* look r.destination up in ip_index */ break;
//   }
//   ...
//   if (should_deliver(packet, my_ip_copy)) tun->write_packet(packet);
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "base/ipv4.h"

namespace corvane::wire {

struct OutgoingRoute {
  enum class Kind : std::uint8_t { drop, broadcast, unicast };
  Kind kind = Kind::drop;
  Ipv4 destination;  // the packet's destination (bytes 16..19)
};

// Only IPv4 is carried. Broadcast and multicast (255.255.255.255, 224/4, 10.77.0.255) go to every
// online peer, except local-only traffic (IGMP, mDNS, LLMNR, SSDP, NetBIOS name and datagram
// services), which stays on this machine. Unicast is carried only inside 10.77.0.0/24.
OutgoingRoute classify_outgoing(std::span<const std::uint8_t> packet);

// A received packet enters the adapter only when it is IPv4 and addressed to `my_ip`, to a
// multicast group, to 255.255.255.255 or to 10.77.0.255.
bool should_deliver(std::span<const std::uint8_t> packet, std::optional<Ipv4> my_ip);

// The source address (bytes 12..15) of an IPv4 packet; none for anything else.
std::optional<Ipv4> source_of(std::span<const std::uint8_t> packet);

// The host's check before it forwards a relayed datagram (kind 0 or 1) from the member at
// `sender`: a whole packet or a first fragment must carry that source. Later fragments hold no
// header and pass; the receiver checks the reassembled packet again.
bool relayed_source_is(std::span<const std::uint8_t> datagram, Ipv4 sender);

}  // namespace corvane::wire
