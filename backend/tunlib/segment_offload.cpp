#include "segment_offload.h"

#include <algorithm>
#include <cstring>

namespace corvane::tunlib {

namespace {

constexpr std::uint8_t kProtocolTcp = 6;
constexpr std::uint8_t kTcpFin = 0x01;
constexpr std::uint8_t kTcpPsh = 0x08;
constexpr std::uint8_t kTcpCwr = 0x80;

std::uint16_t read16(const std::uint8_t* p) {
  return std::uint16_t(p[0] << 8 | p[1]);
}
void write16(std::uint8_t* p, std::uint16_t v) {
  p[0] = std::uint8_t(v >> 8);
  p[1] = std::uint8_t(v);
}
std::uint32_t read32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
void write32(std::uint8_t* p, std::uint32_t v) {
  write16(p, std::uint16_t(v >> 16));
  write16(p + 2, std::uint16_t(v));
}

// Sums are kept in the machine's own word order throughout, which the one's complement sum
// allows (RFC 1071), so the folded value is stored as it is.
void store_checksum(std::uint8_t* at, std::uint16_t checksum) {
  std::memcpy(at, &checksum, sizeof checksum);
}

}  // namespace

VnetHeader read_vnet_header(const std::uint8_t* bytes) {
  VnetHeader h;
  h.flags = bytes[0];
  h.gso_type = bytes[1];
  std::memcpy(&h.hdr_len, bytes + 2, 2);
  std::memcpy(&h.gso_size, bytes + 4, 2);
  std::memcpy(&h.csum_start, bytes + 6, 2);
  std::memcpy(&h.csum_offset, bytes + 8, 2);
  return h;
}

void write_vnet_header(const VnetHeader& h, std::uint8_t* bytes) {
  bytes[0] = h.flags;
  bytes[1] = h.gso_type;
  std::memcpy(bytes + 2, &h.hdr_len, 2);
  std::memcpy(bytes + 4, &h.gso_size, 2);
  std::memcpy(bytes + 6, &h.csum_start, 2);
  std::memcpy(bytes + 8, &h.csum_offset, 2);
}

void write_plain_vnet_header(std::uint8_t* bytes) {
  std::memset(bytes, 0, kVnetHeaderSize);
}

std::uint32_t checksum_add(std::span<const std::uint8_t> bytes, std::uint32_t sum) {
  std::uint64_t acc = sum;
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    acc += w;
    acc += acc < w;  // end-around carry
  }
  if (n >= 4) {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    acc += w;
    p += 4;
    n -= 4;
  }
  if (n >= 2) {
    std::uint16_t w;
    std::memcpy(&w, p, 2);
    acc += w;
    p += 2;
    n -= 2;
  }
  if (n == 1) {
    const std::uint8_t last[2] = {*p, 0};
    std::uint16_t w;
    std::memcpy(&w, last, 2);
    acc += w;
  }
  acc = (acc & 0xffffffff) + (acc >> 32);
  acc = (acc & 0xffffffff) + (acc >> 32);
  auto folded = std::uint32_t(acc);
  folded = (folded & 0xffff) + (folded >> 16);
  return (folded & 0xffff) + (folded >> 16);
}

std::uint16_t checksum_fold(std::uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return std::uint16_t(~sum);
}

OffloadedPacket::OffloadedPacket(const VnetHeader& header, std::span<const std::uint8_t> packet)
    : header_(header), packet_(packet) {
  if ((header.gso_type & ~kVnetGsoEcn) != kVnetGsoTcpV4) return;
  if (header.gso_size == 0 || packet.size() < 20 || (packet[0] >> 4) != 4) return;
  const std::size_t ip_header = std::size_t(packet[0] & 0x0f) * 4;
  if (ip_header < 20 || packet[9] != kProtocolTcp || ip_header + 20 > packet.size()) return;
  const std::size_t tcp_header = std::size_t(packet[ip_header + 12] >> 4) * 4;
  if (tcp_header < 20 || ip_header + tcp_header > packet.size()) return;
  headers_ = ip_header + tcp_header;
  const std::size_t payload = packet.size() - headers_;
  count_ = std::max<std::size_t>(1, (payload + header.gso_size - 1) / header.gso_size);
}

std::size_t OffloadedPacket::max_size() const {
  return headers_ + header_.gso_size;
}

std::size_t OffloadedPacket::write(std::size_t index, std::uint8_t* out) const {
  const std::size_t ip_header = std::size_t(packet_[0] & 0x0f) * 4;
  const std::size_t offset = headers_ + index * header_.gso_size;
  const std::size_t length = std::min<std::size_t>(header_.gso_size, packet_.size() - offset);
  const std::size_t total = headers_ + length;
  std::memcpy(out, packet_.data(), headers_);
  std::memcpy(out + headers_, packet_.data() + offset, length);

  write16(out + 2, std::uint16_t(total));
  write16(out + 4, std::uint16_t(read16(packet_.data() + 4) + index));
  store_checksum(out + 10, 0);
  store_checksum(out + 10, checksum_fold(checksum_add({out, ip_header})));

  std::uint8_t* tcp = out + ip_header;
  write32(tcp + 4, read32(tcp + 4) + std::uint32_t(index * header_.gso_size));
  if (index + 1 < count_) tcp[13] &= std::uint8_t(~(kTcpFin | kTcpPsh));
  if (index > 0) tcp[13] &= std::uint8_t(~kTcpCwr);
  store_checksum(tcp + 16, 0);
  const std::size_t tcp_length = total - ip_header;
  std::uint8_t pseudo[12];
  std::memcpy(pseudo, out + 12, 8);  // source and destination
  pseudo[8] = 0;
  pseudo[9] = kProtocolTcp;
  write16(pseudo + 10, std::uint16_t(tcp_length));
  const std::uint32_t sum = checksum_add({tcp, tcp_length}, checksum_add(pseudo));
  store_checksum(tcp + 16, checksum_fold(sum));
  return total;
}

bool complete_checksum(const VnetHeader& header, std::span<std::uint8_t> packet,
                       std::size_t frame_offset) {
  if (!(header.flags & kVnetNeedsChecksum)) return true;
  if (header.csum_start < frame_offset) return false;
  const std::size_t start = header.csum_start - frame_offset;
  const std::size_t at = start + header.csum_offset;
  if (start >= packet.size() || at + 2 > packet.size()) return false;
  // The field holds the pseudo-header's sum already; the sum over the rest completes it.
  std::uint16_t checksum = checksum_fold(checksum_add(packet.subspan(start)));
  if (checksum == 0) checksum = 0xffff;
  store_checksum(packet.data() + at, checksum);
  return true;
}

}  // namespace corvane::tunlib
