/*
 * Moves IP packets between the local adapter and the peer connections. An outgoing packet is
 * classified, matched to a peer through the address index and the peer table, and framed onto that
 * peer's connection or, on a member, onto the host's with a relay prefix. Each connection's
 * receive loop does the reverse: it delivers whole or reassembled packets to the adapter, and on a
 * host passes relayed ones on. The address index is always unlocked again before the peer table is
 * locked.
 */
#include "node/packet_routing.h"

#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "wire/datagram.h"
#include "wire/reassembly.h"
#include "wire/routing.h"

namespace corvane {

namespace {

// Returns a copy of the id, so it stays usable once the lock is gone. The peer's entry may change
// in the meantime, which is why callers look it up again and accept finding nothing.
std::optional<EndpointId> owner_of(const Node& node, Ipv4 address) {
  std::shared_lock lock(node.ip_index_mu);
  auto it = node.ip_index.find(address);
  if (it == node.ip_index.end()) return std::nullopt;
  return it->second;
}

void deliver(Node& node, std::span<const std::uint8_t> packet) {
  // The filter gets the address as it is now, which may still be empty on a member that has not
  // been given one.
  if (wire::should_deliver(packet, node.current_my_ip())) node.tun->write_packet(packet);
}

// Host only: hands a relayed datagram on to the member that owns `destination`, unchanged.
void forward_relayed(Node& node, Ipv4 destination, std::span<const std::uint8_t> datagram) {
  auto id = owner_of(node, destination);
  if (!id) return;
  std::shared_lock lock(node.peers_mu);
  auto it = node.peers.find(*id);
  if (it == node.peers.end() || !it->second.conn) return;
  p2p::Connection conn = *it->second.conn;
  (void)conn.send_datagram(datagram);
}

}  // namespace

void dispatch_outgoing(Node& node, std::span<const std::uint8_t> packet) {
  const wire::OutgoingRoute route = wire::classify_outgoing(packet);
  switch (route.kind) {
    case wire::OutgoingRoute::Kind::drop:
      return;
    case wire::OutgoingRoute::Kind::broadcast: {
      std::shared_lock lock(node.peers_mu);
      for (const auto& [id, peer] : node.peers)
        if (peer.online) route_packet(node, node.peers, peer, packet);
      return;
    }
    case wire::OutgoingRoute::Kind::unicast: {
      auto id = owner_of(node, route.destination);  // released before the peer table is taken
      if (!id) return;
      std::shared_lock lock(node.peers_mu);
      auto it = node.peers.find(*id);
      if (it != node.peers.end()) route_packet(node, node.peers, it->second, packet);
      return;
    }
  }
}

void route_packet(Node& node, const PeerTable& peers, const Peer& peer,
                  std::span<const std::uint8_t> packet) {
  if (peer.conn) {
    send_packet(node, *peer.conn, packet, {});
    return;
  }
  if (!node.is_member || !peer.online) return;
  auto host = peers.find(node.host_id);
  if (host == peers.end() || !host->second.conn) return;
  const wire::RelayPrefix prefix = wire::relay_prefix(peer.ip);
  send_packet(node, *host->second.conn, packet, prefix);
}

void send_packet(Node& node, const p2p::Connection& conn, std::span<const std::uint8_t> packet,
                 std::span<const std::uint8_t> prefix) {
  p2p::Connection c = conn;  // a handle of our own: sending is not a const operation
  wire::send_packet(c, node.next_packet_id, packet, prefix);
}

asio::awaitable<void> receive_datagrams(std::shared_ptr<Node> node, p2p::Connection conn) {
  // Local to this task, so it needs no lock, fragments from different connections never mix, and
  // unfinished packets vanish when the connection ends.
  wire::ReassemblyTable table;
  for (;;) {
    auto read = co_await conn.read_datagram();
    if (!read) co_return;
    // `d` refers into this buffer, so the buffer must outlive every use of `d` below.
    std::vector<std::uint8_t> bytes = std::move(*read);
    const wire::ParsedDatagram d = wire::parse_datagram(bytes);
    switch (d.kind) {
      case wire::ParsedDatagram::Kind::drop:
        break;
      case wire::ParsedDatagram::Kind::relay:
        if (!node->is_member) forward_relayed(*node, d.destination, d.payload);
        break;
      case wire::ParsedDatagram::Kind::whole:
        deliver(*node, d.payload);
        break;
      case wire::ParsedDatagram::Kind::fragment:
        // The table takes the datagram over; the views in `d` stay valid inside it.
        if (auto packet = table.add(d, std::move(bytes), std::chrono::steady_clock::now()))
          deliver(*node, *packet);
        break;
    }
  }
}

}  // namespace corvane
