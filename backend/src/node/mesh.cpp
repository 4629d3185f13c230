/*
 * Maintains the direct connections between members from both ends. The dialling side retries while
 * the peer is wanted; the accepting side waits for the peer's entry to appear. Both then store the
 * connection through register_connection and stay in watch_connection until it closes. The
 * `dialing` set, guarded by dialing_mu, marks the ids being dialled so that two loops don't dial
 * the same one at once.
 */
#include "node/mesh.h"

#include <chrono>
#include <mutex>
#include <shared_mutex>

#include "base/log.h"
#include "node/packet_routing.h"
#include "runtime/deadline.h"
#include "runtime/spawn.h"

namespace corvane {

using namespace std::chrono_literals;

namespace {

constexpr auto kDialDeadline = 20s;
constexpr auto kRetryPause = 3s;
// 50 checks, 100 ms apart, give the entry about 5 s to appear.
constexpr int kEntryChecks = 50;
constexpr auto kEntryCheckPause = 100ms;

// When this turns false the loop ends; a later Peers list can start a new one.
bool dial_wanted(const Node& node, const EndpointId& peer) {
  std::shared_lock lock(node.peers_mu);
  auto it = node.peers.find(peer);
  return it != node.peers.end() && !it->second.conn && it->second.online;
}

bool has_entry(const Node& node, const EndpointId& peer) {
  std::shared_lock lock(node.peers_mu);
  return node.peers.contains(peer);
}

void stop_dialing(Node& node, const EndpointId& peer) {
  std::lock_guard lock(node.dialing_mu);
  node.dialing.erase(peer);
}

// True when this loop may go on; false when another loop took the id meanwhile.
bool resume_dialing(Node& node, const EndpointId& peer) {
  std::lock_guard lock(node.dialing_mu);
  return node.dialing.insert(peer).second;
}

}  // namespace

asio::awaitable<void> mesh_dial_loop(std::shared_ptr<Node> node, EndpointId peer) {
  const std::string alpn(kMeshAlpn);  // a named local: g++ 12 mishandles temporaries in co_await
  for (;;) {
    if (!dial_wanted(*node, peer) || node->stopping.load()) break;
    auto dial = co_await runtime::with_deadline(kDialDeadline, node->endpoint.connect(peer, alpn));
    if (!dial) {
      log::node()->debug("Mesh-Verbindung: Zeitüberschreitung");
    } else if (!*dial) {
      log::node()->debug("Mesh-Verbindung fehlgeschlagen: {}", dial->error());
    } else if (p2p::Connection conn = std::move(**dial); register_connection(*node, peer, conn)) {
      // The mark is dropped while connected, so apply_peers can start a fresh loop if the entry
      // loses its connection before this one resumes.
      stop_dialing(*node, peer);
      co_await watch_connection(node, std::move(conn), peer);
      // Returns without stop_dialing, which would erase the mark of the loop that now owns the id.
      if (!resume_dialing(*node, peer)) co_return;
      continue;  // ended: check again at once
    }
    if (!co_await sleep_or_stop(*node, kRetryPause)) break;
  }
  stop_dialing(*node, peer);
}

asio::awaitable<void> accept_mesh(std::shared_ptr<Node> node, p2p::Connection conn) {
  const EndpointId peer = conn.remote_id();
  // The dialler may have learnt of us from the host before we learnt of it.
  for (int i = 0; i < kEntryChecks && !has_entry(*node, peer); ++i)
    co_await runtime::sleep_for(kEntryCheckPause);
  if (register_connection(*node, peer, conn)) {
    co_await watch_connection(node, std::move(conn), peer);
    co_return;
  }
  conn.close(1, "unknown");
}

// False means the peer has no entry or is the host, whose connection belongs to the control
// session; the table is then unchanged. An earlier connection is closed and replaced.
bool register_connection(Node& node, const EndpointId& peer, p2p::Connection conn) {
  {
    std::unique_lock lock(node.peers_mu);
    auto it = node.peers.find(peer);
    if (it == node.peers.end() || it->second.is_host) return false;
    if (it->second.conn) it->second.conn->close(0, "replaced");
    it->second.conn = std::move(conn);
  }
  node.hooks->notify_changed();
  return true;
}

asio::awaitable<void> watch_connection(std::shared_ptr<Node> node, p2p::Connection conn,
                                       EndpointId peer) {
  runtime::spawn(node->executor, receive_datagrams(node, conn), "receive_datagrams");
  (void)co_await conn.closed();
  {
    std::unique_lock lock(node->peers_mu);
    auto it = node->peers.find(peer);
    // After a replacement the entry holds a newer connection, which the end of this one must not
    // clear.
    if (it != node->peers.end() && it->second.conn && *it->second.conn == conn)
      it->second.conn.reset();
  }
  node->hooks->notify_changed();
}

}  // namespace corvane
