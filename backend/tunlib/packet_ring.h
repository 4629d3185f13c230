// A ring of packet slots in one fixed buffer: slots are reserved at the tail and may be released in
// any order; space comes back once every older slot is released too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace corvane::tunlib {

class PacketRing {
 public:
  explicit PacketRing(std::size_t capacity);
  PacketRing(const PacketRing&) = delete;
  PacketRing& operator=(const PacketRing&) = delete;

  // Room for a packet of `size` bytes, or nullptr when the ring has no contiguous room left.
  std::uint8_t* reserve(std::size_t size);
  // Gives back the unused end of the newest reservation; any other one keeps its room.
  void shrink(const std::uint8_t* packet, std::size_t size);
  // The size a reservation was made or shrunk to; 0 for a pointer that is not one.
  std::size_t size_of(const std::uint8_t* packet);
  void release(const std::uint8_t* packet);

 private:
  struct Slot {
    std::size_t offset;
    std::size_t room;    // bytes taken in the buffer, aligned
    std::size_t length;  // bytes of the packet
    bool released;
  };
  // The newest reservations are asked for their size and the oldest released: each search starts
  // at the end where its slot most likely sits.
  Slot* find_locked(const std::uint8_t* packet, bool newest_first);

  const std::size_t capacity_;
  const std::unique_ptr<std::uint8_t[]> buffer_;
  std::mutex mutex_;        // guards: slots_, tail_
  std::deque<Slot> slots_;  // oldest first
  std::size_t tail_ = 0;    // end of the newest slot
};

}  // namespace corvane::tunlib
