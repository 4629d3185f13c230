// The peer-to-peer layer's settings from the environment, read once when the
// application starts and handed to every endpoint it binds:
//
//   CORVANE_PEERS          ID@IP:PORT,...: a fixed table of peers
//   CORVANE_BIND           IP:PORT of the UDP socket (unset or empty: 0.0.0.0:0)
//   CORVANE_DHT_BOOTSTRAP, CORVANE_STUN, CORVANE_TURN: the address lookup and the
//                          ICE servers (p2p/rendezvous/discovery_config.h)
#pragma once

#include <memory>

#include "base/error.h"
#include "p2p/endpoint.h"
#include "p2p/rendezvous/lookup.h"

namespace corvane {

struct P2pEnvironment {
  std::shared_ptr<p2p::StaticLookup> lookup;  // the table, with the DHT lookup configured
  p2p::BindOptions options;
};

// A value that does not parse fails, naming its variable.
Result<P2pEnvironment> read_p2p_environment();

}  // namespace corvane
