// The host's start-up task and the periodic tick of every node.
#pragma once

#include <asio/awaitable.hpp>

#include <memory>

#include "node/node.h"

namespace corvane {

// Host: sets 10.77.0.1 on the adapter, waits up to 10 s for the endpoint to come online, and
// reports each stage in the status.
asio::awaitable<void> host_run(std::shared_ptr<Node> node);

// Every second: notify the application; on a host, every second tick, broadcast the peer list.
asio::awaitable<void> node_tick(std::shared_ptr<Node> node);

}  // namespace corvane
