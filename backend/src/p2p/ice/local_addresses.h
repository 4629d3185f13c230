// The machine's own addresses for ICE host candidates.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/virtual_lan.h"

namespace corvane::p2p {

// Numeric addresses of the interfaces that are up, without loopback, point-to-point links and
// the virtual LAN's own adapter: a path through the tunnel would carry the tunnel itself.
std::vector<std::string> local_addresses();

// Whether an address of an eligible interface may still not be offered: the virtual LAN's
// range and link-local IPv6.
inline bool excluded_candidate(std::string_view address) {
  const auto v4 = Ipv4::parse(address);
  return (v4 && in_lan(*v4)) || address.starts_with("fe80:");
}

}  // namespace corvane::p2p
