#include "packet_ring.h"

#include <algorithm>

namespace corvane::tunlib {

namespace {
constexpr std::size_t kAlign = 8;
// Rounds up to a multiple of 8: 13 becomes 16, and 16 stays 16.
std::size_t aligned(std::size_t n) {
  return (n + kAlign - 1) & ~(kAlign - 1);
}
}  // namespace

PacketRing::PacketRing(std::size_t capacity)
    : capacity_(capacity), buffer_(new std::uint8_t[capacity]) {}

std::uint8_t* PacketRing::reserve(std::size_t size) {
  // An empty packet still takes 8 bytes, so no two slots share an offset, by which find_locked
  // tells them apart.
  const std::size_t room = aligned(size == 0 ? 1 : size);
  std::lock_guard lock(mutex_);
  std::size_t offset;
  if (slots_.empty()) {
    if (room > capacity_) return nullptr;
    offset = 0;
  } else {
    const std::size_t head = slots_.front().offset;
    // Once wrapped, only the gap between tail and head is free. Example with capacity 64, head 24,
    // tail 56: a request for 16 does not fit in the last 8 bytes, so it goes to offset 0 and the
    // tail becomes 16.
    const bool wrapped = slots_.back().offset < head;
    if (!wrapped && capacity_ - tail_ >= room) {
      offset = tail_;
    } else if (!wrapped && head >= room) {
      offset = 0;
    } else if (wrapped && head - tail_ >= room) {
      offset = tail_;
    } else {
      return nullptr;
    }
  }
  slots_.push_back(Slot{offset, room, size, false});
  tail_ = offset + room;
  return buffer_.get() + offset;
}

PacketRing::Slot* PacketRing::find_locked(const std::uint8_t* packet, bool newest_first) {
  if (packet < buffer_.get() || packet >= buffer_.get() + capacity_) return nullptr;
  const auto offset = static_cast<std::size_t>(packet - buffer_.get());
  const auto matches = [&](const Slot& slot) { return slot.offset == offset && !slot.released; };
  if (newest_first) {
    auto it = std::find_if(slots_.rbegin(), slots_.rend(), matches);
    return it == slots_.rend() ? nullptr : &*it;
  }
  auto it = std::find_if(slots_.begin(), slots_.end(), matches);
  return it == slots_.end() ? nullptr : &*it;
}

void PacketRing::shrink(const std::uint8_t* packet, std::size_t size) {
  std::lock_guard lock(mutex_);
  Slot* slot = find_locked(packet, true);
  if (!slot || size > slot->length) return;
  slot->length = size;
  if (slot == &slots_.back()) {
    slot->room = aligned(size == 0 ? 1 : size);
    tail_ = slot->offset + slot->room;
  }
}

std::size_t PacketRing::size_of(const std::uint8_t* packet) {
  std::lock_guard lock(mutex_);
  Slot* slot = find_locked(packet, true);
  return slot ? slot->length : 0;
}

void PacketRing::release(const std::uint8_t* packet) {
  std::lock_guard lock(mutex_);
  Slot* slot = find_locked(packet, false);
  if (!slot) return;
  slot->released = true;
  while (!slots_.empty() && slots_.front().released) slots_.pop_front();
  if (slots_.empty()) tail_ = 0;
}

}  // namespace corvane::tunlib
