// Consecutive TCP segments of one flow, joined into one large segment that the kernel takes in
// one write behind a virtio-net header (the reverse of segment_offload.h): the stack then handles
// one segment where it would have handled dozens, as after the receive offload of a network card.
// Pure: bytes in, bytes out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "ethernet_frame.h"

namespace corvane::tunlib {

// A TCP segment with data and nothing else, which a batch may take.
bool is_tcp_data(std::span<const std::uint8_t> packet);

class SegmentBatch {
 public:
  SegmentBatch();

  // Takes `packet` (an IPv4 packet) when it starts the batch or continues it: the same flow, the
  // same headers, the next sequence number, no more payload than the first, after a full-size
  // segment without PSH. False otherwise, and for every packet that is not plain TCP data; the
  // caller then writes the batch out and starts a new one.
  bool add(std::span<const std::uint8_t> packet);
  bool empty() const { return count_ == 0; }
  // The packet so far, headers as the first segment had them.
  std::span<const std::uint8_t> packet() const;
  // The frame for the kernel: virtio-net header, `ethernet`, the packet; one segment goes as it
  // came, several as one with their lengths and a checksum left to the kernel. Valid until the
  // next add or clear.
  std::span<const std::uint8_t> frame(const EthernetHeader& ethernet);
  void clear() { count_ = 0; }

 private:
  std::unique_ptr<std::uint8_t[]> frame_;  // virtio-net header, Ethernet header, packet
  std::size_t count_ = 0;
  std::size_t length_ = 0;   // of the packet
  std::size_t headers_ = 0;  // IP and TCP
  std::size_t segment_ = 0;  // payload of the first
  std::size_t last_ = 0;     // payload of the newest
  std::uint32_t next_seq_ = 0;
};

}  // namespace corvane::tunlib
