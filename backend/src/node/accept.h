// Incoming connections of every node: the host's control sessions, a member's mesh connections.
#pragma once

#include <asio/awaitable.hpp>

#include <memory>

#include "node/node.h"

namespace corvane {

// Hands every incoming attempt to its own handle_incoming task until the endpoint closes, or
// until an attempt arrives after the stop (that one is refused).
asio::awaitable<void> accept_loop(std::shared_ptr<Node> node);

// Completes the handshake and routes the connection by its protocol name and the node's role.
asio::awaitable<void> handle_incoming(std::shared_ptr<Node> node, p2p::Incoming incoming);

}  // namespace corvane
