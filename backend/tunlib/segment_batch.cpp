#include "segment_batch.h"

#include <cstring>

#include "segment_offload.h"

namespace corvane::tunlib {

namespace {

constexpr std::size_t kPacketAt = kVnetHeaderSize + kEthernetHeaderSize;
constexpr std::size_t kMaxPacket = 65535;
// IPv4 without options: the TCP header at 20, its data offset at 32 and flags at 33.
constexpr std::size_t kTcp = 20;
constexpr std::uint8_t kTcpPsh = 0x08;
constexpr std::uint8_t kTcpAck = 0x10;

std::uint16_t read16(const std::uint8_t* p) {
  return std::uint16_t(p[0] << 8 | p[1]);
}
void write16(std::uint8_t* p, std::uint16_t v) {
  p[0] = std::uint8_t(v >> 8);
  p[1] = std::uint8_t(v);
}
std::uint32_t read32(const std::uint8_t* p) {
  return std::uint32_t(read16(p)) << 16 | read16(p + 2);
}

// The IP and TCP headers of a TCP segment that carries data and nothing else (ACK, maybe PSH),
// in an IPv4 packet without options that is not a fragment; 0 for every other packet.
std::size_t data_segment_headers(std::span<const std::uint8_t> p) {
  if (p.size() < kTcp + 20 || p[0] != 0x45 || p[9] != 6) return 0;
  if (read16(p.data() + 2) != p.size() || (read16(p.data() + 6) & 0x3fff) != 0) return 0;
  const std::size_t headers = kTcp + std::size_t(p[kTcp + 12] >> 4) * 4;
  if (headers < kTcp + 20 || headers >= p.size()) return 0;
  if ((p[kTcp + 13] & ~kTcpPsh) != kTcpAck) return 0;
  return headers;
}

bool same(const std::uint8_t* a, const std::uint8_t* b, std::size_t from, std::size_t to) {
  return std::memcmp(a + from, b + from, to - from) == 0;
}

}  // namespace

bool is_tcp_data(std::span<const std::uint8_t> packet) {
  return data_segment_headers(packet) != 0;
}

SegmentBatch::SegmentBatch() : frame_(new std::uint8_t[kPacketAt + kMaxPacket]) {}

bool SegmentBatch::add(std::span<const std::uint8_t> packet) {
  const std::size_t headers = data_segment_headers(packet);
  if (headers == 0) return false;
  const std::size_t payload = packet.size() - headers;
  const std::uint8_t* p = packet.data();
  std::uint8_t* batch = frame_.get() + kPacketAt;
  if (count_ == 0) {
    std::memcpy(batch, p, packet.size());
    count_ = 1;
    length_ = packet.size();
    headers_ = headers;
    segment_ = last_ = payload;
    next_seq_ = read32(p + kTcp + 4) + std::uint32_t(payload);
    return true;
  }
  if (headers != headers_ || last_ != segment_ || payload > segment_ ||
      (batch[kTcp + 13] & kTcpPsh) || length_ + payload > kMaxPacket ||
      read32(p + kTcp + 4) != next_seq_) {
    return false;
  }
  // Everything but lengths, identification, sequence number, flags and checksums must agree.
  if (!same(batch, p, 0, 2) || !same(batch, p, 6, 10) || !same(batch, p, 12, kTcp + 4) ||
      !same(batch, p, kTcp + 8, kTcp + 13) || !same(batch, p, kTcp + 14, kTcp + 16) ||
      !same(batch, p, kTcp + 18, headers)) {
    return false;
  }
  std::memcpy(batch + length_, p + headers, payload);
  length_ += payload;
  last_ = payload;
  next_seq_ += std::uint32_t(payload);
  ++count_;
  batch[kTcp + 13] |= p[kTcp + 13] & kTcpPsh;
  return true;
}

std::span<const std::uint8_t> SegmentBatch::packet() const {
  return {frame_.get() + kPacketAt, length_};
}

std::span<const std::uint8_t> SegmentBatch::frame(const EthernetHeader& ethernet) {
  std::uint8_t* f = frame_.get();
  std::uint8_t* batch = f + kPacketAt;
  std::memcpy(f + kVnetHeaderSize, ethernet.data(), ethernet.size());
  if (count_ == 1) {
    write_plain_vnet_header(f);
    return {f, kPacketAt + length_};
  }
  write16(batch + 2, std::uint16_t(length_));
  std::memset(batch + 10, 0, 2);
  const std::uint16_t ip_checksum = checksum_fold(checksum_add({batch, kTcp}));
  std::memcpy(batch + 10, &ip_checksum, 2);
  // As the stack leaves it for a segmentation offload: the pseudo-header's sum, not inverted.
  std::uint8_t pseudo[12];
  std::memcpy(pseudo, batch + 12, 8);
  pseudo[8] = 0;
  pseudo[9] = 6;
  write16(pseudo + 10, std::uint16_t(length_ - kTcp));
  const auto partial = std::uint16_t(~checksum_fold(checksum_add(pseudo)));
  std::memcpy(batch + kTcp + 16, &partial, 2);
  VnetHeader h;
  h.flags = kVnetNeedsChecksum;
  h.gso_type = kVnetGsoTcpV4;
  h.hdr_len = std::uint16_t(kEthernetHeaderSize + headers_);
  h.gso_size = std::uint16_t(segment_);
  h.csum_start = std::uint16_t(kEthernetHeaderSize + kTcp);
  h.csum_offset = 16;
  write_vnet_header(h, f);
  return {f, kPacketAt + length_};
}

}  // namespace corvane::tunlib
