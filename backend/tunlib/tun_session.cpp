#include "tun_session.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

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

namespace {

// A slot holds one frame: two bytes of padding, the Ethernet header and the packet, so that the
// packet sits 8-byte aligned and the kernel reads or writes the frame in one piece.
constexpr std::size_t kFrameOffset = 2;
constexpr std::size_t kPacketOffset = kFrameOffset + kEthernetHeaderSize;

std::uint8_t* packet_in(std::uint8_t* slot) {
  return slot + kPacketOffset;
}
const std::uint8_t* slot_of(const std::uint8_t* packet) {
  return reinterpret_cast<const std::uint8_t*>(reinterpret_cast<std::uintptr_t>(packet) -
                                               kPacketOffset);
}

}  // namespace

std::uint8_t* Session::receive(std::uint32_t* size) {
  std::uint8_t* slot = receive_ring_.reserve(kPacketOffset + wintun::kMaxPacketSize);
  if (!slot) {
    errno = ENOBUFS;
    return nullptr;
  }
  std::uint8_t* frame = slot + kFrameOffset;
  for (;;) {
    const ssize_t n = ::read(adapter_->fd(), frame, kEthernetHeaderSize + wintun::kMaxPacketSize);
    if (n <= 0) {
      const int code = n == 0 ? EIO : errno;
      receive_ring_.release(slot);
      errno = code == EAGAIN || code == EINTR ? int(wintun::kErrorNoMoreItems) : code;
      return nullptr;
    }
    if (std::size_t(n) <= kEthernetHeaderSize) continue;
    const auto length = std::size_t(n) - kEthernetHeaderSize;
    EthernetHeader header;
    std::memcpy(header.data(), frame, header.size());
    switch (frame_kind(header)) {
      case FrameKind::ipv4:
        receive_ring_.shrink(slot, kPacketOffset + length);
        *size = std::uint32_t(length);
        return packet_in(slot);
      case FrameKind::arp:
        if (auto reply = arp_reply({packet_in(slot), length})) {
          (void)!::write(adapter_->fd(), reply->data(), reply->size());
        }
        break;
      case FrameKind::other:
        break;
    }
  }
}

void Session::release_received(const std::uint8_t* packet) {
  receive_ring_.release(slot_of(packet));
}

std::uint8_t* Session::allocate_send(std::uint32_t size) {
  if (size == 0 || size > wintun::kMaxPacketSize) {
    errno = EINVAL;
    return nullptr;
  }
  std::uint8_t* slot = send_ring_.reserve(kPacketOffset + size);
  if (!slot) {
    errno = ENOBUFS;
    return nullptr;
  }
  return packet_in(slot);
}

void Session::send(const std::uint8_t* packet) {
  const std::uint8_t* slot = slot_of(packet);
  const std::size_t size = send_ring_.size_of(slot);
  // The kernel takes the frame into its stack during the write; a refused one is lost, as a
  // packet the stack drops would be.
  if (size > kPacketOffset) {
    const std::size_t length = size - kPacketOffset;
    auto* frame = const_cast<std::uint8_t*>(slot) + kFrameOffset;
    const EthernetHeader header = header_for_packet({packet, length}, adapter_->mac());
    std::memcpy(frame, header.data(), header.size());
    (void)!::write(adapter_->fd(), frame, kEthernetHeaderSize + length);
  }
  send_ring_.release(slot);
}

}  // namespace corvane::tunlib
