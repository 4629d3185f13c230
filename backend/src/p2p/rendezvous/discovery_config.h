// Where the address lookup and the ICE servers are, from the environment.
//
//   CORVANE_DHT_BOOTSTRAP  HOST:PORT[,HOST:PORT...], or `none` (LAN peer discovery only)
//   CORVANE_STUN           HOST:PORT, or `none`
//   CORVANE_TURN           USER:PASSWORD@HOST:PORT, or `none`
//
// Unset, the public defaults apply (no TURN). When CORVANE_PEERS is set and
// CORVANE_DHT_BOOTSTRAP is not, the static table is the only lookup: no DHT,
// no STUN, no TURN.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace corvane::p2p {

struct HostPort {
  std::string host;
  std::uint16_t port = 0;
  bool operator==(const HostPort&) const = default;
};

struct TurnServer {
  HostPort server;
  std::string user, password;
  bool operator==(const TurnServer&) const = default;
};

struct DiscoveryConfig {
  std::vector<HostPort> bootstrap;  // empty: LAN peer discovery only
  std::optional<HostPort> stun;
  std::optional<TurnServer> turn;
  bool lan = true;  // OpenDHT's peer discovery by multicast on the local network
};

// HOST:PORT, "[v6]:PORT" for IPv6 literals.
Result<HostPort> parse_host_port(std::string_view text);

// From the variables' values (none: unset). No DHT at all: none.
Result<std::optional<DiscoveryConfig>> parse_discovery(std::optional<std::string_view> bootstrap,
                                                       std::optional<std::string_view> stun,
                                                       std::optional<std::string_view> turn,
                                                       bool static_peers);
Result<std::optional<DiscoveryConfig>> discovery_from_env();

}  // namespace corvane::p2p
