/*
 * Moves packets between an adapter's descriptor and two rings of reserved slots. A received packet
 * stays in its slot until the caller hands the pointer back, while an outgoing one is filled in a
 * reserved slot that send writes out and releases. Starting claims the adapter and ending gives up
 * the claim, so the adapter has to outlive its session.
 */
#include "tun_session.h"

#include <unistd.h>

#include <cerrno>

#include "library_log.h"

namespace corvane::tunlib {

Session* Session::start(Adapter* adapter, std::uint32_t capacity) {
  // A power of two has one bit set: 0x20000 & 0x1FFFF is 0, while 0x30000 & 0x2FFFF leaves
  // 0x20000. Zero would pass the mask, so it is ruled out first.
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
  // The length is known only after the read, so the slot is reserved at the maximum and shrunk
  // afterwards.
  std::uint8_t* slot = receive_ring_.reserve(wintun::kMaxPacketSize);
  if (!slot) {
    errno = ENOBUFS;
    return nullptr;
  }
  ssize_t n = ::read(adapter_->fd(), slot, wintun::kMaxPacketSize);
  if (n <= 0) {
    // Saved before the release so that it cannot change errno; a read of 0 bytes sets no errno,
    // hence EIO.
    const int code = n == 0 ? EIO : errno;
    receive_ring_.release(slot);
    // An interrupted read counts as an empty interface too.
    errno = code == EAGAIN || code == EINTR ? int(wintun::kErrorNoMoreItems) : code;
    return nullptr;
  }
  receive_ring_.shrink(slot, std::size_t(n));
  *size = std::uint32_t(n);
  return slot;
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
  // The kernel takes the packet into its stack during the write; a refused one is lost, as a
  // packet the stack drops would be.
  if (size) (void)!::write(adapter_->fd(), packet, size);
  send_ring_.release(packet);
}

}  // namespace corvane::tunlib
