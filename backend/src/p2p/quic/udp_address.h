// UDP addresses written as IP:PORT ("[v6]:PORT" for IPv6).
#pragma once

#include <asio/ip/udp.hpp>

#include <string>
#include <string_view>

#include "base/error.h"

namespace corvane::p2p {

Result<asio::ip::udp::endpoint> parse_udp_address(std::string_view text);
std::string format_udp_address(const asio::ip::udp::endpoint& ep);

}  // namespace corvane::p2p
