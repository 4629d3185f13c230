// The host's peer list: every entry of its table, then the host itself, sent as one Peers
// message to every member whose control session runs.
#pragma once

#include "node/node.h"

namespace corvane {

// The list entry of one peer table entry; host_rtt_ms from its connection's path, if any.
PeerInfo peer_info(const EndpointId& id, const Peer& peer);

// Queues Peers for every member with an outbox. Never waits; callable from any task.
void broadcast_peers(Node& node);

}  // namespace corvane
