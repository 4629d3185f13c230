// The plain values of the endpoint's contract, which the QUIC and ICE layers
// under it speak as well.
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace corvane::p2p {

template <typename T>
using task = asio::awaitable<T>;

enum class PathKind : std::uint8_t { direct, relay };

struct PathInfo {
  PathKind kind = PathKind::direct;
  std::chrono::microseconds rtt{0};  // smoothed round-trip time of the selected path
};

// Why a connection ended. `code` and `reason` are the application close that
// either side sent; a connection that timed out or failed has code 0, an empty
// reason and `application` false.
struct CloseInfo {
  bool application = false;
  bool by_peer = false;
  std::uint64_t code = 0;
  std::string reason;
  std::string to_string() const;
};

// Takes one received datagram, a view valid only during the call.
using DatagramSink = std::function<void(std::span<const std::uint8_t>)>;

struct BindOptions {
  std::string bind_address = "0.0.0.0:0";  // IP:PORT of the UDP socket
  // An established connection that hears nothing from its peer for dead_after
  // ends; keep-alives every keep_alive (probed again when lost) keep a healthy
  // idle peer well inside it, so a vanished peer or a dead path shows within it.
  std::chrono::milliseconds dead_after{2500};
  std::chrono::milliseconds keep_alive{1000};
  // QUIC's idle timeout, offered to the peer; only a handshake lives under it.
  std::chrono::milliseconds idle_timeout{30000};
};

}  // namespace corvane::p2p
