// One entry of the node's peer table, keyed by the peer's endpoint id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/endpoint_id.h"
#include "base/ipv4.h"
#include "node/control_protocol.h"
#include "p2p/endpoint.h"
#include "runtime/channel.h"

namespace corvane {

struct Peer {
  // Host: the member's cleaned Hello name. Member: the name the host lists (the host's own entry
  // starts empty).
  std::string name;
  // Host: the member's control connection. Member: the control connection (host entry) or a
  // mesh connection (other members).
  std::optional<p2p::Connection> conn;
  // Member only: the round-trip time between the host and this peer as the host last reported it.
  std::optional<std::uint32_t> host_rtt_ms;
  // Host only: the queue that the member's control session drains.
  std::optional<runtime::Sender<Msg>> outbox;
  Ipv4 ip;
  bool online = false;
  bool is_host = false;  // only on a member's table
};

using PeerTable = std::unordered_map<EndpointId, Peer>;

}  // namespace corvane
