#include "p2p/rendezvous/discovery_config.h"

#include <charconv>
#include <cstdlib>

namespace corvane::p2p {
namespace {

constexpr std::string_view kDefaultBootstrap = "bootstrap.jami.net:4222";
constexpr std::string_view kDefaultStun = "stun.l.google.com:19302";

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<std::string_view> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string_view(v);
}

}  // namespace

Result<HostPort> parse_host_port(std::string_view text) {
  text = trim(text);
  auto bad = [&](std::string why) {
    return fail(Error(std::move(why)).context("invalid address \"" + std::string(text) + "\""));
  };
  std::string_view host, port;
  if (text.starts_with('[')) {
    auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return bad("expected [IPV6]:PORT");
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return bad("expected HOST:PORT");
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return bad("write IPv6 addresses as [IPV6]:PORT");
  }
  if (host.empty()) return bad("the host is empty");
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == ':' || c == '_';
    if (!ok) return bad("the host holds an invalid character");
  }
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value == 0 ||
      value > 65535) {
    return bad("the port must be 1 to 65535");
  }
  return HostPort{std::string(host), static_cast<std::uint16_t>(value)};
}

Result<std::optional<DiscoveryConfig>> parse_discovery(std::optional<std::string_view> bootstrap,
                                                       std::optional<std::string_view> stun,
                                                       std::optional<std::string_view> turn,
                                                       bool static_peers) {
  if (!bootstrap && static_peers) return std::optional<DiscoveryConfig>();
  DiscoveryConfig c;
  std::string_view list = bootstrap ? trim(*bootstrap) : kDefaultBootstrap;
  if (list != "none") {
    while (!list.empty()) {
      auto comma = list.find(',');
      auto item = trim(list.substr(0, comma));
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      if (item.empty()) continue;
      auto hp = parse_host_port(item);
      if (!hp) return fail(std::move(hp.error()).context("CORVANE_DHT_BOOTSTRAP"));
      c.bootstrap.push_back(std::move(*hp));
    }
    if (c.bootstrap.empty()) return fail("CORVANE_DHT_BOOTSTRAP: no address given (or `none`)");
  }
  std::string_view s = stun ? trim(*stun) : kDefaultStun;
  if (s != "none" && !s.empty()) {
    auto hp = parse_host_port(s);
    if (!hp) return fail(std::move(hp.error()).context("CORVANE_STUN"));
    c.stun = std::move(*hp);
  }
  std::string_view t = turn ? trim(*turn) : std::string_view();
  if (t != "none" && !t.empty()) {
    auto at = t.rfind('@');
    auto colon = t.find(':');
    if (at == std::string_view::npos || colon == std::string_view::npos || colon > at) {
      return fail("CORVANE_TURN: expected USER:PASSWORD@HOST:PORT");
    }
    auto hp = parse_host_port(t.substr(at + 1));
    if (!hp) return fail(std::move(hp.error()).context("CORVANE_TURN"));
    TurnServer ts{std::move(*hp), std::string(t.substr(0, colon)),
                  std::string(t.substr(colon + 1, at - colon - 1))};
    if (ts.user.empty()) return fail("CORVANE_TURN: the user name is empty");
    c.turn = std::move(ts);
  }
  return std::optional<DiscoveryConfig>(std::move(c));
}

Result<std::optional<DiscoveryConfig>> discovery_from_env() {
  auto peers = env("CORVANE_PEERS");
  return parse_discovery(env("CORVANE_DHT_BOOTSTRAP"), env("CORVANE_STUN"), env("CORVANE_TURN"),
                         peers && !trim(*peers).empty());
}

}  // namespace corvane::p2p
