// A packet session on an adapter: a receive ring filled from the interface one packet per call, and
// a send ring whose packets go to the interface as they are sent. The interface speaks Ethernet
// behind a virtio-net header; the rings hold IP packets alone (ethernet_frame.h does the framing,
// and ARP is answered here). A TCP segment of up to 64 KiB that the stack hands over is cut into
// packets of the adapter's MTU (segment_offload.h), which leave the ring one per call. On the way
// out, TCP data goes through a writer thread, as through a driver: what is sent while it writes
// leaves in its next round, the segments of one flow joined into one (segment_batch.h); any other
// packet is written at once when nothing waits before it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "packet_ring.h"
#include "segment_batch.h"
#include "segment_offload.h"
#include "tun_adapter.h"

namespace corvane::tunlib {

class Session {
 public:
  // nullptr with the thread's last error set: a capacity out of range, or a session already runs.
  static Session* start(Adapter* adapter, std::uint32_t capacity);
  static void end(Session* session);

  // One IPv4 packet read from the interface, or nullptr: the last error is kErrorNoMoreItems when
  // none waits (ARP requests met on the way are answered, other frames dropped), ENOBUFS when every
  // slot is still held, otherwise the error of the read.
  std::uint8_t* receive(std::uint32_t* size);
  void release_received(const std::uint8_t* packet);
  // Room for one packet to send, or nullptr: EINVAL for a size out of range, ENOBUFS when full.
  std::uint8_t* allocate_send(std::uint32_t size);
  void send(const std::uint8_t* packet);
  // Readable while packets wait on the interface.
  int read_wait_fd() const { return adapter_->fd(); }

 private:
  Session(Adapter* adapter, std::uint32_t capacity);
  ~Session();
  void write_loop();
  // One packet in its send slot, framed in place.
  void write_one(const std::uint8_t* packet, std::size_t length);
  void write_batch();
  // The next packet of the segmented one in pending_, or nullptr with ENOBUFS.
  std::uint8_t* next_segment(std::uint32_t* size);

  Adapter* const adapter_;
  PacketRing receive_ring_;
  PacketRing send_ring_;
  // The reader's alone: a segmented packet, and the index of its next packet.
  std::unique_ptr<std::uint8_t[]> pending_buffer_;
  std::optional<OffloadedPacket> pending_;
  std::size_t pending_next_ = 0;

  std::mutex write_mu_;  // guards: queued_, writer_busy_, wake_pending_, stopping_
  std::condition_variable write_cv_;
  struct Queued {
    const std::uint8_t* packet;
    std::size_t length;
  };
  std::vector<Queued> queued_;  // sent packets for the writer, in order
  bool writer_busy_ = false;
  bool wake_pending_ = false;
  bool stopping_ = false;
  // The writer's alone.
  SegmentBatch batch_;
  bool join_segments_ = true;  // until the kernel refuses a joined one
  std::thread writer_;
};

}  // namespace corvane::tunlib
