#include "node/lifecycle.h"

#include <chrono>
#include <vector>

#include "node/accept.h"
#include "node/join.h"
#include "node/readiness.h"
#include "runtime/deadline.h"
#include "runtime/spawn.h"

namespace corvane {

using namespace std::chrono_literals;

namespace {

constexpr auto kEndpointCloseWait = 2s;

asio::awaitable<int> close_endpoint(p2p::Endpoint endpoint) {
  co_await endpoint.close();
  co_return 0;
}

}  // namespace

void spawn_node_tasks(const std::shared_ptr<Node>& node) {
  runtime::spawn(node->executor(), accept_loop(node), "accept_loop");
  runtime::spawn(node->executor(), node_tick(node), "node_tick");
  if (node->is_member())
    runtime::spawn(node->executor(), join_loop(node), "join_loop");
  else
    runtime::spawn(node->executor(), host_run(node), "host_run");
}

asio::awaitable<void> shutdown_node(std::shared_ptr<Node> node) {
  node->begin_stop();
  std::vector<p2p::Connection> conns = node->read_peers([](const PeerTable& peers) {
    std::vector<p2p::Connection> found;
    for (const auto& [id, peer] : peers)
      if (peer.conn) found.push_back(*peer.conn);
    return found;
  });
  for (auto& c : conns) c.close(0, "bye");
  (void)co_await runtime::with_deadline(kEndpointCloseWait, close_endpoint(node->endpoint()));
}

}  // namespace corvane
