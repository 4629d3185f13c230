/*
 * Copies five environment variables into plain texts, and separately parses such texts into a
 * lookup table and bind options. Parsing goes through the peers, discovery and bind texts in that
 * order and ends at the first fault.
 */
#include "main/p2p_environment.h"

#include <cstdlib>
#include <string_view>

#include "p2p/rendezvous/discovery_config.h"

namespace corvane {
namespace {

std::optional<std::string> variable(const char* name) {
  // Copied at once, because a later change to the environment may invalidate the pointer. A
  // variable set to nothing gives an empty string, not none.
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// Borrows from `text`, which must outlive the view.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

Result<std::optional<p2p::DiscoveryConfig>> parse_discovery(const P2pEnvironment& env) {
  // Blank text does not count as a table: with CORVANE_PEERS=" " discovery stays on.
  const bool static_peers = env.peers && env.peers->find_first_not_of(" \t") != std::string::npos;
  // Success holding none means discovery is off. The STUN and TURN texts are then not parsed, so a
  // fault in them goes unreported.
  if (!env.dht_bootstrap && static_peers) return std::optional<p2p::DiscoveryConfig>();
  p2p::DiscoveryConfig c;
  auto bootstrap = p2p::parse_bootstrap_setting(view(env.dht_bootstrap));
  if (!bootstrap) return fail(std::move(bootstrap.error()).context("CORVANE_DHT_BOOTSTRAP"));
  c.bootstrap = std::move(*bootstrap);
  auto stun = p2p::parse_stun_setting(view(env.stun));
  if (!stun) return fail(std::move(stun.error()).context("CORVANE_STUN"));
  c.stun = std::move(*stun);
  auto turn = p2p::parse_turn_setting(view(env.turn));
  if (!turn) return fail(std::move(turn.error()).context("CORVANE_TURN"));
  c.turn = std::move(*turn);
  return std::optional<p2p::DiscoveryConfig>(std::move(c));
}

}  // namespace

P2pEnvironment read_p2p_environment() {
  return P2pEnvironment{
      .bind = variable("CORVANE_BIND"),
      .peers = variable("CORVANE_PEERS"),
      .dht_bootstrap = variable("CORVANE_DHT_BOOTSTRAP"),
      .stun = variable("CORVANE_STUN"),
      .turn = variable("CORVANE_TURN"),
  };
}

Result<P2pSettings> parse_p2p_environment(const P2pEnvironment& env) {
  auto lookup = p2p::StaticLookup::parse(env.peers.value_or(""));
  if (!lookup) return fail(std::move(lookup.error()).context("CORVANE_PEERS"));
  auto discovery = parse_discovery(env);
  // No context is added here, since parse_discovery has already named the variable.
  if (!discovery) return fail(std::move(discovery.error()));
  (*lookup)->set_discovery(std::move(*discovery));
  auto bind = p2p::parse_bind_options(env.bind.value_or(""));
  if (!bind) return fail(std::move(bind.error()).context("CORVANE_BIND"));
  return P2pSettings{std::move(*lookup), std::move(*bind)};
}

}  // namespace corvane
