// The peer-to-peer layer's settings, from the process's environment.
//
//   CORVANE_BIND           IP:PORT of the UDP socket; unset or empty: 0.0.0.0:0
//   CORVANE_PEERS          ENDPOINT_ID@IP:PORT,... a fixed address table
//   CORVANE_DHT_BOOTSTRAP  HOST:PORT[,HOST:PORT...], or `none` (LAN peer discovery only)
//   CORVANE_STUN           HOST:PORT, or `none`
//   CORVANE_TURN           USER:PASSWORD@HOST:PORT, or `none`
//
// Unset, the public defaults apply (no TURN). When CORVANE_PEERS is set and
// CORVANE_DHT_BOOTSTRAP is not, the static table is the only lookup: no DHT,
// no STUN, no TURN.
//
// The texts are read once at start-up; each start parses them again, so that a
// fault shows as that start's error and every node gets a table of its own.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "p2p/endpoint.h"
#include "p2p/rendezvous/lookup.h"

namespace corvane {

// Each variable's text; none: not set.
struct P2pEnvironment {
  std::optional<std::string> bind;
  std::optional<std::string> peers;
  std::optional<std::string> dht_bootstrap;
  std::optional<std::string> stun;
  std::optional<std::string> turn;
};

P2pEnvironment read_p2p_environment();

struct P2pSettings {
  std::shared_ptr<p2p::StaticLookup> lookup;  // the table, with the DHT lookup (none: off)
  p2p::BindOptions bind;
};

// Errors name the variable at fault.
Result<P2pSettings> parse_p2p_environment(const P2pEnvironment& env);

}  // namespace corvane
