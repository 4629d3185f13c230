#include <mswsock.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include "p2p/quic/udp_socket.h"

namespace corvane::p2p {
namespace {

// Segmented sends (Windows 10 2004 and later); older systems and Wine refuse the option.
#ifndef UDP_SEND_MSG_SIZE
constexpr int UDP_SEND_MSG_SIZE = 2;
#endif

// WSARecvMsg is reached through the socket, not exported by the library.
LPFN_WSARECVMSG receive_function(SOCKET s) {
  LPFN_WSARECVMSG fn = nullptr;
  GUID id = WSAID_WSARECVMSG;
  DWORD got = 0;
  if (::WSAIoctl(s, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &fn, sizeof fn, &got,
                 nullptr, nullptr) != 0)
    return nullptr;
  return fn;
}

// The destination address of a received packet, from its control messages.
void read_destination(WSAMSG& msg, asio::ip::address& to) {
  for (WSACMSGHDR* c = WSA_CMSG_FIRSTHDR(&msg); c; c = WSA_CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      IN_PKTINFO pi;
      std::memcpy(&pi, WSA_CMSG_DATA(c), sizeof pi);
      asio::ip::address_v4::bytes_type a;
      std::memcpy(a.data(), &pi.ipi_addr, 4);
      to = asio::ip::address_v4(a);
    } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
      IN6_PKTINFO pi;
      std::memcpy(&pi, WSA_CMSG_DATA(c), sizeof pi);
      asio::ip::address_v6::bytes_type a;
      std::memcpy(a.data(), &pi.ipi6_addr, 16);
      to = asio::ip::address_v6(a);
    }
  }
}

}  // namespace

Result<UdpSocket> UdpSocket::bind(const Strand& strand, const asio::ip::udp::endpoint& at) {
  auto opened = open_bound(strand, at);
  if (!opened) return fail(opened.error());
  UdpSocket s = std::move(*opened);
  SOCKET fd = s.sock_->native_handle();
  // An ICMP "port unreachable" would otherwise fail the next receive with WSAECONNRESET.
  BOOL off = FALSE;
  DWORD got = 0;
  ::WSAIoctl(fd, SIO_UDP_CONNRESET, &off, sizeof off, nullptr, 0, &got, nullptr, nullptr);
  s.set_path_options(at);
  s.recvmsg_ = reinterpret_cast<void*>(receive_function(fd));
  if (at.address().is_unspecified() && s.recvmsg_) {
    // A dual-stack socket reports v4 packets with IP_PKTINFO, v6 ones with IPV6_PKTINFO.
    DWORD on = 1;
    const char* v = reinterpret_cast<const char*>(&on);
    bool v4 = ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, v, sizeof on) == 0;
    bool v6 =
        at.address().is_v6() && ::setsockopt(fd, IPPROTO_IPV6, IPV6_PKTINFO, v, sizeof on) == 0;
    s.pktinfo_ = at.address().is_v6() ? v6 : v4;
  }
  return s;
}

void UdpSocket::set_path_options(const asio::ip::udp::endpoint& at) {
  SOCKET fd = sock_->native_handle();
  // Path MTU discovery is QUIC's: the system must not fragment our probes.
  DWORD on = 1;
  if (at.address().is_v4()) {
    ::setsockopt(fd, IPPROTO_IP, IP_DONTFRAGMENT, reinterpret_cast<const char*>(&on), sizeof on);
  } else {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_DONTFRAG, reinterpret_cast<const char*>(&on), sizeof on);
    ::setsockopt(fd, IPPROTO_IP, IP_DONTFRAGMENT, reinterpret_cast<const char*>(&on), sizeof on);
  }
  DWORD seg = 1200;
  gso_ = ::setsockopt(fd, IPPROTO_UDP, UDP_SEND_MSG_SIZE, reinterpret_cast<const char*>(&seg),
                      sizeof seg) == 0;
  if (gso_) {
    seg = 0;
    ::setsockopt(fd, IPPROTO_UDP, UDP_SEND_MSG_SIZE, reinterpret_cast<const char*>(&seg),
                 sizeof seg);
  }
}

