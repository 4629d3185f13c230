#include "tun_session.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "ethernet_frame.h"
#include "library_log.h"

namespace corvane::tunlib {

Session* Session::start(Adapter* adapter, std::uint32_t capacity) {
  const bool power_of_two = capacity && (capacity & (capacity - 1)) == 0;
  if (!adapter || !power_of_two || capacity < wintun::kMinRingCapacity ||
      capacity > wintun::kMaxRingCapacity) {
    log(Level::error, "Invalid session capacity or adapter");
    errno = EINVAL;
    return nullptr;
  }
  if (!adapter->claim_session()) {
    log(Level::error, "Adapter " + adapter->name() + " has a session already");
    errno = EBUSY;
    return nullptr;
  }
  return new Session(adapter, capacity);
}

void Session::end(Session* session) {
  if (!session) return;
  session->adapter_->end_session();
  delete session;
}

std::uint8_t* Session::receive(std::uint32_t* size) {
  std::uint8_t* slot = receive_ring_.reserve(wintun::kMaxPacketSize);
  if (!slot) {
    errno = ENOBUFS;
    return nullptr;
  }
  // The header goes to its own buffer and the packet straight into the slot: no copy of ours.
  EthernetHeader header;
  iovec parts[] = {{header.data(), header.size()}, {slot, wintun::kMaxPacketSize}};
  for (;;) {
    const ssize_t n = ::readv(adapter_->fd(), parts, 2);
    if (n <= 0) {
      const int code = n == 0 ? EIO : errno;
      receive_ring_.release(slot);
      errno = code == EAGAIN || code == EINTR ? int(wintun::kErrorNoMoreItems) : code;
      return nullptr;
    }
    if (std::size_t(n) <= kEthernetHeaderSize) continue;
    const auto length = std::size_t(n) - kEthernetHeaderSize;
    switch (frame_kind(header)) {
      case FrameKind::ipv4:
        receive_ring_.shrink(slot, length);
        *size = std::uint32_t(length);
        return slot;
      case FrameKind::arp:
        if (auto reply = arp_reply({slot, length})) {
          (void)!::write(adapter_->fd(), reply->data(), reply->size());
        }
        break;
      case FrameKind::other:
        break;
    }
  }
}

void Session::release_received(const std::uint8_t* packet) {
  receive_ring_.release(packet);
}

std::uint8_t* Session::allocate_send(std::uint32_t size) {
  if (size == 0 || size > wintun::kMaxPacketSize) {
    errno = EINVAL;
    return nullptr;
  }
  std::uint8_t* slot = send_ring_.reserve(size);
  if (!slot) errno = ENOBUFS;
  return slot;
}

void Session::send(const std::uint8_t* packet) {
  const std::size_t size = send_ring_.size_of(packet);
  // The kernel takes the frame into its stack during the write; a refused one is lost, as a
  // packet the stack drops would be.
  if (size) {
    EthernetHeader header = header_for_packet({packet, size}, adapter_->mac());
    const iovec parts[] = {{header.data(), header.size()},
                           {const_cast<std::uint8_t*>(packet), size}};
    (void)!::writev(adapter_->fd(), parts, 2);
  }
  send_ring_.release(packet);
}

}  // namespace corvane::tunlib
