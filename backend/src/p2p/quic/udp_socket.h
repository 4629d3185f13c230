// The endpoint's one UDP socket, shared by all its connections: batched,
// non-blocking receive (recvmmsg, of coalesced GRO messages where offered) and send (one sendmmsg,
// in which each run of equal packets is one segmented GSO message; on Windows
// WSARecvMsg/WSASendMsg, with one segmented send where the system offers it). Bound to a wildcard
// address, it learns each packet's destination address (IP_PKTINFO) so that an answer leaves from
// the address the peer wrote to, even on a host with several.
#pragma once

#ifndef _WIN32
#include <sys/socket.h>
#endif
#include <asio/ip/udp.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "base/error.h"
#include "p2p/strand.h"

namespace corvane::p2p {

// Received packets of one batch. Where the system coalesces a sender's packets
// into one message (UDP GRO), a message holds several; receive() splits them,
// so callers see packets only. Packets cut short by the buffer are left out.
struct RxBatch {
  static constexpr std::size_t kSize = 2048;  // a message of one packet at most
  static constexpr std::size_t kMessages = 64;
  static constexpr std::size_t kGroSize = 65536;  // a coalesced message at most
  static constexpr std::size_t kGroMessages = 8;
  static constexpr std::size_t kGroSegments = 128;  // the most a system coalesces
  static constexpr std::size_t kPackets = kGroMessages * kGroSegments;
  std::array<std::uint8_t, kGroMessages * kGroSize> bytes;
  std::array<std::span<const std::uint8_t>, kPackets> packet{};
  std::array<std::uint16_t, kPackets> message{};  // the message each packet came in
  // Per message:
  std::array<sockaddr_storage, kMessages> from{};
  std::array<socklen_t, kMessages> from_len{};
  std::array<asio::ip::address, kMessages> to{};  // unspecified when not known
  std::array<std::array<std::uint8_t, 128>, kMessages> control{};
  bool more = false;  // the last receive filled every message: more may be queued
};

// Packets to one destination, written in place by ngtcp2.
struct TxBatch {
  static constexpr std::size_t kPackets = 32;
  static constexpr std::size_t kSize = 1500;
  std::array<std::array<std::uint8_t, kSize>, kPackets> data;
  std::array<std::size_t, kPackets> len{};
  std::size_t count = 0;
  bool full() const { return count == kPackets; }
  std::uint8_t* next() { return data[count].data(); }
  void commit(std::size_t n) { len[count++] = n; }
};

class UdpSocket {
 public:
  static Result<UdpSocket> bind(const Strand& strand, const asio::ip::udp::endpoint& at);
  // Another library's bound socket `owner` lets a second socket bind its
  // address and port; its local address. None where the system cannot share a
  // port so that packets go by sender (Windows delivers to either socket).
  static std::optional<asio::ip::udp::endpoint> share(
      asio::ip::udp::socket::native_handle_type owner);
  // A socket beside a shared one at `local`, connected to `peer`: the kernel
  // hands it every packet from `peer` and leaves the rest to the owner.
  static Result<UdpSocket> bind_beside(const Strand& strand, const asio::ip::udp::endpoint& local,
                                       const asio::ip::udp::endpoint& peer);

  asio::ip::udp::socket& socket() { return *sock_; }
  const asio::ip::udp::endpoint& local() const { return local_; }

  // Reads what is queued without blocking; the number of packets (0: none).
  // Every packet of the messages read is in the batch: none wait in the socket
  // unless `more` is set.
  std::size_t receive(RxBatch& b);
  // Sends and empties the batch. Packets the kernel cannot take now are lost,
  // which QUIC's loss recovery treats like loss on the path.
  // `from` picks the source address; unspecified: the kernel's choice.
  void send(const asio::ip::udp::endpoint& to, TxBatch& b, const asio::ip::address& from = {});
  void close();

 private:
  // Opened, bound, non-blocking, with large buffers; the system's own options come after.
  // `shared`: the port may be shared with a socket that share() prepared.
  static Result<UdpSocket> open_bound(const Strand& strand, const asio::ip::udp::endpoint& at,
                                      bool shared = false);
  // The system's options for a bound socket: no fragmentation, segmented sends
  // and coalesced receives.
  void set_path_options(const asio::ip::udp::endpoint& at);

  std::unique_ptr<asio::ip::udp::socket> sock_;
  asio::ip::udp::endpoint local_;
  bool gso_ = false;
  bool gro_ = false;
  bool pktinfo_ = false;
#ifdef _WIN32
  void* recvmsg_ = nullptr;  // WSARecvMsg, which Windows hands out per socket
#endif
};

}  // namespace corvane::p2p
