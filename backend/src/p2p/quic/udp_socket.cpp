/*
 * Opens, binds and closes the UDP socket. Both kinds of socket get their setup in open_bound();
 * bind_beside() then adds the path options and connects to one peer. A failed step returns an
 * error, and the half-made socket closes as its owner is destroyed.
 */
#include "p2p/quic/udp_socket.h"

#include <asio/ip/v6_only.hpp>

namespace corvane::p2p {
namespace {

constexpr int kBufferBytes = 4 << 20;  // absorbs bursts of a 1 Gbit/s flow

}  // namespace

Result<UdpSocket> UdpSocket::open_bound(const Strand& strand, const asio::ip::udp::endpoint& at,
                                        bool shared) {
  UdpSocket s;
  s.sock_ = std::make_unique<asio::ip::udp::socket>(strand);
  asio::error_code ec;
  s.sock_->open(at.protocol(), ec);
  if (ec) return fail(Error(ec.message()).context("opening the UDP socket"));
  // Lets an IPv6 wildcard socket take IPv4 traffic as well; it has to be set before binding.
  // Refusal of this or of the buffer sizes does not fail the open.
  if (at.address().is_v6()) s.sock_->set_option(asio::ip::v6_only(false), ec);
  s.sock_->set_option(asio::socket_base::receive_buffer_size(kBufferBytes), ec);
  s.sock_->set_option(asio::socket_base::send_buffer_size(kBufferBytes), ec);
  // Before bind(), which is when the system decides whether the port may be shared.
  if (shared && !share(s.sock_->native_handle())) {
    return fail("this system cannot share a UDP port between two sockets");
  }
  s.sock_->bind(at, ec);
  if (ec) {
    return fail(Error(ec.message())
                    .context("binding the UDP socket to " + at.address().to_string() + ":" +
                             std::to_string(at.port())));
  }
  s.sock_->non_blocking(true, ec);
  if (ec) return fail(Error(ec.message()).context("making the UDP socket non-blocking"));
  // Read back from the system, since binding to port 0 lets it choose the port.
  s.local_ = s.sock_->local_endpoint(ec);
  if (ec) return fail(Error(ec.message()).context("reading the UDP socket's address"));
  return s;
}

Result<UdpSocket> UdpSocket::bind_beside(const Strand& strand, const asio::ip::udp::endpoint& local,
                                         const asio::ip::udp::endpoint& peer) {
  auto opened = open_bound(strand, local, true);
  if (!opened) return fail(opened.error());
  UdpSocket s = std::move(*opened);
  s.set_path_options(local);
  asio::error_code ec;
  // Connecting a UDP socket sends nothing; it fixes the peer whose packets this socket receives.
  s.sock_->connect(peer, ec);
  if (ec) return fail(Error(ec.message()).context("connecting the UDP socket"));
  return s;
}

void UdpSocket::close() {
  if (sock_ && sock_->is_open()) {
    asio::error_code ec;
    sock_->close(ec);
  }
}

}  // namespace corvane::p2p
