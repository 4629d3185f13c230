// The member's side of the control protocol: one control session after the other, 2 s apart,
// until the host rejects the member or the node stops.
#pragma once

#include <asio/awaitable.hpp>

#include <memory>

#include "base/error.h"
#include "node/node.h"

namespace corvane {

asio::awaitable<void> join_loop(std::shared_ptr<Node> node);

// Success: the session reached its message loop and that loop has ended. An error: the session
// ended before (dial, Hello, reply, address), or the host rejected the member ("abgelehnt").
asio::awaitable<Result<void>> join_session(std::shared_ptr<Node> node);

// Applies one Peers list of the host to the member's table: entries, addresses, mesh closes and
// dials. Never waits.
void apply_peers(const std::shared_ptr<Node>& node, const Peers& peers);

}  // namespace corvane
