// Small pieces shared by the QuicConnection sources: time, paths, errors, limits.
#pragma once

#include <ngtcp2/ngtcp2.h>

#include <asio/ip/udp.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "base/error.h"

namespace corvane::p2p::quic {

inline constexpr std::size_t kMaxUdpPayload = 1452;  // PMTU probes need the whole size
inline constexpr std::size_t kMaxQueuedDatagrams = 1024;
// Queued longer than this, a datagram is dropped: after a stall, fresh packets
// matter more than old ones (a game's state, TCP's own retransmissions).
inline constexpr std::uint64_t kMaxDatagramAge = 500'000'000;  // ns
inline constexpr std::uint64_t kRefusedCode = 0x2;             // CONNECTION_REFUSED

inline ngtcp2_tstamp now_ns() {
  return static_cast<ngtcp2_tstamp>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// A path over two endpoints that must outlive its use.
inline ngtcp2_path make_path(asio::ip::udp::endpoint& local, asio::ip::udp::endpoint& remote) {
  ngtcp2_path p{};
  p.local.addr = reinterpret_cast<ngtcp2_sockaddr*>(local.data());
  p.local.addrlen = static_cast<ngtcp2_socklen>(local.size());
  p.remote.addr = reinterpret_cast<ngtcp2_sockaddr*>(remote.data());
  p.remote.addrlen = static_cast<ngtcp2_socklen>(remote.size());
  return p;
}

inline Error lib_error(const char* call, int rv) {
  return Error(ngtcp2_strerror(rv)).context(call);
}

}  // namespace corvane::p2p::quic
