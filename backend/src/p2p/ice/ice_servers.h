// The servers an ICE session asks: STUN shows the address a NAT gives us, TURN
// relays where no direct pair works.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

struct IceServers {
  std::optional<HostPort> stun;
  std::optional<TurnServer> turn;
};

}  // namespace corvane::p2p
