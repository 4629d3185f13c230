/*
 * Converts between text and UDP endpoints: parsing reports failures with the offending text, and
 * formatting writes the form that parsing accepts.
 */
#include "p2p/quic/udp_address.h"

#include <charconv>

namespace corvane::p2p {

Result<asio::ip::udp::endpoint> parse_udp_address(std::string_view text) {
  auto bad = [&](std::string why) {
    return fail(Error(std::move(why)).context("invalid UDP address \"" + std::string(text) + "\""));
  };
  // The last colon separates the port: "[::1]:4433" gives host "[::1]" and port "4433". A bare
  // "::1" splits into ":" and "1", and is refused below for the colon left in its host.
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return bad("expected IP:PORT");
  std::string_view host = text.substr(0, colon), port_text = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return bad("IPv6 addresses need brackets");
  }
  unsigned port = 0;
  // Parsing stops at the first non-digit, so the end is compared too: "80a" is refused, as is
  // 70000 for its range.
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size() ||
      port > 65535) {
    return bad("bad port");
  }
  asio::error_code aec;
  auto ip = asio::ip::make_address(std::string(host), aec);
  if (aec) return bad(aec.message());
  return asio::ip::udp::endpoint(ip, static_cast<unsigned short>(port));
}

std::string format_udp_address(const asio::ip::udp::endpoint& ep) {
  auto ip = ep.address();
  std::string host = ip.is_v6() ? "[" + ip.to_string() + "]" : ip.to_string();
  return host + ":" + std::to_string(ep.port());
}

}  // namespace corvane::p2p
