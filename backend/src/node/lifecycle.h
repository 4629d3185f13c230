// Starting a node's tasks and stopping them; the application's start and stop wrap these with
// the adapter, the settings and the running slot.
#pragma once

#include <asio/awaitable.hpp>

#include <memory>

#include "node/node.h"

namespace corvane {

// Spawns accept_loop, node_tick, then join_loop (member) or host_run (host) into the node's
// tasks, each holding the node. Each runs on a strand of its own.
void spawn_node_tasks(const std::shared_ptr<Node>& node);

// Cancels the node's tasks, closes every connection with "bye", closes the endpoint (at most
// 2 s) and waits for the tasks to end (at most 2 s more), which releases the node. The accept
// loop outlives the cancellation and refuses attempts until the endpoint has closed. Await it
// from a task on a strand (runtime::spawn), as every deadline needs.
asio::awaitable<void> shutdown_node(std::shared_ptr<Node> node);

}  // namespace corvane
