#include "p2p/quic/udp_socket.h"

#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace corvane::p2p {
namespace {

#ifndef UDP_SEGMENT
constexpr int UDP_SEGMENT = 103;
#endif
#ifndef UDP_GRO
constexpr int UDP_GRO = 104;
#endif

// The destination address in a message's IP_PKTINFO or IPV6_PKTINFO; unspecified without one.
asio::ip::address destination(msghdr& m) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      in_pktinfo pi;
      std::memcpy(&pi, CMSG_DATA(c), sizeof pi);
      asio::ip::address_v4::bytes_type a;
      std::memcpy(a.data(), &pi.ipi_addr, 4);
      return asio::ip::address_v4(a);
    }
    if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
      in6_pktinfo pi;
      std::memcpy(&pi, CMSG_DATA(c), sizeof pi);
      asio::ip::address_v6::bytes_type a;
      std::memcpy(a.data(), &pi.ipi6_addr, 16);
      return asio::ip::address_v6(a);
    }
  }
  return {};
}

// The size of the packets a coalesced message holds (the last may be shorter); 0: one packet.
std::size_t segment_size(msghdr& m) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
    if (c->cmsg_level == IPPROTO_UDP && c->cmsg_type == UDP_GRO) {
      int seg = 0;
      std::memcpy(&seg, CMSG_DATA(c), sizeof seg);
      return seg > 0 ? static_cast<std::size_t>(seg) : 0;
    }
  }
  return 0;
}

}  // namespace

Result<UdpSocket> UdpSocket::bind(const Strand& strand, const asio::ip::udp::endpoint& at) {
  auto opened = open_bound(strand, at);
  if (!opened) return fail(opened.error());
  UdpSocket s = std::move(*opened);
  s.set_path_options(at);
  if (at.address().is_unspecified()) {
    // A dual-stack socket reports v4 packets as mapped addresses in IPV6_PKTINFO.
    int on = 1;
    int fd = s.sock_->native_handle();
    s.pktinfo_ = at.address().is_v6()
                     ? ::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on) == 0
                     : ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) == 0;
  }
  return s;
}

void UdpSocket::set_path_options(const asio::ip::udp::endpoint& at) {
  int fd = sock_->native_handle();
  if (at.address().is_v4()) {
    // Path MTU discovery is QUIC's: the kernel must not fragment our probes.
    int pmtu = IP_PMTUDISC_PROBE;
    ::setsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &pmtu, sizeof pmtu);
  } else {
    int pmtu = IPV6_PMTUDISC_PROBE;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_MTU_DISCOVER, &pmtu, sizeof pmtu);
  }
  int seg = 1200;
  gso_ = ::setsockopt(fd, IPPROTO_UDP, UDP_SEGMENT, &seg, sizeof seg) == 0;
  if (gso_) {
    seg = 0;
    ::setsockopt(fd, IPPROTO_UDP, UDP_SEGMENT, &seg, sizeof seg);
  }
  // Coalesced receives spare the kernel splitting a segmented send on its way in,
  // and take one message per burst of a sender's packets.
  int on = 1;
  gro_ = ::setsockopt(fd, IPPROTO_UDP, UDP_GRO, &on, sizeof on) == 0;
}

