#include "tun_session.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "ethernet_frame.h"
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

Session::Session(Adapter* adapter, std::uint32_t capacity)
    : adapter_(adapter),
      receive_ring_(capacity),
      send_ring_(capacity),
      pending_buffer_(new std::uint8_t[wintun::kMaxPacketSize]),
      writer_([this] { write_loop(); }) {}

Session::~Session() {
  {
    std::lock_guard lock(write_mu_);
    stopping_ = true;
  }
  write_cv_.notify_one();
  writer_.join();
}

void Session::end(Session* session) {
  if (!session) return;
  session->adapter_->end_session();
  delete session;
}

namespace {

// A slot holds one frame: the virtio-net header, the Ethernet header and the packet, which so
// sits 8-byte aligned, and the kernel reads or writes the frame in one piece.
constexpr std::size_t kPacketOffset = kVnetHeaderSize + kEthernetHeaderSize;
static_assert(kPacketOffset % 8 == 0);

std::uint8_t* packet_in(std::uint8_t* slot) {
  return slot + kPacketOffset;
}
const std::uint8_t* slot_of(const std::uint8_t* packet) {
  return reinterpret_cast<const std::uint8_t*>(reinterpret_cast<std::uintptr_t>(packet) -
                                               kPacketOffset);
}

}  // namespace

std::uint8_t* Session::receive(std::uint32_t* size) {
  if (pending_) return next_segment(size);
  std::uint8_t* slot = receive_ring_.reserve(kPacketOffset + wintun::kMaxPacketSize);
  if (!slot) {
    errno = ENOBUFS;
    return nullptr;
  }
  for (;;) {
    const ssize_t n = ::read(adapter_->fd(), slot, kPacketOffset + wintun::kMaxPacketSize);
    if (n <= 0) {
      const int code = n == 0 ? EIO : errno;
      receive_ring_.release(slot);
      errno = code == EAGAIN || code == EINTR ? int(wintun::kErrorNoMoreItems) : code;
      return nullptr;
    }
    if (std::size_t(n) <= kPacketOffset) continue;
    const auto length = std::size_t(n) - kPacketOffset;
    const VnetHeader vnet = read_vnet_header(slot);
    EthernetHeader header;
    std::memcpy(header.data(), slot + kVnetHeaderSize, header.size());
    switch (frame_kind(header)) {
      case FrameKind::ipv4:
        if (vnet.gso_type != kVnetGsoNone) {
          const std::span<const std::uint8_t> packet(packet_in(slot), length);
          if (OffloadedPacket(vnet, packet).count() == 0) break;
          // Taken out of the ring, which then holds only the packets made of it.
          std::memcpy(pending_buffer_.get(), packet.data(), length);
          receive_ring_.release(slot);
          pending_.emplace(vnet, std::span<const std::uint8_t>(pending_buffer_.get(), length));
          pending_next_ = 0;
          return next_segment(size);
        }
        if (!complete_checksum(vnet, {packet_in(slot), length}, kEthernetHeaderSize)) break;
        receive_ring_.shrink(slot, kPacketOffset + length);
        *size = std::uint32_t(length);
        return packet_in(slot);
      case FrameKind::arp:
        if (auto reply = arp_reply({packet_in(slot), length})) {
          std::uint8_t frame[kVnetHeaderSize + kArpFrameSize];
          write_plain_vnet_header(frame);
          std::memcpy(frame + kVnetHeaderSize, reply->data(), reply->size());
          (void)!::write(adapter_->fd(), frame, sizeof frame);
        }
        break;
      case FrameKind::other:
        break;
    }
  }
}

std::uint8_t* Session::next_segment(std::uint32_t* size) {
  std::uint8_t* slot = receive_ring_.reserve(kPacketOffset + pending_->max_size());
  if (!slot) {
    errno = ENOBUFS;
    return nullptr;
  }
  const std::size_t length = pending_->write(pending_next_, packet_in(slot));
  receive_ring_.shrink(slot, kPacketOffset + length);
  if (++pending_next_ == pending_->count()) pending_.reset();
  *size = std::uint32_t(length);
  return packet_in(slot);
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
  if (size > kPacketOffset) {
    const std::size_t length = size - kPacketOffset;
    std::unique_lock lock(write_mu_);
    if (queued_.empty() && !writer_busy_ && !is_tcp_data({packet, length})) {
      // Written under the lock, so that it keeps its place among the packets for the writer.
      write_one(packet, length);
    } else {
      queued_.push_back({packet, length});
      if (writer_busy_ || wake_pending_) return;
      wake_pending_ = true;
      lock.unlock();
      write_cv_.notify_one();
      return;
    }
  }
  send_ring_.release(slot);
}

void Session::write_one(const std::uint8_t* packet, std::size_t length) {
  // The kernel takes the frame into its stack during the write; a refused one is lost, as a
  // packet the stack drops would be.
  auto* frame = const_cast<std::uint8_t*>(slot_of(packet));
  write_plain_vnet_header(frame);
  const EthernetHeader header = header_for_packet({packet, length}, adapter_->mac());
  std::memcpy(frame + kVnetHeaderSize, header.data(), header.size());
  (void)!::write(adapter_->fd(), frame, kPacketOffset + length);
}

void Session::write_batch() {
  if (batch_.empty()) return;
  const std::span<const std::uint8_t> frame =
      batch_.frame(header_for_packet(batch_.packet(), adapter_->mac()));
  if (::write(adapter_->fd(), frame.data(), frame.size()) < 0 && errno == EINVAL) {
    // A kernel that takes no joined segments: from now on each goes alone.
    join_segments_ = false;
  }
  batch_.clear();
}

void Session::write_loop() {
  std::vector<Queued> taken;
  std::unique_lock lock(write_mu_);
  for (;;) {
    write_cv_.wait(lock, [&] { return stopping_ || !queued_.empty(); });
    if (queued_.empty()) return;
    writer_busy_ = true;
    wake_pending_ = false;
    taken.swap(queued_);
    lock.unlock();
    for (const auto& [packet, length] : taken) {
      const std::span<const std::uint8_t> p(packet, length);
      if (join_segments_ && batch_.add(p)) continue;
      write_batch();
      if (!join_segments_ || !batch_.add(p)) write_one(packet, length);
    }
    write_batch();
    for (const Queued& q : taken) send_ring_.release(slot_of(q.packet));
    taken.clear();
    lock.lock();
    writer_busy_ = false;
  }
}

}  // namespace corvane::tunlib
