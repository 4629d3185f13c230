#include "main/p2p_environment.h"

#include <cstdlib>
#include <optional>
#include <string_view>

#include "p2p/quic/udp_address.h"

namespace corvane {
namespace {

std::optional<std::string_view> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string_view(v);
}

bool blank(std::string_view s) {
  return s.find_first_not_of(" \t") == std::string_view::npos;
}

}  // namespace

Result<P2pEnvironment> read_p2p_environment() {
  const auto peers = env("CORVANE_PEERS");
  auto lookup = p2p::StaticLookup::parse(peers.value_or(""));
  if (!lookup) return fail(std::move(lookup.error()).context("CORVANE_PEERS"));
  auto discovery = p2p::parse_discovery(env("CORVANE_DHT_BOOTSTRAP"), env("CORVANE_STUN"),
                                        env("CORVANE_TURN"), peers && !blank(*peers));
  if (!discovery) return fail(std::move(discovery.error()));
  (*lookup)->set_discovery(std::move(*discovery));
  P2pEnvironment e{std::move(*lookup), {}};
  if (const auto bind = env("CORVANE_BIND"); bind && !bind->empty()) {
    auto at = p2p::parse_udp_address(*bind);
    if (!at) return fail(std::move(at.error()).context("CORVANE_BIND"));
    e.options.bind_address = p2p::format_udp_address(*at);
  }
  return e;
}

}  // namespace corvane