std::optional<asio::ip::udp::endpoint> UdpSocket::share(
    asio::ip::udp::socket::native_handle_type owner) {
  // A connected socket in a port's reuse group outranks the unconnected owner
  // for its peer's packets; only sockets of the same user may join.
  int on = 1;
  if (::setsockopt(owner, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) return std::nullopt;
  asio::ip::udp::endpoint at;
  socklen_t len = static_cast<socklen_t>(at.capacity());
  if (::getsockname(owner, at.data(), &len) != 0) return std::nullopt;
  at.resize(len);
  return at;
}

std::size_t UdpSocket::receive(RxBatch& b) {
  b.more = false;
  if (!sock_ || !sock_->is_open()) return 0;
  const std::size_t size = gro_ ? RxBatch::kGroSize : RxBatch::kSize;
  const std::size_t count = gro_ ? RxBatch::kGroMessages : RxBatch::kMessages;
  std::array<mmsghdr, RxBatch::kMessages> msgs{};
  std::array<iovec, RxBatch::kMessages> iov{};
  for (std::size_t i = 0; i < count; ++i) {
    iov[i] = {b.bytes.data() + i * size, size};
    msgs[i].msg_hdr.msg_iov = &iov[i];
    msgs[i].msg_hdr.msg_iovlen = 1;
    msgs[i].msg_hdr.msg_name = &b.from[i];
    msgs[i].msg_hdr.msg_namelen = sizeof(sockaddr_storage);
    if (pktinfo_ || gro_) {
      msgs[i].msg_hdr.msg_control = b.control[i].data();
      msgs[i].msg_hdr.msg_controllen = b.control[i].size();
    }
  }
  int n = ::recvmmsg(sock_->native_handle(), msgs.data(), static_cast<unsigned>(count),
                     MSG_DONTWAIT, nullptr);
  if (n <= 0) return 0;
  b.more = static_cast<std::size_t>(n) == count;
  std::size_t packets = 0;
  for (int i = 0; i < n; ++i) {
    msghdr& m = msgs[i].msg_hdr;
    b.from_len[i] = m.msg_namelen;
    const bool control = (m.msg_flags & MSG_CTRUNC) == 0;
    b.to[i] = pktinfo_ && control ? destination(m) : asio::ip::address();
    const std::size_t len = msgs[i].msg_len;
    const std::size_t seg = gro_ && control ? segment_size(m) : 0;
    const bool truncated = (m.msg_flags & MSG_TRUNC) != 0;
    const std::uint8_t* data = static_cast<const std::uint8_t*>(iov[i].iov_base);
    if (seg == 0) {
      if (truncated) continue;
      b.packet[packets] = {data, len};
      b.message[packets++] = static_cast<std::uint16_t>(i);
      continue;
    }
    // A cut message keeps its whole packets; the cut one is lost like a packet on the path.
    for (std::size_t off = 0; off < len && packets < RxBatch::kPackets; off += seg) {
      const std::size_t part = std::min(seg, len - off);
      if (truncated && off + part == len && part < seg) break;
      b.packet[packets] = {data + off, part};
      b.message[packets++] = static_cast<std::uint16_t>(i);
    }
  }
  return packets;
}

void UdpSocket::send(const asio::ip::udp::endpoint& to, TxBatch& b, const asio::ip::address& from) {
  if (b.count == 0) return;
  if (!sock_ || !sock_->is_open()) {
    b.count = 0;
    return;
  }
  int fd = sock_->native_handle();
  auto* name = const_cast<sockaddr*>(to.data());
  socklen_t namelen = static_cast<socklen_t>(to.size());

  std::array<iovec, TxBatch::kPackets> iov{};
  for (std::size_t i = 0; i < b.count; ++i) iov[i] = {b.data[i].data(), b.len[i]};

  // The source address, as a control message shared by every message of the batch.
  alignas(cmsghdr) std::uint8_t source[CMSG_SPACE(sizeof(in6_pktinfo))] = {};
  std::size_t source_len = 0;
  if (pktinfo_ && !from.is_unspecified()) {
    auto* c = reinterpret_cast<cmsghdr*>(source);
    // v4 through a dual-stack socket takes the v4 form; the kernel ignores the v6 one.
    bool mapped = from.is_v6() && from.to_v6().is_v4_mapped();
    if (from.is_v4() || mapped) {
      in_pktinfo pi{};
      auto a = mapped ? asio::ip::make_address_v4(asio::ip::v4_mapped, from.to_v6()).to_bytes()
                      : from.to_v4().to_bytes();
      std::memcpy(&pi.ipi_spec_dst, a.data(), 4);
      c->cmsg_level = IPPROTO_IP;
      c->cmsg_type = IP_PKTINFO;
      c->cmsg_len = CMSG_LEN(sizeof pi);
      std::memcpy(CMSG_DATA(c), &pi, sizeof pi);
      source_len = CMSG_SPACE(sizeof pi);
    } else {
      in6_pktinfo pi{};
      auto a = from.to_v6().to_bytes();
      std::memcpy(&pi.ipi6_addr, a.data(), 16);
      c->cmsg_level = IPPROTO_IPV6;
      c->cmsg_type = IPV6_PKTINFO;
      c->cmsg_len = CMSG_LEN(sizeof pi);
      std::memcpy(CMSG_DATA(c), &pi, sizeof pi);
      source_len = CMSG_SPACE(sizeof pi);
    }
  }

  // Runs of equal packets, of which only the last may be shorter, leave as one segmented message
  // each (GSO), the whole batch in one call; without GSO every packet is a message of its own.
  constexpr std::size_t kControl =
      CMSG_SPACE(sizeof(in6_pktinfo)) + CMSG_SPACE(sizeof(std::uint16_t));
  alignas(cmsghdr) std::array<std::array<std::uint8_t, kControl>, TxBatch::kPackets> control{};
  std::array<mmsghdr, TxBatch::kPackets> msgs{};
  std::size_t messages = 0;
  for (std::size_t i = 0; i < b.count;) {
    std::size_t n = 1;
    while (gso_ && i + n < b.count && b.len[i + n] <= b.len[i] && (n + 1) * b.len[i] <= 65000) {
      const bool shorter = b.len[i + n] < b.len[i];
      ++n;
      if (shorter) break;
    }
    msghdr& m = msgs[messages].msg_hdr;
    m.msg_name = name;
    m.msg_namelen = namelen;
    m.msg_iov = &iov[i];
    m.msg_iovlen = n;
    std::uint8_t* ctl = control[messages].data();
    std::memcpy(ctl, source, source_len);
    std::size_t ctl_len = source_len;
    if (n > 1) {
      auto* c = reinterpret_cast<cmsghdr*>(ctl + ctl_len);
      c->cmsg_level = IPPROTO_UDP;
      c->cmsg_type = UDP_SEGMENT;
      c->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
      const auto seg = static_cast<std::uint16_t>(b.len[i]);
      std::memcpy(CMSG_DATA(c), &seg, sizeof seg);
      ctl_len += CMSG_SPACE(sizeof(std::uint16_t));
    }
    if (ctl_len > 0) {
      m.msg_control = ctl;
      m.msg_controllen = ctl_len;
    }
    ++messages;
    i += n;
  }
  std::size_t sent = 0;
  while (sent < messages) {
    int n =
        ::sendmmsg(fd, msgs.data() + sent, static_cast<unsigned>(messages - sent), MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    msghdr& m = msgs[sent].msg_hdr;
    if (m.msg_iovlen > 1 &&
        (errno == EIO || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOPROTOOPT)) {
      // The device refuses GSO: this run packet by packet, and no segmented sends from now on.
      gso_ = false;
      for (std::size_t k = 0; k < m.msg_iovlen; ++k) {
        msghdr one{};
        one.msg_name = name;
        one.msg_namelen = namelen;
        one.msg_iov = &m.msg_iov[k];
        one.msg_iovlen = 1;
        if (source_len > 0) {
          one.msg_control = source;
          one.msg_controllen = source_len;
        }
        (void)::sendmsg(fd, &one, MSG_DONTWAIT);
      }
    }
    // Any other error (a firewall's EPERM, EMSGSIZE after an MTU change, an unreachable
    // network) is about this message; the rest may go.
    ++sent;
  }
  b.count = 0;
}

}  // namespace corvane::p2p
