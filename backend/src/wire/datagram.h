// Datagram format of packet transport: whole packets, fragments and the relay prefix.
//
// Sending (adapter reader thread):
//   wire::send_packet(conn, node.packet_ids(), packet);                        // own connection
//   wire::send_packet(host_conn, node.packet_ids(), packet, wire::relay_prefix(peer.ip));
// `send_packet` works on anything with `std::optional<std::size_t> max_datagram_size()`,
// `send_datagram(std::span<const std::uint8_t>)` and `send_datagram(head, body)`, which sends
// the two as one datagram (p2p::Connection, or a test fake).
//
// Receiving (one task per connection):
//   auto d = parse_datagram(bytes);
//   whole -> d.payload is the packet; fragment -> ReassemblyTable::add (reassembly.h);
//   relay -> host only: forward d.payload unchanged to the owner of d.destination;
//   drop -> ignore. Every delivered packet then passes should_deliver (routing.h).
//
// Layout (first byte is the kind):
//   0x00 | packet
//   0x01 | id u16 BE | index u8 | count u8 (1..8) | payload (chunk size bytes except the last)
//   0x02 | destination IPv4 (4 octets) | a datagram of kind 0 or 1
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/ipv4.h"

namespace corvane::wire {

inline constexpr std::uint8_t kKindWhole = 0x00;
inline constexpr std::uint8_t kKindFragment = 0x01;
inline constexpr std::uint8_t kKindRelay = 0x02;
inline constexpr std::size_t kFragmentHeaderSize = 5;
inline constexpr std::size_t kRelayPrefixSize = 5;
inline constexpr std::size_t kMaxFragments = 8;

using RelayPrefix = std::array<std::uint8_t, kRelayPrefixSize>;
using Datagram = std::vector<std::uint8_t>;

// 0x02 followed by the destination's four octets in network order.
RelayPrefix relay_prefix(Ipv4 destination);

// The datagrams that carry `packet` behind `prefix` (empty or a relay prefix) when a datagram may
// hold at most `max_datagram_size` bytes, in the order they are to be sent. Empty when the packet
// is dropped: no room beyond the headers, or more than 8 fragments needed.
std::vector<Datagram> frame_packet(std::span<const std::uint8_t> packet,
                                   std::span<const std::uint8_t> prefix,
                                   std::size_t max_datagram_size, std::uint16_t packet_id);

// Frames and sends one packet. The id is drawn only once the connection can carry datagrams at
// all, and before the size checks, so a dropped or whole packet still uses one. Send results are
// ignored: a lost datagram is the transport's normal failure.
template <class Conn>
void send_packet(Conn& conn, std::atomic<std::uint16_t>& next_packet_id,
                 std::span<const std::uint8_t> packet, std::span<const std::uint8_t> prefix = {}) {
  std::optional<std::size_t> max = conn.max_datagram_size();
  if (!max) return;
  const std::uint16_t id = next_packet_id.fetch_add(1, std::memory_order_relaxed);
  const std::size_t room = *max >= prefix.size() ? *max - prefix.size() : 0;
  if (packet.size() < room && prefix.size() <= kRelayPrefixSize) {
    // A whole packet is copied once, into the transport's queue, behind its few header bytes.
    std::array<std::uint8_t, kRelayPrefixSize + 1> head;
    std::copy(prefix.begin(), prefix.end(), head.begin());
    head[prefix.size()] = kKindWhole;
    (void)conn.send_datagram(std::span<const std::uint8_t>(head.data(), prefix.size() + 1), packet);
    return;
  }
  for (const Datagram& d : frame_packet(packet, prefix, *max, id))
    (void)conn.send_datagram(std::span<const std::uint8_t>(d));
}

// One received datagram, taken apart without copying: `payload` views the input.
struct ParsedDatagram {
  enum class Kind : std::uint8_t { drop, whole, fragment, relay };
  Kind kind = Kind::drop;
  // whole: the packet; fragment: its slice of the packet; relay: the datagram to forward.
  std::span<const std::uint8_t> payload;
  std::uint16_t packet_id = 0;  // fragment
  std::uint8_t index = 0;       // fragment, below count
  std::uint8_t count = 0;       // fragment, 1..8
  Ipv4 destination;             // relay
};

// Empty datagrams, unknown kinds, short relay datagrams and malformed fragment headers are drop.
// Whether a relay datagram is acceptable at all (only the host takes them) is the caller's call.
ParsedDatagram parse_datagram(std::span<const std::uint8_t> datagram);

}  // namespace corvane::wire