// Two sockets on one port receive in no defined order here: the ICE path stays with libnice.
std::optional<asio::ip::udp::endpoint> UdpSocket::share(asio::ip::udp::socket::native_handle_type) {
  return std::nullopt;
}

std::size_t UdpSocket::receive(RxBatch& b) {
  b.more = false;
  if (!sock_ || !sock_->is_open()) return 0;
  SOCKET fd = sock_->native_handle();
  auto receive_msg = reinterpret_cast<LPFN_WSARECVMSG>(recvmsg_);
  std::size_t n = 0;
  while (n < RxBatch::kMessages) {
    std::uint8_t* data = b.bytes.data() + n * RxBatch::kSize;
    WSABUF buf{static_cast<ULONG>(RxBatch::kSize), reinterpret_cast<CHAR*>(data)};
    b.to[n] = asio::ip::address();
    DWORD got = 0;
    int rc;
    DWORD flags = 0;
    if (receive_msg) {
      WSAMSG m{};
      m.name = reinterpret_cast<sockaddr*>(&b.from[n]);
      m.namelen = sizeof(sockaddr_storage);
      m.lpBuffers = &buf;
      m.dwBufferCount = 1;
      if (pktinfo_)
        m.Control = {static_cast<ULONG>(b.control[n].size()),
                     reinterpret_cast<CHAR*>(b.control[n].data())};
      rc = receive_msg(fd, &m, &got, nullptr, nullptr);
      flags = m.dwFlags;
      b.from_len[n] = m.namelen;
      if (rc == 0 && pktinfo_ && (flags & MSG_CTRUNC) == 0) read_destination(m, b.to[n]);
    } else {
      INT len = sizeof(sockaddr_storage);
      rc = ::WSARecvFrom(fd, &buf, 1, &got, &flags, reinterpret_cast<sockaddr*>(&b.from[n]), &len,
                         nullptr, nullptr);
      b.from_len[n] = len;
    }
    if (rc != 0) {
      const int err = ::WSAGetLastError();
      if (err == WSAEMSGSIZE) continue;  // too large for the buffer: the packet is dropped
      if (err == WSAECONNRESET || err == WSAENETRESET) continue;  // a stale ICMP report
      if (err != WSAEWOULDBLOCK && receive_msg) {
        // A system that refuses the call with its control data: plain receives from now on.
        recvmsg_ = nullptr;
        receive_msg = nullptr;
        pktinfo_ = false;
        continue;
      }
      break;  // WSAEWOULDBLOCK: nothing more queued
    }
    if (flags & MSG_TRUNC) continue;
    b.packet[n] = {data, got};
    b.message[n] = static_cast<std::uint16_t>(n);
    ++n;
  }
  b.more = n == RxBatch::kMessages;
  return n;
}

