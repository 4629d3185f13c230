/*
 * Turns the settings' texts into host and port pairs and TURN credentials. The three setting
 * parsers share a pattern: an unset text falls back to a default, `none` switches the feature off,
 * and anything else must parse or the error is returned. Every address, the built-in ones
 * included, passes through parse_host_port(), so its rules hold for all of them.
 */
#include "p2p/rendezvous/discovery_config.h"

#include <charconv>

namespace corvane::p2p {
namespace {

constexpr std::string_view kDefaultBootstrap = "bootstrap.jami.net:4222";
constexpr std::string_view kDefaultStun = "stun.l.google.com:19302";

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// Checks syntax only and resolves nothing. "[::1]:80" gives host "::1" and port 80;
// "example.org:80" is split at its last colon.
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
    // A colon left in the host means an unbracketed IPv6 literal: "::1:80" could be an address
    // with a port or an address alone, so it is refused.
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
  // from_chars stops at the first character that is not a digit, so the end pointer must be
  // compared too: "80x" would otherwise pass as 80. Overflow shows up in ec.
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value == 0 ||
      value > 65535) {
    return bad("the port must be 1 to 65535");
  }
  return HostPort{std::string(host), static_cast<std::uint16_t>(value)};
}

Result<TurnServer> parse_turn_server(std::string_view text) {
  text = trim(text);
  // The last '@' ends the password and the first ':' ends the user name. "u:p:1@x@h:3478" gives
  // user "u", password "p:1@x" and host "h". A user name therefore cannot hold ':'.
  auto at = text.rfind('@');
  auto colon = text.find(':');
  if (at == std::string_view::npos || colon == std::string_view::npos || colon > at) {
    return fail("expected USER:PASSWORD@HOST:PORT");
  }
  auto hp = parse_host_port(text.substr(at + 1));
  if (!hp) return fail(std::move(hp.error()));
  TurnServer ts{std::move(*hp), std::string(text.substr(0, colon)),
                std::string(text.substr(colon + 1, at - colon - 1))};
  if (ts.user.empty()) return fail("the user name is empty");
  return ts;
}

// One bad item fails the whole list. Empty items are skipped, so "a:1,,b:2" gives two nodes, but a
// text with no items at all is an error; only `none` gives an empty list.
Result<std::vector<HostPort>> parse_bootstrap_setting(std::optional<std::string_view> text) {
  std::vector<HostPort> nodes;
  std::string_view list = text ? trim(*text) : kDefaultBootstrap;
  if (list == "none") return nodes;
  while (!list.empty()) {
    auto comma = list.find(',');
    auto item = trim(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (item.empty()) continue;
    auto hp = parse_host_port(item);
    if (!hp) return fail(std::move(hp.error()));
    nodes.push_back(std::move(*hp));
  }
  if (nodes.empty()) return fail("no address given (or `none`)");
  return nodes;
}

// Unlike the bootstrap setting, an empty text counts as `none` here; only an unset one selects the
// default server.
Result<std::optional<HostPort>> parse_stun_setting(std::optional<std::string_view> text) {
  std::string_view s = text ? trim(*text) : kDefaultStun;
  if (s == "none" || s.empty()) return std::optional<HostPort>();
  auto hp = parse_host_port(s);
  if (!hp) return fail(std::move(hp.error()));
  return std::optional<HostPort>(std::move(*hp));
}

Result<std::optional<TurnServer>> parse_turn_setting(std::optional<std::string_view> text) {
  std::string_view t = text ? trim(*text) : std::string_view();
  if (t == "none" || t.empty()) return std::optional<TurnServer>();
  auto ts = parse_turn_server(t);
  if (!ts) return fail(std::move(ts.error()));
  return std::optional<TurnServer>(std::move(*ts));
}

}  // namespace corvane::p2p
