// Mesh connections between members: for every pair of online members the one with the smaller
// endpoint id dials ("corvane/mesh/1"), the other accepts; both store the connection in the
// peer's entry and watch it until it ends. The mesh carries only datagrams.
#pragma once

#include <asio/awaitable.hpp>

#include <memory>

#include "node/node.h"

namespace corvane {

// Dials `peer` while the host lists it online without a connection; pauses 3 s after a failure.
// Spawned after `peer` was marked as dialing (Node::start_dialing).
asio::awaitable<void> mesh_dial_loop(std::shared_ptr<Node> node, EndpointId peer);

// The member's branch of handle_incoming: waits up to 5 s (on the node's clock) for the peer's
// entry, then registers.
asio::awaitable<void> accept_mesh(std::shared_ptr<Node> node, p2p::Connection conn);

// Stores `conn` in the entry of `peer` (not the host's), closing a previous one as "replaced".
bool register_connection(Node& node, const EndpointId& peer, p2p::Connection conn);

// Receives datagrams on `conn` until it ends, then clears the entry if it still holds `conn`.
asio::awaitable<void> watch_connection(std::shared_ptr<Node> node, p2p::Connection conn,
                                       EndpointId peer);

}  // namespace corvane
