/*
 * Starts a node's long-running coroutines and winds them down again. The stop is announced before
 * the connections close, so that loops testing stopping() leave instead of dialling again, and
 * both waits have a deadline, so one lingering task cannot hold up the shutdown for good.
 */
#include "node/lifecycle.h"

#include <chrono>
#include <vector>

#include "node/accept.h"
#include "node/join.h"
#include "node/readiness.h"
#include "runtime/deadline.h"

namespace corvane {

using namespace std::chrono_literals;

namespace {

constexpr auto kEndpointCloseWait = 2s;
constexpr auto kTaskEndWait = 2s;

}  // namespace

void spawn_node_tasks(const std::shared_ptr<Node>& node) {
  node->spawn(accept_loop(node), "accept_loop");
  node->spawn(node_tick(node), "node_tick");
  if (node->is_member())
    node->spawn(join_loop(node), "join_loop");
  else
    node->spawn(host_run(node), "host_run");
}

asio::awaitable<void> shutdown_node(std::shared_ptr<Node> node) {
  node->begin_stop();
  // Copies the connections out, so that closing them happens after the read of the peer table has
  // ended.
  std::vector<p2p::Connection> conns = node->read_peers([](const PeerTable& peers) {
    std::vector<p2p::Connection> found;
    for (const auto& [id, peer] : peers)
      if (peer.conn) found.push_back(*peer.conn);
    return found;
  });
  for (auto& c : conns) c.close(0, "bye");
  (void)co_await runtime::with_deadline(kEndpointCloseWait, node->endpoint().close());
  // Cancelled tasks end at their next wait; one in a blocking job ends when the job does.
  (void)co_await runtime::with_deadline(kTaskEndWait, node->tasks_ended());
}

}  // namespace corvane
