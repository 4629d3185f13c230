// Packet routing between the local adapter and the peers.
//
// Outgoing (the adapter reader thread, one per running network):
//   1. dispatch_outgoing classifies the packet: unicast inside 10.77.0.0/24 goes to the owner of
//      the address, broadcast and multicast to every online peer, local-only traffic nowhere.
//   2. route_packet picks the connection: the peer's own, else (member) the host's with a relay
//      prefix.
//   3. send_packet frames it into one datagram or up to 8 fragments and sends them.
// Incoming (one receive_datagrams task per connection): each datagram is handled where it
//   arrives, on the endpoint's thread, without a copy or a change of thread: relay datagrams
//   (host only) are forwarded unchanged, fragments are reassembled in the connection's own
//   table, and whole packets that pass the delivery filter enter the adapter.
// A peer speaks only from its own address: a packet whose source is not the sender's assigned
// address is neither delivered nor relayed (the host's connection to a member also carries the
// other members' relayed packets, whose sources the host has checked).
// Nothing here reports: every packet that fails a test is dropped; source drops show as
// rate-limited debug lines.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <span>

#include "node/node.h"

namespace corvane {

void dispatch_outgoing(Node& node, std::span<const std::uint8_t> packet);
// `peers` is the node's peer table, read-locked by the caller (Node::read_peers); `peer` one of
// its entries.
void route_packet(Node& node, const PeerTable& peers, const Peer& peer,
                  std::span<const std::uint8_t> packet);
void send_packet(Node& node, const p2p::Connection& conn, std::span<const std::uint8_t> packet,
                 std::span<const std::uint8_t> prefix);
// Runs until the connection has ended; its datagrams are handled meanwhile.
asio::awaitable<void> receive_datagrams(std::shared_ptr<Node> node, p2p::Connection conn);

}  // namespace corvane
