// The virtual LAN's fixed facts: the network every adapter sits in, the host's address, the
// members' range, the adapter's name and MTU. Peers, saved settings and the system's firewall
// rules all rely on them, so they are named here once and every other value derives from these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/ipv4.h"

namespace corvane {

// 10.77.0.0/24: private, and rarely taken by home routers.
inline constexpr Ipv4 kLanNetwork{10, 77, 0, 0};
inline constexpr int kLanPrefixLength = 24;
inline constexpr Ipv4 kLanNetmask{~std::uint32_t{0} << (32 - kLanPrefixLength)};
inline constexpr Ipv4 kLanBroadcast{kLanNetwork.value | ~kLanNetmask.value};  // 10.77.0.255

// The host is always 10.77.0.1; members get 10.77.0.2 to 10.77.0.254.
inline constexpr Ipv4 kHostIp{kLanNetwork.value + 1};
inline constexpr Ipv4 kFirstMemberIp{kHostIp.value + 1};
inline constexpr Ipv4 kLastMemberIp{kLanBroadcast.value - 1};

// The adapter's name; on Windows also its tunnel type and the alias the firewall rule names.
inline constexpr std::string_view kAdapterName = "Corvane";
// The smallest MTU that IPv6 allows, so that a packet usually travels in one datagram.
inline constexpr int kAdapterMtu = 1280;

constexpr bool in_lan(Ipv4 a) {
  return (a.value & kLanNetmask.value) == kLanNetwork.value;
}

constexpr bool is_member_ip(Ipv4 a) {
  return a >= kFirstMemberIp && a <= kLastMemberIp;
}

// An address with the LAN's prefix length, "10.77.0.5/24"; by default the network itself,
// "10.77.0.0/24", as firewall rules take it.
inline std::string lan_cidr(Ipv4 address = kLanNetwork) {
  return address.to_string() + "/" + std::to_string(kLanPrefixLength);
}

}  // namespace corvane
