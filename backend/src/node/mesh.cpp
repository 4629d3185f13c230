/*
 * Keeps the direct connections between members, whether mesh_dial_loop dials them or accept_mesh
 * takes them in. Both paths hand the connection to register_connection, which attaches it to the
 * peer's table entry, and then stay in watch_connection until it closes and is detached. The
 * dialling mark covers only the time spent dialling and pausing, not the time a connection is up.
 */
#include "node/mesh.h"

#include <chrono>

#include "base/log.h"
#include "node/packet_routing.h"
#include "runtime/deadline.h"

namespace corvane {

using namespace std::chrono_literals;

namespace {

constexpr auto kDialDeadline = 20s;
constexpr auto kRetryPause = 3s;
// With the pause below, accept_mesh waits about 5 seconds at most for an entry (50 * 100 ms).
constexpr int kEntryChecks = 50;
constexpr auto kEntryCheckPause = 100ms;

// A connection that the peer opened and we attached meanwhile also makes this false, so the dial
// loop ends without a second one.
bool dial_wanted(const Node& node, const EndpointId& peer) {
  return node.read_peers([&](const PeerTable& peers) {
    auto it = peers.find(peer);
    return it != peers.end() && !it->second.conn && it->second.online;
  });
}

bool has_entry(const Node& node, const EndpointId& peer) {
  return node.read_peers([&](const PeerTable& peers) { return peers.contains(peer); });
}

}  // namespace

asio::awaitable<void> mesh_dial_loop(std::shared_ptr<Node> node, EndpointId peer) {
  const std::string alpn(kMeshAlpn);  // a named local: g++ 12 mishandles temporaries in co_await
  for (;;) {
    if (!dial_wanted(*node, peer) || node->stopping()) break;
    auto dial =
        co_await runtime::with_deadline(kDialDeadline, node->endpoint().connect(peer, alpn));
    if (!dial) {
      log::node()->debug("Mesh-Verbindung: Zeitüberschreitung");
    } else if (!*dial) {
      log::node()->debug("Mesh-Verbindung fehlgeschlagen: {}", dial->error());
    } else if (p2p::Connection conn = std::move(**dial); register_connection(*node, peer, conn)) {
      node->end_dialing(peer);
      co_await watch_connection(node, std::move(conn), peer);
      // Returns rather than breaks: the end_dialing after the loop would clear the mark that the
      // other loop now holds.
      if (!node->start_dialing(peer)) co_return;  // another loop took the id meanwhile
      continue;                                   // ended: check again at once
    }
    if (!co_await sleep_or_stop(*node, kRetryPause)) break;
  }
  node->end_dialing(peer);
}

asio::awaitable<void> accept_mesh(std::shared_ptr<Node> node, p2p::Connection conn) {
  const EndpointId peer = conn.remote_id();
  // The dialler may have learnt of us from the host before we learnt of it.
  for (int i = 0; i < kEntryChecks && !has_entry(*node, peer); ++i)
    co_await node->clock().sleep_for(kEntryCheckPause);
  // Tried even when the wait ran out without an entry; a refusal by attach_connection leads to the
  // close below.
  if (register_connection(*node, peer, conn)) {
    co_await watch_connection(node, std::move(conn), peer);
    co_return;
  }
  conn.close(1, "unknown");
}

bool register_connection(Node& node, const EndpointId& peer, p2p::Connection conn) {
  if (!node.attach_connection(peer, std::move(conn))) return false;
  node.hooks().notify_changed();
  return true;
}

asio::awaitable<void> watch_connection(std::shared_ptr<Node> node, p2p::Connection conn,
                                       EndpointId peer) {
  node->spawn(receive_datagrams(node, conn), "receive_datagrams");
  (void)co_await conn.closed();
  node->detach_connection(peer, conn);
  node->hooks().notify_changed();
}

}  // namespace corvane
