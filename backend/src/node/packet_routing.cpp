#include "node/packet_routing.h"

#include <chrono>
#include <vector>

#include "base/log.h"
#include "wire/datagram.h"
#include "wire/reassembly.h"
#include "wire/routing.h"

namespace corvane {

namespace {

// The address that `id` was assigned; none while it is not known yet.
std::optional<Ipv4> address_of(const Node& node, const EndpointId& id) {
  return node.read_peers([&](const PeerTable& peers) -> std::optional<Ipv4> {
    auto it = peers.find(id);
    if (it == peers.end() || it->second.ip == Ipv4()) return std::nullopt;
    return it->second.ip;
  });
}

// A peer speaks only from its own address. The host's connection also carries what it relays
// for the members, which it has checked: any listed member's address but ours.
bool may_send_from(const Node& node, const EndpointId& sender, Ipv4 source) {
  if (node.is_member() && sender == node.host_id()) {
    if (source == node.current_my_ip()) return false;
    return node.owner_of(source).has_value();
  }
  return address_of(node, sender) == source;
}

// What one receive task says about the packets it drops for their source: one debug line a
// second at most, with the count of those it kept quiet about.
class SourceDrops {
 public:
  explicit SourceDrops(const EndpointId& sender) : sender_(sender.to_hex().substr(0, 8)) {}

  void note(std::optional<Ipv4> source) {
    const auto now = std::chrono::steady_clock::now();
    if (now < next_) {
      ++quiet_;
      return;
    }
    next_ = now + std::chrono::seconds(1);
    log::node()->debug("Paket von {} mit fremder Absenderadresse {} verworfen ({} weitere)",
                       sender_, source ? source->to_string() : std::string("?"), quiet_);
    quiet_ = 0;
  }

 private:
  std::string sender_;
  std::chrono::steady_clock::time_point next_{};
  std::uint64_t quiet_ = 0;
};

void deliver(Node& node, const EndpointId& sender, SourceDrops& drops,
             std::span<const std::uint8_t> packet) {
  if (!wire::should_deliver(packet, node.current_my_ip())) return;
  const std::optional<Ipv4> source = wire::source_of(packet);
  if (!source || !may_send_from(node, sender, *source)) {
    drops.note(source);
    return;
  }
  node.tun()->write_packet(packet);
}

// Host only: hands a relayed datagram on to the member that owns `destination`, unchanged, when
// it carries the relaying member's own source.
void forward_relayed(Node& node, const EndpointId& sender, SourceDrops& drops, Ipv4 destination,
                     std::span<const std::uint8_t> datagram) {
  const std::optional<Ipv4> own = address_of(node, sender);
  if (!own || !wire::relayed_source_is(datagram, *own)) {
    drops.note(wire::source_of(wire::parse_datagram(datagram).payload));
    return;
  }
  auto id = node.owner_of(destination);
  if (!id) return;
  node.read_peers([&](const PeerTable& peers) {
    auto it = peers.find(*id);
    if (it == peers.end() || !it->second.conn) return;
    p2p::Connection conn = *it->second.conn;
    (void)conn.send_datagram(datagram);
  });
}

}  // namespace

void dispatch_outgoing(Node& node, std::span<const std::uint8_t> packet) {
  const wire::OutgoingRoute route = wire::classify_outgoing(packet);
  switch (route.kind) {
    case wire::OutgoingRoute::Kind::drop:
      return;
    case wire::OutgoingRoute::Kind::broadcast:
      node.read_peers([&](const PeerTable& peers) {
        for (const auto& [id, peer] : peers)
          if (peer.online) route_packet(node, peers, peer, packet);
      });
      return;
    case wire::OutgoingRoute::Kind::unicast: {
      auto id = node.owner_of(route.destination);  // released before the peer table is taken
      if (!id) return;
      node.read_peers([&](const PeerTable& peers) {
        auto it = peers.find(*id);
        if (it != peers.end()) route_packet(node, peers, it->second, packet);
      });
      return;
    }
  }
}

void route_packet(Node& node, const PeerTable& peers, const Peer& peer,
                  std::span<const std::uint8_t> packet) {
  if (peer.conn) {
    send_packet(node, *peer.conn, packet, {});
    return;
  }
  if (!node.is_member() || !peer.online) return;
  auto host = peers.find(node.host_id());
  if (host == peers.end() || !host->second.conn) return;
  const wire::RelayPrefix prefix = wire::relay_prefix(peer.ip);
  send_packet(node, *host->second.conn, packet, prefix);
}

void send_packet(Node& node, const p2p::Connection& conn, std::span<const std::uint8_t> packet,
                 std::span<const std::uint8_t> prefix) {
  p2p::Connection c = conn;  // a handle of our own: sending is not a const operation
  wire::send_packet(c, node.packet_ids(), packet, prefix);
}

namespace {

// What one connection's datagrams meet, on the endpoint's thread where they arrive: relay
// datagrams (host only) go on, fragments wait in the connection's own table, packets enter the
// adapter.
class DatagramReceiver {
 public:
  DatagramReceiver(std::shared_ptr<Node> node, const EndpointId& sender)
      : node_(std::move(node)), sender_(sender), drops_(sender) {}

  void on_datagram(std::span<const std::uint8_t> bytes) {
    const wire::ParsedDatagram d = wire::parse_datagram(bytes);
    switch (d.kind) {
      case wire::ParsedDatagram::Kind::drop:
        break;
      case wire::ParsedDatagram::Kind::relay:
        if (!node_->is_member()) forward_relayed(*node_, sender_, drops_, d.destination, d.payload);
        break;
      case wire::ParsedDatagram::Kind::whole:
        deliver(*node_, sender_, drops_, d.payload);
        break;
      case wire::ParsedDatagram::Kind::fragment: {
        // The table keeps a copy; the views of its own parse stay valid inside it.
        std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
        const wire::ParsedDatagram kept = wire::parse_datagram(copy);
        if (auto packet = table_.add(kept, std::move(copy), std::chrono::steady_clock::now()))
          deliver(*node_, sender_, drops_, *packet);
        break;
      }
    }
  }

 private:
  std::shared_ptr<Node> node_;
  EndpointId sender_;
  SourceDrops drops_;
  wire::ReassemblyTable table_;
};

}  // namespace

asio::awaitable<void> receive_datagrams(std::shared_ptr<Node> node, p2p::Connection conn) {
  auto receiver = std::make_shared<DatagramReceiver>(node, conn.remote_id());
  conn.deliver_datagrams(
      [receiver](std::span<const std::uint8_t> bytes) { receiver->on_datagram(bytes); });
  (void)co_await conn.closed();
}

}  // namespace corvane
