// Where the address lookup and the ICE servers are: the DHT bootstrap nodes,
// the STUN and the TURN server, and the settings' texts that name them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "p2p/ice/ice_servers.h"

namespace corvane::p2p {

// The ICE servers, and the DHT's bootstrap nodes.
struct DiscoveryConfig : IceServers {
  std::vector<HostPort> bootstrap;  // empty: LAN peer discovery only
  bool lan = true;                  // OpenDHT's peer discovery by multicast on the local network
};

// HOST:PORT, "[v6]:PORT" for IPv6 literals.
Result<HostPort> parse_host_port(std::string_view text);
// USER:PASSWORD@HOST:PORT; the password may hold ':' and '@'.
Result<TurnServer> parse_turn_server(std::string_view text);

// A setting's text, none when it is not set.
//   bootstrap  HOST:PORT[,HOST:PORT...], or `none`: LAN peer discovery only;
//              not set: the public bootstrap node
//   stun       HOST:PORT, or `none` or empty: no STUN; not set: a public STUN server
//   turn       USER:PASSWORD@HOST:PORT, or `none` or empty; not set: no TURN
//              either (there are no built-in credentials)
Result<std::vector<HostPort>> parse_bootstrap_setting(std::optional<std::string_view> text);
Result<std::optional<HostPort>> parse_stun_setting(std::optional<std::string_view> text);
Result<std::optional<TurnServer>> parse_turn_setting(std::optional<std::string_view> text);

}  // namespace corvane::p2p