void UdpSocket::send(const asio::ip::udp::endpoint& to, TxBatch& b, const asio::ip::address& from) {
  if (b.count == 0) return;
  if (!sock_ || !sock_->is_open()) {
    b.count = 0;
    return;
  }
  SOCKET fd = sock_->native_handle();
  auto* name = const_cast<sockaddr*>(to.data());
  const INT namelen = static_cast<INT>(to.size());

  // One segmented send of equal packets, only the last may be shorter.
  bool uniform = gso_ && b.count > 1;
  for (std::size_t i = 0; uniform && i + 1 < b.count; ++i) uniform = b.len[i] == b.len[0];
  if (uniform && b.len[b.count - 1] > b.len[0]) uniform = false;
  if (uniform && b.len[0] * b.count > 65000) uniform = false;

  std::array<WSABUF, TxBatch::kPackets> bufs{};
  for (std::size_t i = 0; i < b.count; ++i)
    bufs[i] = {static_cast<ULONG>(b.len[i]), reinterpret_cast<CHAR*>(b.data[i].data())};

  // The source address and, for a segmented send, the segment size, as control messages.
  alignas(WSACMSGHDR)
      std::uint8_t control[WSA_CMSG_SPACE(sizeof(IN6_PKTINFO)) + WSA_CMSG_SPACE(sizeof(DWORD))] =
          {};
  std::size_t source_len = 0;
  if (pktinfo_ && !from.is_unspecified()) {
    auto* c = reinterpret_cast<WSACMSGHDR*>(control);
    // v4 through a dual-stack socket takes the v4 form.
    const bool mapped = from.is_v6() && from.to_v6().is_v4_mapped();
    if (from.is_v4() || mapped) {
      IN_PKTINFO pi{};
      auto a = mapped ? asio::ip::make_address_v4(asio::ip::v4_mapped, from.to_v6()).to_bytes()
                      : from.to_v4().to_bytes();
      std::memcpy(&pi.ipi_addr, a.data(), 4);
      c->cmsg_level = IPPROTO_IP;
      c->cmsg_type = IP_PKTINFO;
      c->cmsg_len = WSA_CMSG_LEN(sizeof pi);
      std::memcpy(WSA_CMSG_DATA(c), &pi, sizeof pi);
      source_len = WSA_CMSG_SPACE(sizeof pi);
    } else {
      IN6_PKTINFO pi{};
      auto a = from.to_v6().to_bytes();
      std::memcpy(&pi.ipi6_addr, a.data(), 16);
      c->cmsg_level = IPPROTO_IPV6;
      c->cmsg_type = IPV6_PKTINFO;
      c->cmsg_len = WSA_CMSG_LEN(sizeof pi);
      std::memcpy(WSA_CMSG_DATA(c), &pi, sizeof pi);
      source_len = WSA_CMSG_SPACE(sizeof pi);
    }
  }

  auto send_msg = [&](WSABUF* first, std::size_t count, std::size_t control_len) {
    WSAMSG m{};
    m.name = name;
    m.namelen = namelen;
    m.lpBuffers = first;
    m.dwBufferCount = static_cast<DWORD>(count);
    if (control_len > 0)
      m.Control = {static_cast<ULONG>(control_len), reinterpret_cast<CHAR*>(control)};
    DWORD sent = 0;
    return ::WSASendMsg(fd, &m, 0, &sent, nullptr, nullptr) == 0 ? 0 : ::WSAGetLastError();
  };

  if (uniform) {
    auto* c = reinterpret_cast<WSACMSGHDR*>(control + source_len);
    c->cmsg_level = IPPROTO_UDP;
    c->cmsg_type = UDP_SEND_MSG_SIZE;
    c->cmsg_len = WSA_CMSG_LEN(sizeof(DWORD));
    const DWORD seg = static_cast<DWORD>(b.len[0]);
    std::memcpy(WSA_CMSG_DATA(c), &seg, sizeof seg);
    const int err = send_msg(bufs.data(), b.count, source_len + WSA_CMSG_SPACE(sizeof(DWORD)));
    if (err == 0 || err == WSAEWOULDBLOCK) {
      b.count = 0;
      return;
    }
    // The system refuses segmented sends here; one packet per call from now on.
    gso_ = false;
  }
  for (std::size_t i = 0; i < b.count; ++i) {
    int err = send_msg(&bufs[i], 1, source_len);
    if (err != 0 && err != WSAEWOULDBLOCK && source_len > 0) {
      // The source address is refused: the system picks it from now on.
      pktinfo_ = false;
      source_len = 0;
      err = send_msg(&bufs[i], 1, 0);
    }
    // A full buffer loses the rest of the batch; any other refusal only this packet.
    if (err == WSAEWOULDBLOCK) break;
  }
  b.count = 0;
}

}  // namespace corvane::p2p
