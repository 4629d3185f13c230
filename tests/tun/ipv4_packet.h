// Building and reading IPv4/UDP packets for the adapter tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/ipv4.h"

namespace corvane::testing {

inline std::vector<std::uint8_t> udp_packet(Ipv4 src, std::uint16_t src_port, Ipv4 dst,
                                            std::uint16_t dst_port,
                                            std::span<const std::uint8_t> payload) {
  const std::size_t total = 20 + 8 + payload.size();
  std::vector<std::uint8_t> p(total);
  p[0] = 0x45;
  p[2] = std::uint8_t(total >> 8);
  p[3] = std::uint8_t(total);
  p[8] = 64;  // TTL
  p[9] = 17;  // UDP
  for (int i = 0; i < 4; ++i) {
    p[12 + i] = src.octet(i);
    p[16 + i] = dst.octet(i);
  }
  std::uint32_t sum = 0;
  for (int i = 0; i < 20; i += 2) sum += std::uint32_t(p[i]) << 8 | p[i + 1];
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  const std::uint16_t check = std::uint16_t(~sum);
  p[10] = std::uint8_t(check >> 8);
  p[11] = std::uint8_t(check);
  const std::size_t udp_len = 8 + payload.size();
  p[20] = std::uint8_t(src_port >> 8);
  p[21] = std::uint8_t(src_port);
  p[22] = std::uint8_t(dst_port >> 8);
  p[23] = std::uint8_t(dst_port);
  p[24] = std::uint8_t(udp_len >> 8);
  p[25] = std::uint8_t(udp_len);
  // UDP checksum 0: none, allowed over IPv4.
  std::copy(payload.begin(), payload.end(), p.begin() + 28);
  return p;
}

struct UdpView {
  Ipv4 dst;
  std::uint16_t dst_port;
  std::string payload;
};

// The destination and payload of an IPv4/UDP packet without options; none for anything else.
inline std::optional<UdpView> read_udp(std::span<const std::uint8_t> p) {
  if (p.size() < 28 || p[0] != 0x45 || p[9] != 17) return std::nullopt;
  UdpView v;
  v.dst = Ipv4(p[16], p[17], p[18], p[19]);
  v.dst_port = std::uint16_t(p[22] << 8 | p[23]);
  v.payload.assign(p.begin() + 28, p.end());
  return v;
}

// The socket address of `ip`:`port`, for the test's own sockets.
inline sockaddr_in address(Ipv4 ip, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(ip.value);
  return a;
}

}  // namespace corvane::testing
