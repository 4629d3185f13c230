// Starting a node's tasks and stopping them; the application's start and stop wrap these with
// the adapter, the settings and the running slot.
#pragma once

#include <asio/awaitable.hpp>

#include <memory>

#include "node/node.h"

namespace corvane {

// Spawns accept_loop, node_tick, then join_loop (member) or host_run (host), each holding the
// node; no handle is kept. Each runs on a strand of its own (runtime::spawn).
void spawn_node_tasks(const std::shared_ptr<Node>& node);

// Sets the stopping flag, fires the stop signal, closes every connection with "bye" and closes
// the endpoint, waiting at most 2 s for that. The tasks then end on their own and release the
// node. Await it from a task on a strand (runtime::spawn), as every deadline needs.
asio::awaitable<void> shutdown_node(std::shared_ptr<Node> node);

}  // namespace corvane
