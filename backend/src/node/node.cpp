/*
 * Builds the shared record of a network from its start data and gives readers copies of the
 * lock-guarded fields. Status and text change together under one exclusive lock, and the
 * application is notified only after that lock is released, so a hook may read the status again
 * without deadlock. Tasks pause through a sleep that a stop cuts short.
 */
#include "node/node.h"

#include "runtime/deadline.h"

namespace corvane {

Node::Node(NodeInit init)
    : name(std::move(init.name)),
      endpoint(std::move(init.endpoint)),
      tun(std::move(init.tun)),
      hooks(std::move(init.hooks)),
      host_id(init.host_id),
      network_name(std::move(init.network_name)),
      my_ip(init.my_ip),
      peers(std::move(init.peers)),
      is_member(init.is_member),
      executor(std::move(init.executor)),
      blocking(*init.blocking) {
  // Walks the member `peers`, since init.peers has already been moved from. A host can thus find
  // its saved members by address before they come online.
  for (const auto& [id, peer] : peers) ip_index[peer.ip] = id;
}

std::pair<NodeStatus, std::string> Node::current_status() const {
  std::shared_lock lock(status_mu);
  return {status, status_text};
}

std::optional<Ipv4> Node::current_my_ip() const {
  std::shared_lock lock(my_ip_mu);
  return my_ip;
}

std::string Node::current_network_name() const {
  std::shared_lock lock(network_name_mu);
  return network_name;
}

void set_status(Node& node, NodeStatus status, std::string text) {
  {
    std::unique_lock lock(node.status_mu);
    node.status = status;
    node.status_text = std::move(text);
  }
  node.hooks->notify_changed();
}

namespace {
asio::awaitable<int> stop_signal(runtime::Notify::Waiter& waiter) {
  co_await waiter.wait();
  co_return 0;
}
}  // namespace

asio::awaitable<bool> sleep_or_stop(Node& node, std::chrono::steady_clock::duration d) {
  // Registered before the flag is read: a stop between the two is not missed.
  auto waiter = node.stop.register_waiter(co_await asio::this_coro::executor);
  if (node.stopping.load()) co_return false;
  // A value means the signal came before the deadline; an empty result means the full duration
  // passed.
  auto signalled = co_await runtime::with_deadline(d, stop_signal(waiter));
  if (signalled) co_return false;
  co_return !node.stopping.load();
}

}  // namespace corvane
