/*
 * Cuts an outgoing packet into datagrams that fit the connection's limit and takes received ones
 * apart. frame_packet sends the packet whole if it fits, otherwise as numbered fragments that
 * share one packet id. parse_datagram goes by the first byte and returns a view, so the input must
 * outlive the result. The payload of a relay datagram still starts with a kind byte of its own.
 */
#include "wire/datagram.h"

#include <algorithm>
#include <cstring>

namespace corvane::wire {

RelayPrefix relay_prefix(Ipv4 destination) {
  return {kKindRelay, destination.octet(0), destination.octet(1), destination.octet(2),
          destination.octet(3)};
}

std::vector<Datagram> frame_packet(std::span<const std::uint8_t> packet,
                                   std::span<const std::uint8_t> prefix,
                                   std::size_t max_datagram_size, std::uint16_t packet_id) {
  std::vector<Datagram> out;
  const std::size_t length = packet.size();
  // A limit below the prefix size gives 0 here; the unsigned subtraction would wrap to a huge
  // room.
  const std::size_t room =
      max_datagram_size >= prefix.size() ? max_datagram_size - prefix.size() : 0;
  // Strictly less, because the kind byte needs room too. With a limit of 1200 and no prefix, 1199
  // bytes go whole; 1200 bytes give a chunk of 1195 and two fragments, of 1195 and 5 bytes.
  if (length < room) {
    Datagram& d = out.emplace_back(prefix.size() + 1 + length);
    std::copy(prefix.begin(), prefix.end(), d.begin());
    d[prefix.size()] = kKindWhole;
    if (length) std::memcpy(d.data() + prefix.size() + 1, packet.data(), length);
    return out;
  }
  // Without a payload byte per fragment, chunk would be 0 and the division below would fail.
  if (room <= kFragmentHeaderSize) return out;
  const std::size_t chunk = room - kFragmentHeaderSize;
  const std::size_t count = (length + chunk - 1) / chunk;
  if (count > kMaxFragments) return out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t offset = i * chunk;
    const std::size_t n = std::min(chunk, length - offset);
    Datagram& d = out.emplace_back(prefix.size() + kFragmentHeaderSize + n);
    std::uint8_t* p = d.data();
    std::copy(prefix.begin(), prefix.end(), p);
    p += prefix.size();
    p[0] = kKindFragment;
    p[1] = static_cast<std::uint8_t>(packet_id >> 8);
    p[2] = static_cast<std::uint8_t>(packet_id);
    p[3] = static_cast<std::uint8_t>(i);
    p[4] = static_cast<std::uint8_t>(count);
    std::memcpy(p + kFragmentHeaderSize, packet.data() + offset, n);
  }
  return out;
}

ParsedDatagram parse_datagram(std::span<const std::uint8_t> b) {
  ParsedDatagram d;
  if (b.empty()) return d;
  switch (b[0]) {
    case kKindWhole:
      d.kind = ParsedDatagram::Kind::whole;
      d.payload = b.subspan(1);
      return d;
    case kKindFragment:
      // Six bytes are the header plus one, so a fragment without payload is dropped.
      if (b.size() < 6 || b[4] < 1 || b[4] > kMaxFragments || b[3] >= b[4]) return d;
      d.kind = ParsedDatagram::Kind::fragment;
      d.packet_id = static_cast<std::uint16_t>(b[1] << 8 | b[2]);
      d.index = b[3];
      d.count = b[4];
      d.payload = b.subspan(kFragmentHeaderSize);
      return d;
    case kKindRelay:
      if (b.size() < 6) return d;
      d.kind = ParsedDatagram::Kind::relay;
      d.destination = Ipv4(b[1], b[2], b[3], b[4]);
      d.payload = b.subspan(kRelayPrefixSize);
      return d;
    default:
      return d;
  }
}

}  // namespace corvane::wire
