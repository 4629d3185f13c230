#include "node/peer_list.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace corvane {

PeerInfo peer_info(const EndpointId& id, const Peer& peer) {
  PeerInfo info{
      .id = id.to_hex(), .name = peer.name, .ip = peer.ip, .online = peer.online, .is_host = false};
  if (peer.conn && !peer.conn->is_closed()) {
    const auto us = std::max<std::int64_t>(peer.conn->path().rtt.count(), 0);
    info.host_rtt_ms =
        std::uint32_t(std::min<std::int64_t>(us / 1000, std::numeric_limits<std::uint32_t>::max()));
  }
  return info;
}

void broadcast_peers(Node& node) {
  Peers msg;
  node.read_peers([&](const PeerTable& peers) {
    msg.list.reserve(peers.size() + 1);
    for (const auto& [id, peer] : peers) msg.list.push_back(peer_info(id, peer));
  });
  msg.list.push_back(PeerInfo{.id = node.host_id().to_hex(),
                              .name = node.name(),
                              .ip = kHostIp,
                              .online = true,
                              .is_host = true,
                              .host_rtt_ms = 0});
  // A second section: a member admitted in between may get a list without itself; its own
  // admission's broadcast follows in the same queue.
  node.read_peers([&](const PeerTable& peers) {
    for (const auto& [id, peer] : peers)
      if (peer.outbox) peer.outbox->send(msg);
  });
}

}  // namespace corvane
