#include "main/snapshot_build.h"

#include <algorithm>
#include <mutex>

#include "base/invite_code.h"
#include "main/app.h"
#include "node/node.h"

namespace corvane {

namespace {

PeerFacts facts_of(const Peer& p) {
  PeerFacts f;
  f.name = p.name;
  f.has_conn = p.conn.has_value();
  // A closed connection still counts in `has_conn` but offers no path, so an online peer shows
  // "none" and "pending" rather than "via-host" until the entry is cleared.
  if (p.conn && !p.conn->is_closed()) {
    const p2p::PathInfo path = p.conn->path();
    f.relayed = path.kind == p2p::PathKind::relay;
    f.path_rtt = path.rtt;
  }
  f.host_rtt_ms = p.host_rtt_ms;
  f.ip = p.ip;
  f.online = p.online;
  f.is_host = p.is_host;
  return f;
}

// Called with the settings and session mutexes held.
SessionView session_view(const Session& session) {
  const Node& node = *session.node;
  SessionView v;
  v.role = session.role;
  v.host_id = session.host_id.to_hex();
  v.code = invite_code(session.host_id);
  auto [status, text] = node.current_status();
  v.status = status_name(status);
  v.status_text = std::move(text);

  node.read_peers([&](const PeerTable& peers) {
    std::optional<std::uint32_t> own_host_rtt;
    if (auto it = peers.find(node.host_id()); it != peers.end()) {
      const PeerFacts host = facts_of(it->second);
      if (host.path_rtt) own_host_rtt = rtt_millis(*host.path_rtt);
    }
    v.peers.reserve(peers.size());
    for (const auto& [id, peer] : peers)
      v.peers.push_back(peer_row(id, facts_of(peer), node.is_member(), own_host_rtt));
  });
  std::stable_sort(v.peers.begin(), v.peers.end(), compare_peer_rows);
  v.network_name = node.current_network_name();
  v.my_ip = node.current_my_ip();
  return v;
}

}  // namespace

UiState build_snapshot(App& app) {
  UiState s;
  std::lock_guard config(app.config_mu);
  s.recent = recent_networks(app.config.networks);
  {
    std::lock_guard session(app.session_mu);
    if (app.session) s.session = session_view(*app.session);
  }
  s.lang = app.lang;
  s.theme = app.theme;
  s.name = app.config.name;
  // The writer replaces bytes that are not UTF-8 with U+FFFD.
  s.data_dir = app.data_dir.string();
  return s;
}

}  // namespace corvane
