#include "node/node.h"

#include "node/address_allocation.h"

namespace corvane {

Node::Node(NodeInit init)
    : name_(std::move(init.name)),
      endpoint_(std::move(init.endpoint)),
      tun_(std::move(init.tun)),
      hooks_(std::move(init.hooks)),
      host_id_(init.host_id),
      is_member_(init.is_member),
      blocking_(*init.blocking),
      clock_(init.clock ? std::move(init.clock)
                        : std::shared_ptr<runtime::Clock>(std::shared_ptr<runtime::Clock>(),
                                                          &runtime::steady_clock())),
      tasks_(std::move(init.executor)),
      network_name_(std::move(init.network_name)),
      my_ip_(init.my_ip),
      peers_(std::move(init.peers)) {
  rebuild_index_locked();  // nobody else sees the node yet
}

std::pair<NodeStatus, std::string> Node::current_status() const {
  std::shared_lock lock(scalars_mu_);
  return {status_, status_text_};
}

std::optional<Ipv4> Node::current_my_ip() const {
  std::shared_lock lock(scalars_mu_);
  return my_ip_;
}

std::string Node::current_network_name() const {
  std::shared_lock lock(scalars_mu_);
  return network_name_;
}

std::optional<Ipv4> Node::applied_ip() const {
  std::shared_lock lock(scalars_mu_);
  return applied_ip_;
}

void Node::set_status(NodeStatus status, std::string text) {
  {
    std::unique_lock lock(scalars_mu_);
    status_ = status;
    status_text_ = std::move(text);
  }
  hooks_->notify_changed();
}

void Node::take_welcome(Ipv4 ip, std::string network_name) {
  std::unique_lock lock(scalars_mu_);
  my_ip_ = ip;
  network_name_ = std::move(network_name);
}

void Node::note_applied_ip(Ipv4 ip) {
  std::unique_lock lock(scalars_mu_);
  applied_ip_ = ip;
}

std::optional<Peer> Node::peer(const EndpointId& id) const {
  std::shared_lock lock(peers_mu_);
  auto it = peers_.find(id);
  if (it == peers_.end()) return std::nullopt;
  return it->second;
}

std::optional<EndpointId> Node::owner_of(Ipv4 address) const {
  std::shared_lock lock(ip_index_mu_);
  auto it = ip_index_.find(address);
  if (it == ip_index_.end()) return std::nullopt;
  return it->second;
}

std::unordered_map<Ipv4, EndpointId> Node::address_index() const {
  std::shared_lock lock(ip_index_mu_);
  return ip_index_;
}

std::optional<AddressChoice> Node::choose_address(const EndpointId& member,
                                                  std::optional<Ipv4> want) {
  std::unique_lock lock(peers_mu_);
  if (auto it = peers_.find(member); it != peers_.end()) return AddressChoice{it->second.ip, false};
  std::unordered_set<Ipv4> used = reserved_ips_;
  for (const auto& [id, peer] : peers_) used.insert(peer.ip);
  auto ip = choose_new_address(used, want);
  if (!ip) return std::nullopt;
  reserved_ips_.insert(*ip);
  return AddressChoice{*ip, true};
}

void Node::release_address(Ipv4 ip) {
  std::unique_lock lock(peers_mu_);
  reserved_ips_.erase(ip);
}

void Node::admit(const EndpointId& member, Admission admission) {
  std::unique_lock peers_lock(peers_mu_);
  Peer& entry = peers_[member];  // a new entry starts offline, without connection or queue
  reserved_ips_.erase(admission.ip);
  if (entry.conn) entry.conn->close(0, "replaced");
  entry.conn = std::move(admission.conn);
  entry.name = std::move(admission.name);
  entry.ip = admission.ip;
  entry.online = true;
  entry.outbox = std::move(admission.outbox);  // drops the previous session's queue end, closing it
  std::unique_lock index_lock(ip_index_mu_);
  std::erase_if(ip_index_, [&](const auto& pair) { return pair.second == member; });
  ip_index_[admission.ip] = member;
}

bool Node::end_session(const EndpointId& member, const p2p::Connection& conn) {
  std::unique_lock lock(peers_mu_);
  auto it = peers_.find(member);
  if (it == peers_.end() || !it->second.conn || !(*it->second.conn == conn)) return false;
  it->second.conn.reset();
  it->second.outbox.reset();
  it->second.online = false;
  return true;
}

void Node::connect_host(p2p::Connection conn) {
  std::unique_lock peers_lock(peers_mu_);
  auto [it, inserted] = peers_.try_emplace(host_id_);
  if (inserted) {
    it->second.ip = kHostIp;
    it->second.is_host = true;
  }
  it->second.conn = std::move(conn);
  it->second.online = true;
  std::unique_lock index_lock(ip_index_mu_);
  ip_index_[kHostIp] = host_id_;
}

void Node::disconnect_host() {
  std::unique_lock lock(peers_mu_);
  if (auto it = peers_.find(host_id_); it != peers_.end()) {
    it->second.conn.reset();
    it->second.online = false;
  }
}

std::vector<EndpointId> Node::apply_peer_list(const std::vector<ListedPeer>& list) {
  const EndpointId& own = endpoint_.id();
  std::vector<EndpointId> to_dial;
  std::unordered_set<EndpointId> listed;
  std::unique_lock peers_lock(peers_mu_);
  std::unique_lock index_lock(ip_index_mu_);
  for (const ListedPeer& info : list) {
    listed.insert(info.id);
    const bool is_host = info.id == host_id_;
    auto [it, inserted] = peers_.try_emplace(info.id);
    Peer& entry = it->second;
    if (inserted) {
      entry.online = info.online;
      entry.is_host = is_host;
    }
    entry.name = info.name;
    entry.ip = info.ip;
    entry.host_rtt_ms = info.host_rtt_ms;
    if (is_host) {
      entry.is_host = true;  // online stays as the control session left it
      continue;
    }
    entry.online = info.online;
    if (!info.online) {
      if (entry.conn) entry.conn->close(0, "offline");
      entry.conn.reset();
    } else if (!entry.conn && own < info.id && dialing_.insert(info.id).second) {
      to_dial.push_back(info.id);
    }
  }
  for (auto it = peers_.begin(); it != peers_.end();) {
    if (it->first == host_id_ || listed.contains(it->first)) {
      ++it;
      continue;
    }
    if (it->second.conn) it->second.conn->close(0, "removed");
    it = peers_.erase(it);
  }
  rebuild_index_locked();
  return to_dial;
}

bool Node::attach_connection(const EndpointId& peer, p2p::Connection conn) {
  std::unique_lock lock(peers_mu_);
  auto it = peers_.find(peer);
  if (it == peers_.end() || it->second.is_host) return false;
  if (it->second.conn) it->second.conn->close(0, "replaced");
  it->second.conn = std::move(conn);
  return true;
}

void Node::detach_connection(const EndpointId& peer, const p2p::Connection& conn) {
  std::unique_lock lock(peers_mu_);
  auto it = peers_.find(peer);
  if (it != peers_.end() && it->second.conn && *it->second.conn == conn) it->second.conn.reset();
}

bool Node::start_dialing(const EndpointId& peer) {
  std::unique_lock lock(peers_mu_);
  return dialing_.insert(peer).second;
}

void Node::end_dialing(const EndpointId& peer) {
  std::unique_lock lock(peers_mu_);
  dialing_.erase(peer);
}

bool Node::is_dialing(const EndpointId& peer) const {
  std::shared_lock lock(peers_mu_);
  return dialing_.contains(peer);
}

void Node::rebuild_index_locked() {
  ip_index_.clear();
  for (const auto& [id, peer] : peers_) ip_index_[peer.ip] = id;
}

asio::awaitable<bool> sleep_or_stop(Node& node, std::chrono::steady_clock::duration d) {
  if (node.stopping()) co_return false;
  const bool slept = co_await node.clock().sleep_for(d);
  co_return slept && !node.stopping();
}

}  // namespace corvane
