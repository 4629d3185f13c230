// Ethernet framing between the TAP device underneath and the IP packets of the entry points:
// the header taken off what the kernel sends, the header put in front of what the program writes,
// and the ARP answers that make the other addresses of 10.77.0.0/24 reachable on the link.
// Pure: bytes in, bytes or decisions out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace corvane::tunlib {

using Mac = std::array<std::uint8_t, 6>;

inline constexpr std::size_t kEthernetHeaderSize = 14;
inline constexpr std::size_t kArpFrameSize = kEthernetHeaderSize + 28;
using EthernetHeader = std::array<std::uint8_t, kEthernetHeaderSize>;

// Every other member sits behind this one address, locally administered ("CV" in its middle), so
// the kernel's neighbour table holds one answer per peer address and never waits for a real host.
inline constexpr Mac kPeerMac = {0x02, 0x43, 0x56, 0x00, 0x00, 0x01};

enum class FrameKind { ipv4, arp, other };

// What a frame from the kernel carries, by its EtherType.
FrameKind frame_kind(const EthernetHeader& header);

// The header for an IP packet that goes into the kernel: to the adapter's own address for unicast,
// to ff:ff:ff:ff:ff:ff for 255.255.255.255 and 10.77.0.255, to 01:00:5e plus the low 23 bits of
// the group for multicast; always from the peers' address.
EthernetHeader header_for_packet(std::span<const std::uint8_t> packet, const Mac& own);

// The reply to an ARP request (the 28 bytes after the Ethernet header) asking for another address
// of 10.77.0.0/24: that address is at kPeerMac. Nothing for replies, for gratuitous requests and
// for addresses outside the network.
std::optional<std::array<std::uint8_t, kArpFrameSize>> arp_reply(
    std::span<const std::uint8_t> arp_body);

}  // namespace corvane::tunlib
