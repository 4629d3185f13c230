#include "node/accept.h"

#include <asio/cancellation_type.hpp>
#include <asio/this_coro.hpp>

#include "base/log.h"
#include "node/host_session.h"
#include "node/mesh.h"

namespace corvane {

asio::awaitable<void> accept_loop(std::shared_ptr<Node> node) {
  // The stop does not cancel this loop: until the endpoint closes, it refuses what arrives after
  // the stop instead of leaving it held.
  co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
  for (;;) {
    std::optional<p2p::Incoming> incoming = co_await node->endpoint().accept();
    if (!incoming) co_return;
    if (node->stopping()) {
      incoming->refuse();
      co_return;
    }
    node->spawn(handle_incoming(node, std::move(*incoming)), "handle_incoming");
  }
}

asio::awaitable<void> handle_incoming(std::shared_ptr<Node> node, p2p::Incoming incoming) {
  auto conn = co_await incoming.accept();
  if (!conn) co_return;
  const std::string_view wanted = node->is_member() ? kMeshAlpn : kCtrlAlpn;
  if (conn->alpn() != wanted) {
    conn->close(1, "unexpected");
    co_return;
  }
  if (node->is_member()) {
    co_await accept_mesh(node, std::move(*conn));
    co_return;
  }
  const EndpointId member = conn->remote_id();
  auto session = co_await host_session(node, std::move(*conn), member);
  if (!session) log::node()->debug("Verbindung beendet: {}", session.error());
}

}  // namespace corvane
